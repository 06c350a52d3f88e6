/*
 * Loads the library in the constructor and looks up functions through symbol(), which returns null
 * when loading failed and leaves the loader's message in why_.
 */
#include "cli/optional_library.h"

#include <dlfcn.h>

namespace morbex::host {

OptionalLibrary::OptionalLibrary(const char* soname) : soname_(soname) {
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* message = ::dlerror();
    why_ =
        std::string(soname) + " could not be loaded" + (message ? std::string(": ") + message : "");
  }
}

void* OptionalLibrary::symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  void* address = ::dlsym(handle_, name);
  // The first missing name is kept; later misses do not replace it.
  if (address == nullptr && why_.empty()) why_ = std::string(soname_) + " has no " + name;
  return address;
}

}  // namespace morbex::host
