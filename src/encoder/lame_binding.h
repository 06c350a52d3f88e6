#pragma once
// The binding to the LAME library: one attempt loads the library and looks up its twenty
// entry points; the process makes at most 31 attempts while the library stays missing (the
// one at plug-in start included), so that a library installed while the host runs is found by
// the next question and a missing one soon costs nothing. Once bound, the library stays
// loaded for the life of the process and the table never changes again.
//
// On this platform the library is Debian's libmp3lame.so.0 (package libmp3lame0), loaded with
// dlopen: first from the host's plug-in folder, then by its plain name through the system's
// library search. When the environment names a folder in MORBEX_LAME_DIR, that folder is the
// only place looked in.
//
// Attempts are serialised: the first questions may come from the main, the ui and a render
// thread at once. After the library is bound the table is only read.

#include <atomic>
#include <mutex>

#include "encoder/lame_api.h"

namespace morbex {

// How a binding opens libraries and finds their symbols; the process's binding uses dlopen.
class LameLoader {
 public:
  virtual ~LameLoader() = default;
  // [one owner] The library at path (a plain name searches the system), or null.
  virtual void* open(const char* path) = 0;
  // [one owner] The symbol's address in library, or null.
  virtual void* symbol(void* library, const char* name) = 0;
  // [one owner] Unloads a library that is not kept.
  virtual void close(void* library) = 0;
  // [one owner] Keeps a bound library loaded for the life of the process; library is not used
  // again.
  virtual void keep(void* library) = 0;
};

// [any thread] The loader through the platform's dynamic libraries.
LameLoader& systemLameLoader();

// Where a binding looks. Held in place (no heap), since the process's binding is never
// destroyed, not even when the host unloads the module.
struct LameSearch {
  // Longest library path tried, in bytes without the NUL.
  static constexpr size_t kMaxPathBytes = 1023;
  // [any thread] The search for path (the library's bare name, or its path in the one folder
  // the environment named; empty when longer than kMaxPathBytes: a cut path would name some
  // other file).
  LameSearch(const char* path, bool onlyThere);

  // What the plain-name attempts load.
  char plainPath[kMaxPathBytes + 1] = {};
  // The environment named the only folder: the plug-in folder is not looked in.
  bool onlyPlainPath = false;
};

// [any thread] The search this process uses: kLameLibraryName through the system, unless
// MORBEX_LAME_DIR names a folder.
LameSearch lameSearchFromEnvironment();

class LameBinding {
 public:
  // Counter values besides 0..30 attempts made: bound, and given up.
  static constexpr int kBound = -1;
  static constexpr int kGivenUp = 31;
  static constexpr size_t kMaxPathBytes = LameSearch::kMaxPathBytes;

  LameBinding(LameLoader& loader, const LameSearch& search);
  LameBinding(const LameBinding&) = delete;
  LameBinding& operator=(const LameBinding&) = delete;

  // [any thread] One attempt with path (not counted): loads it and binds the table when all
  // twelve required symbols are there; otherwise the library is released and the table stays
  // all null. True when bound (also when it already was).
  bool bind(const char* path);
  // [main thread] The plug-in start's attempt: the library in directory, then the plain name;
  // counts as one attempt. Nothing when bound or given up.
  void loadFromDirectory(const char* directory);
  // [any thread] One more plain-name attempt while fewer than 31 were made.
  void retry();
  // [any thread] Retries, then tells whether the library is bound.
  bool isAvailable();
  // [any thread] Retries; null when unavailable, "LAME ?.??" when the library does not say
  // its version, else "LAME " and its version. The text stays valid for the binding's life.
  const char* versionText();

  // [any thread] The table: all null until bound, constant afterwards. Read it only after
  // isAvailable (or bind) returned true on this thread.
  const LameApi& api() const { return api_; }
  // [any thread] 0..30: attempts made; kBound; kGivenUp.
  int attempts() const { return attempts_.load(std::memory_order_acquire); }

 private:
  bool bindLocked(const char* path);
  void retryLocked();

  LameLoader& loader_;
  LameSearch search_;
  std::mutex lock_;
  std::atomic<int> attempts_{0};
  LameApi api_;
  char version_[128] = {};
};

// [any thread] The process's binding. It is never destroyed (it lives in static storage and
// holds no heap memory): the library it binds stays loaded until the process ends.
LameBinding& processLameBinding();

// The binding's operations on the process's binding, under the names the module's other
// parts know them by.
// [any thread] One attempt to load path and bind the table.
bool BindLameLibrary(const char* path);
// [main thread] The plug-in start's attempt, with the host's plug-in folder.
void LoadLameFromDirectory(const char* directory);
// [any thread] The on-demand attempt.
void RetryLameBinding();
// [any thread] Whether the library is bound, after one more attempt when it is not.
bool IsLameAvailable();
// [any thread] "LAME <version>", "LAME ?.??", or null when the library is unavailable.
const char* GetLameVersionText();

}  // namespace morbex
