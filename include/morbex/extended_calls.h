#pragma once
// The codes of AudioSource::extendedCall that hosts and this module exchange. Integer
// arguments travel in the pointer-sized arguments.

namespace morbex::extended {

// a: simple field name ("TITLE"), b: text buffer, c: its size; returns the text's length.
inline constexpr int kGetFieldValue = 0x10007;
// a: MetadataList* receiving the source's key/value pairs; 0 when it has none.
inline constexpr int kGetMetadataMap = 0x10011;
// a: double receiving the average bitrate in bits per second; returns 1.
inline constexpr int kGetAverageBitrate = 0x10012;
// Leaves the decode contexts this source reserved free for any other source.
inline constexpr int kReleaseOwnedContexts = 0x90007;
// a: the resampling mode asked of the host's resampler.
inline constexpr int kSetResampleMode = 0x9000a;
// a: marker index, b: MarkerTransfer to fill; 0 past the last marker.
inline constexpr int kEnumerateMarkers = 0x90016;

// This module's own (not one of the host's codes): the text the properties view shows, into
// a (char buffer) of b (size) bytes, NUL-terminated and cut to fit; returns the length of the
// whole text, so a caller can ask again with a larger buffer.
inline constexpr int kGetPropertiesText = 0x4D503301;

}  // namespace morbex::extended
