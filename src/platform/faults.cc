#include "platform/faults.h"

#include <stdexcept>
#include <utility>

namespace tandemir::platform::faults {

namespace internal {
std::atomic<bool> installed{false};
namespace {
std::atomic<const Injector*> injector{nullptr};
std::atomic<std::uint64_t> serial{0};
std::atomic<std::uint64_t> current{0};
}  // namespace

int Ask(Point point, std::string_view name) {
  const Injector* current = injector.load(std::memory_order_acquire);
  return current != nullptr && *current ? (*current)(point, name) : 0;
}
}  // namespace internal

Scoped::Scoped(Injector injector) : injector_(std::move(injector)) {
  const Injector* none = nullptr;
  if (!internal::injector.compare_exchange_strong(none, &injector_)) {
    throw std::logic_error("a fault injector is installed already");
  }
  internal::current.store(internal::serial.fetch_add(1) + 1, std::memory_order_release);
  internal::installed.store(true, std::memory_order_release);
}

std::uint64_t Installation() { return internal::current.load(std::memory_order_acquire); }

Scoped::~Scoped() {
  internal::installed.store(false, std::memory_order_release);
  internal::current.store(0, std::memory_order_release);
  internal::injector.store(nullptr, std::memory_order_release);
}

}  // namespace tandemir::platform::faults
