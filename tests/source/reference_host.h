#pragma once
// The module's host functions taken from the reference host (linked in, not loaded), so that
// a test drives the source with the host's real peak builder, peak files, high-resolution
// peaks, name resolution and state contexts. The previous table comes back at the end of the
// scope.

#include <morbex/interface_names.h>

#include "hostapi/host_api.h"
#include "runtime/host_functions.h"
#include "scoped_host_override.h"

namespace morbex::test {

class ReferenceHost {
 public:
  ReferenceHost() {
    HostApi& api = hostApi();
#define MORBEX_FROM_HOST(name, type, member, ...) \
  api.member = reinterpret_cast<type>(host::lookupHostFunction(name));
    MORBEX_HOST_FUNCTIONS(MORBEX_FROM_HOST)
    MORBEX_LOCALISATION_HOOKS(MORBEX_FROM_HOST)
#undef MORBEX_FROM_HOST
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer cannot see the kernel's side of io_uring's shared rings and reports
    // their reuse as races; under it every table reads synchronously.
    api.getPreferredDiskReadMode = [](int* mode, int*, int*) { *mode = 0; };
    api.getPreferredDiskReadModePeak = [](int* mode, int*, int*) { *mode = 0; };
#endif
  }

 private:
  ScopedHostOverride host_;
};

}  // namespace morbex::test
