#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

namespace morbex {

DynamicLibrary::~DynamicLibrary() { close(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

bool DynamicLibrary::open(const char* path) {
  close();
  if (!path || !*path) return false;
  // Linux file names are bytes, so the UTF-8 path goes to dlopen as it is. RTLD_LOCAL keeps
  // the library's symbols from resolving anyone else's.
  handle_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  return handle_ != nullptr;
}

void DynamicLibrary::close() {
  if (handle_) ::dlclose(std::exchange(handle_, nullptr));
}

void DynamicLibrary::release() { handle_ = nullptr; }

void* DynamicLibrary::symbol(const char* name) const {
  if (!handle_ || !name) return nullptr;
  return ::dlsym(handle_, name);
}

}  // namespace morbex
