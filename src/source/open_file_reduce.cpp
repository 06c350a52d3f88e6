#include "source/open_file_reduce.h"

#include "platform/tick.h"
#include "source/module_state.h"
#include "source/mp3_decode_context.h"
#include "source/mp3_file_info.h"
#include "source/mp3_shared_file.h"
#include "source/mp3_source.h"
#include "source/shared_file_table.h"
#include "source/source_peaks.h"

namespace morbex {

namespace {

constexpr int kIncrementalVisits = 30;

// Unlinks the context to close: the first without an owner; forced, the first whose hold is 0,
// or failing that the one released longest ago (the tail).
Mp3DecodeContext* unlinkVictim(Mp3SharedFile* file, bool force) {
  LockGuard guard(file->lock);
  Mp3DecodeContext** chosen = nullptr;
  Mp3DecodeContext** firstFree = nullptr;
  Mp3DecodeContext** last = nullptr;
  for (Mp3DecodeContext** link = &file->idleContexts; *link != nullptr; link = &(*link)->next) {
    if ((*link)->owner == nullptr) {
      chosen = link;
      break;
    }
    if (firstFree == nullptr && (*link)->holdUntil == 0) firstFree = link;
    last = link;
  }
  if (chosen == nullptr && force) chosen = firstFree != nullptr ? firstFree : last;
  if (chosen == nullptr) return nullptr;
  Mp3DecodeContext* victim = *chosen;
  *chosen = victim->next;
  victim->next = nullptr;
  return victim;
}

}  // namespace

int openFileReduce(int flags) { return openFileReduceAt(flags, tickCount()); }

int openFileReduceAt(int flags, uint32_t now) {
  ModuleState& state = moduleState();
  SharedFileTable* table = state.sharedFiles(SharedFileTable::kPlayback);
  int& reduceCursor = state.reduceCursor;
  const bool incremental = (flags & kReduceIncremental) != 0;
  const bool force = (flags & kReduceForce) != 0;
  int count = 0;
  int n;
  int visits;
  {
    LockGuard guard(table->lock());
    n = static_cast<int>(table->sizeLocked());
    if (incremental) {
      if (reduceCursor >= n) reduceCursor = 0;
      visits = n < kIncrementalVisits ? n : kIncrementalVisits;
    } else {
      reduceCursor = 0;
      visits = n;
    }
  }
  for (int visit = 0; visit < visits; ++visit) {
    std::shared_ptr<AudioSource> idlePeakSource;
    bool returnNow = false;
    {
      LockGuard guard(table->lock());
      Mp3SharedFile* file =
          reduceCursor >= 0 ? table->atLocked(static_cast<size_t>(reduceCursor)) : nullptr;
      if (file != nullptr) {
        if (Mp3FileInfo* info = file->info) {
          LockGuard fileGuard(file->lock);
          idlePeakSource = takeIdleHiresPeakSource(*info, now, force);
          if (idlePeakSource != nullptr) ++count;
        }
        while (Mp3DecodeContext* victim = unlinkVictim(file, force)) {
          delete victim;
          ++count;
          if (incremental) {
            returnNow = true;
            break;
          }
        }
      }
      if (!returnNow && ++reduceCursor >= n) reduceCursor = 0;
    }
    // Its destruction takes the locks of table 2 and of the file names. A request still
    // decoding through it (only when forced) holds a copy and destroys it when done.
    idlePeakSource.reset();
    if (returnNow) return count;
  }
  return count;
}

}  // namespace morbex
