#include <locale.h>
#include <string.h>

#include <cstring>

#include "platform/error_text.h"

namespace tandemir::platform {

std::string LocalizedErrorText(int error) {
  if (error == 0) return {};
  // The environment's locale rather than the program's, which a front end may have set to "C"
  // for some categories. Made current on this thread only while the text is looked up, so that
  // the translation is also converted to the user's character set.
  locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) {
    // A locale the system does not have: the untranslated text.
    user = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) return std::strerror(error);
  }
  const locale_t previous = uselocale(user);
  std::string text = strerror_l(error, user);
  uselocale(previous);
  freelocale(user);
  return text;
}

}  // namespace tandemir::platform
