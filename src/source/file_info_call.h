#pragma once
// The extended calls an MP3 source answers about its file: a field by simple name, the metadata
// map, the average bitrate, the markers (from the ID3v2 event timing codes and chapters), and
// the writing of a copy of the file with new tags.

#include <cstdint>

namespace morbex {

class Mp3Source;

// One marker of a file, built once per file description.
struct Mp3Marker {
  static constexpr int32_t kIsRegion = 1;     // the end lies after the start
  static constexpr int32_t kFromChapter = 2;  // made from a chapter, not an event

  double position = 0.0;     // start, seconds
  double endPosition = 0.0;  // end, seconds; 0 for a point marker
  int32_t markerFlags = 0;
  // A constant event name, or a pointer into the chapter's value in the file's metadata: valid
  // as long as the metadata is not read again.
  const char* name = nullptr;
};

// [any thread] Answers the extended calls kGetFieldValue, kGetMetadataMap, kGetAverageBitrate,
// kEnumerateMarkers and kWriteFileWithMetadata (interface_names.h) for source; 0 for every other
// code, for missing arguments, and when the source has no file description (it is offline or
// was never opened). The write call runs on the caller's thread for as long as the copy takes.
int FileInfoCall(Mp3Source& source, int code, void* a, void* b, void* c);

}  // namespace morbex
