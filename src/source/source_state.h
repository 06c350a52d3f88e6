#pragma once
// The project state of a source (Mp3Source::writeState and readState, defined in
// source_state.cpp): one FILE line written through the host's stored form of the name, and a
// block of lines read back, with nested blocks skipped, the name resolved by the host and
// bound when it names another file or the source is offline. The line's syntax is in
// state_line.h.

namespace morbex {

// "relative_fn" writes the stored form of a name into this many bytes, "resolve_fn" the full
// path of a stored one into this many.
inline constexpr int kStoredNameBytes = 2048;
inline constexpr int kResolvedNameBytes = 4096;

}  // namespace morbex
