#pragma once
// Host functions patched for one scope. The whole table of hostApi() is saved on construction
// and put back on destruction, so a patch ends with its scope however the scope ends: an
// assertion that returns early from a test cannot leave it to the tests that follow.
//
//   test::ScopedHostOverride host(&HostApi::updateDiskCounters, &countReads);
//   host.set(&HostApi::localizeFunc, nullptr);
//
// Needs the module's headers: use it from a test binary that links a module layer.

#include <type_traits>
#include <utility>

#include "hostapi/host_api.h"

namespace morbex::test {

class ScopedHostOverride {
 public:
  // Saves the table; the scope's patches follow with set().
  ScopedHostOverride() : saved_(hostApi()) {}
  // Saves the table and puts replacement in its place (HostApi{}: a host without functions).
  explicit ScopedHostOverride(const HostApi& replacement) : saved_(hostApi()) {
    hostApi() = replacement;
  }
  // Saves the table and sets one entry.
  template <typename Owner, typename Function, typename Value>
  ScopedHostOverride(Function Owner::*entry, Value&& value) : saved_(hostApi()) {
    set(entry, std::forward<Value>(value));
  }
  ~ScopedHostOverride() { hostApi() = saved_; }
  ScopedHostOverride(const ScopedHostOverride&) = delete;
  ScopedHostOverride& operator=(const ScopedHostOverride&) = delete;

  // Sets one entry of the table (a function, a lambda without captures, or nullptr) until the
  // end of the scope.
  template <typename Owner, typename Function, typename Value>
  ScopedHostOverride& set(Function Owner::*entry, Value&& value) {
    static_assert(std::is_base_of_v<Owner, HostApi>, "an entry of the host's table");
    hostApi().*entry = std::forward<Value>(value);
    return *this;
  }

 private:
  HostApi saved_;
};

}  // namespace morbex::test
