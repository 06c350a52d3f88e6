#pragma once
// The state of one file shared by every source bound to its name in one SharedFileTable: the
// parsed description (Mp3FileInfo) and the pool of idle decode contexts.

#include <memory>
#include <string>
#include <string_view>

#include "platform/recursive_lock.h"

namespace morbex {

struct Mp3DecodeContext;
struct Mp3FileInfo;

struct Mp3SharedFile {
  int refCount = 0;  // sources bound to it; guarded by its table's lock
  std::string name;
  // Taken out of its table because its name came to hold another file: only the sources
  // bound to it still reach it, and the last of them destroys it. Guarded by its table's lock.
  bool detached = false;
  bool probed = false;  // opened and probed since created or last emptied; guarded by lock
  // Created with the shared file and kept for its whole life, so the pointer itself never
  // changes while other threads look at it.
  Mp3FileInfo* info = nullptr;
  RecursiveLock lock;                        // re-entrant; taken after a table's lock, never before
  Mp3DecodeContext* idleContexts = nullptr;  // head = released most recently; guarded by lock

  // [any thread] A new shared file with an empty info, or null when memory runs out.
  static std::unique_ptr<Mp3SharedFile> create(std::string_view name);
  // Destroys the idle contexts and the info with everything it owns.
  ~Mp3SharedFile();

  // [any thread] Pushes a context at the head of the idle list (takes lock).
  void pushIdle(Mp3DecodeContext* context);
  // [any thread] Destroys every idle context and clears probed (takes lock).
  void empty();
  // [any thread] True when the file was probed and name (the name it is bound by) no longer
  // holds the file probed: another file was put in its place, or it was cut, rewritten or
  // removed (takes lock; examines the file by name).
  bool nameHoldsAnotherFile(const char* name);
};

}  // namespace morbex
