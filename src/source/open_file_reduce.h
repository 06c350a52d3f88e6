#pragma once
// The idle-file reducer the host calls from time to time ("open_file_reduce"): it closes the
// decode contexts that their sources have released and the high-resolution peak sources that
// have been idle for a minute and are not in use, in the playback table only.

#include <cstdint>

namespace morbex {

// Flag bits of the reducer.
inline constexpr int kReduceIncremental = 1;  // visit at most 30 entries, close at most one context
inline constexpr int kReduceForce = 2;        // close every idle context and every peak source

// A high-resolution peak source unused for longer than this is closed.
inline constexpr uint32_t kHiresPeakIdleMs = 60000;

// [any thread] Returns the number of objects closed. Registered as "open_file_reduce".
int openFileReduce(int flags);

// [any thread] The same, with the tick counter read as now (tests drive the idle rules).
int openFileReduceAt(int flags, uint32_t now);

}  // namespace morbex
