#include "hostapi/host_api.h"

namespace morbex {

HostApi& hostApi() {
  // Constant-initialised: it exists before the module's entry runs and needs no teardown.
  static constinit HostApi api;
  return api;
}

const char* localize(const char* text, const char* section, int flags) {
  if (LocalizeFuncFn fn = hostApi().localizeFunc) {
    if (const char* translated = fn(text, section, flags)) return translated;
  }
  return text;
}

}  // namespace morbex
