#include "store/registry.h"

namespace tandemir::store {

std::string_view RootName(Root root) {
  switch (root) {
    case Root::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case Root::kCurrentUser:
      return "HKEY_CURRENT_USER";
  }
  return "";
}

}  // namespace tandemir::store
