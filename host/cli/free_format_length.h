#pragma once
// The frame length of a free-format MPEG audio stream (bitrate index 0), as the host's own
// reading measures it: the distance from the first header to the next header of the same
// stream, less the first one's padding, confirmed by a third header (or a tag, or the end of
// the audio) standing where that length and the second one's padding put it. The module
// measures the same way; the host keeps its own reading to show what the file says.

#include <cstddef>
#include <cstdint>

namespace morbex::host {

// The shortest and longest free-format frame taken (2880: 640 kbit/s at 32 kHz in MPEG-1).
inline constexpr size_t kMinFreeFormatBytes = 16;
inline constexpr size_t kMaxFreeFormatBytes = 2880;

// [any thread] The free-format length (header included, padding not) of the stream whose first
// header opens bytes; available bytes of it are there, and atEnd tells that the audio ends with
// them. 0 when no length is confirmed within the bytes.
size_t measureFreeFormatBytes(const uint8_t* bytes, size_t available, bool atEnd);

}  // namespace morbex::host
