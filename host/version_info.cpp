/*
 * Builds the version report line by line, loading LAME just long enough to ask for its version and
 * leaving that line out when no text comes back.
 */
#include "host/version_info.h"

#include "host/build_info.h"

#include <morbex/host_abi.h>

#include <dlfcn.h>

#include <cstdio>

namespace morbex::host {

std::string lameVersion() {
  void* library = ::dlopen(kLameLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return {};
  using GetLameVersionFn = const char* (*)();
  std::string version;
  if (auto get = reinterpret_cast<GetLameVersionFn>(::dlsym(library, "get_lame_version"))) {
    // The text is copied before dlclose because it may lie in the library's own memory, which can
    // be unmapped then.
    if (const char* text = get(); text != nullptr) version = text;
  }
  ::dlclose(library);
  return version;
}

std::string versionText() {
  char interface[16];
  std::snprintf(interface, sizeof interface, "0x%X", static_cast<unsigned>(kHostInterfaceVersion));
  std::string text = std::string("morbex-host ") + kProjectVersion + "\n" +
                     "host interface " + interface + "\n";
  if (const std::string lame = lameVersion(); !lame.empty()) {
    text += "LAME " + lame + " (" + kLameLibraryName + ")\n";
  }
  return text;
}

}  // namespace morbex::host
