#pragma once
// Inflating zlib data (compressed ID3v2 frames) through Debian's libz.so.1 (package zlib1g),
// loaded with dlopen on first use and kept loaded for the life of the process. Without the
// library nothing inflates, and compressed frames stay unread as before.

#include <cstddef>
#include <cstdint>
#include <string>

namespace morbex {

// Inflated data beyond this is not made (a hostile length would otherwise size the buffer).
inline constexpr size_t kMaxInflatedBytes = size_t{64} << 20;

// [any thread] Replaces out by the inflation of the size bytes at data, which must come to
// exactly inflatedSize bytes. False (out then unspecified) when the library is missing, the
// data is no complete zlib stream of that length, inflatedSize exceeds kMaxInflatedBytes or
// more than zlib's best ratio allows, or memory runs out.
bool ZlibInflate(const uint8_t* data, size_t size, size_t inflatedSize, std::string* out);

}  // namespace morbex
