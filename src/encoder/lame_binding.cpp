#include "encoder/lame_binding.h"

#include <morbex/interface_names.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/dynamic_library.h"

namespace morbex {

namespace {

constexpr const char* kUnknownVersion = "LAME ?.??";

class SystemLameLoader final : public LameLoader {
 public:
  void* open(const char* path) override {
    auto* library = new (std::nothrow) DynamicLibrary();
    if (library && library->open(path)) return library;
    delete library;
    return nullptr;
  }
  void* symbol(void* library, const char* name) override {
    return static_cast<DynamicLibrary*>(library)->symbol(name);
  }
  void close(void* library) override { delete static_cast<DynamicLibrary*>(library); }
  void keep(void* library) override {
    auto* kept = static_cast<DynamicLibrary*>(library);
    kept->release();
    delete kept;
  }
};

// directory + '/' + the library's name; false when that does not fit: a cut path would name
// some other file.
bool libraryPathIn(const char* directory, char* path, size_t size) {
  int length = std::snprintf(path, size, "%s/%s", directory, kLameLibraryName);
  return length > 0 && static_cast<size_t>(length) < size;
}

}  // namespace

bool LameApi::hasRequired() const {
  bool present = true;
#define MORBEX_LAME_CHECK(symbol, member, type, required) \
  if (required && member == nullptr) present = false;
  MORBEX_LAME_SYMBOLS(MORBEX_LAME_CHECK)
#undef MORBEX_LAME_CHECK
  return present;
}

LameLoader& systemLameLoader() {
  // Stateless, in static storage and never destroyed, like the binding that uses it.
  alignas(SystemLameLoader) static unsigned char storage[sizeof(SystemLameLoader)];
  static SystemLameLoader* loader = new (storage) SystemLameLoader();
  return *loader;
}

LameSearch::LameSearch(const char* path, bool onlyThere) : onlyPlainPath(onlyThere) {
  const size_t length = path ? std::strlen(path) : 0;
  if (length <= kMaxPathBytes) std::memcpy(plainPath, path, length);
}

LameSearch lameSearchFromEnvironment() {
  const char* folder = std::getenv(kLameDirectoryVariable);
  if (!folder || !*folder) return LameSearch(kLameLibraryName, false);
  char path[LameSearch::kMaxPathBytes + 1];
  // A folder too long to hold the name names nowhere the library can be.
  return LameSearch(libraryPathIn(folder, path, sizeof path) ? path : "", true);
}

LameBinding::LameBinding(LameLoader& loader, const LameSearch& search)
    : loader_(loader), search_(search) {}

bool LameBinding::bindLocked(const char* path) {
  if (attempts_.load(std::memory_order_relaxed) == kBound) return true;
  if (!path || !*path) return false;
  void* library = loader_.open(path);
  if (!library) return false;
  // Looked up in table order into a table of its own: the published one is written only once
  // everything required is there, so a reader never sees a half-bound table.
  LameApi found;
#define MORBEX_LAME_LOOKUP(name, member, type, required) \
  found.member = reinterpret_cast<std::add_pointer_t<type>>(loader_.symbol(library, name));
  MORBEX_LAME_SYMBOLS(MORBEX_LAME_LOOKUP)
#undef MORBEX_LAME_LOOKUP
  if (!found.hasRequired()) {
    loader_.close(library);
    return false;
  }
  // The library stays loaded for the life of the process; its handle is not kept.
  loader_.keep(library);
  api_ = found;
  const char* version = api_.getLameVersion ? api_.getLameVersion() : nullptr;
  if (version && *version) {
    std::snprintf(version_, sizeof version_, "LAME %s", version);
  } else {
    std::snprintf(version_, sizeof version_, "%s", kUnknownVersion);
  }
  attempts_.store(kBound, std::memory_order_release);
  return true;
}

bool LameBinding::bind(const char* path) {
  std::lock_guard<std::mutex> hold(lock_);
  return bindLocked(path);
}

void LameBinding::retryLocked() {
  int made = attempts_.load(std::memory_order_relaxed);
  if (made < 0 || made >= kGivenUp) return;
  attempts_.store(made + 1, std::memory_order_relaxed);
  bindLocked(search_.plainPath);
}

void LameBinding::loadFromDirectory(const char* directory) {
  std::lock_guard<std::mutex> hold(lock_);
  int made = attempts_.load(std::memory_order_relaxed);
  if (made < 0 || made >= kGivenUp) return;
  attempts_.store(made + 1, std::memory_order_relaxed);
  if (directory && !search_.onlyPlainPath) {
    char path[kMaxPathBytes + 1];
    if (libraryPathIn(directory, path, sizeof path) && bindLocked(path)) return;
  }
  bindLocked(search_.plainPath);
}

void LameBinding::retry() {
  // Bound or given up: nothing to do, and no lock taken.
  int made = attempts_.load(std::memory_order_acquire);
  if (made < 0 || made >= kGivenUp) return;
  std::lock_guard<std::mutex> hold(lock_);
  retryLocked();
}

bool LameBinding::isAvailable() {
  retry();
  return attempts_.load(std::memory_order_acquire) == kBound;
}

const char* LameBinding::versionText() {
  // Written once, before the binding is published as bound; constant afterwards.
  return isAvailable() ? version_ : nullptr;
}

LameBinding& processLameBinding() {
  // In static storage and never destroyed: nothing of it needs tearing down (it holds no heap
  // memory), and a sink destroyed late in the process's exit may still use the table.
  alignas(LameBinding) static unsigned char storage[sizeof(LameBinding)];
  static LameBinding* binding =
      new (storage) LameBinding(systemLameLoader(), lameSearchFromEnvironment());
  return *binding;
}

bool BindLameLibrary(const char* path) { return processLameBinding().bind(path); }
void LoadLameFromDirectory(const char* directory) {
  processLameBinding().loadFromDirectory(directory);
}
void RetryLameBinding() { processLameBinding().retry(); }
bool IsLameAvailable() { return processLameBinding().isAvailable(); }
const char* GetLameVersionText() { return processLameBinding().versionText(); }

}  // namespace morbex
