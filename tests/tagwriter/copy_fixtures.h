#pragma once
// Sources and helpers for the copy tests: MP3 files encoded by lame, their audio range as the
// tag locator finds it, and the bytes of files.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fileio/file_reader.h"
#include "metadata/find_tags.h"
#include "metadata/metadata_map.h"
#include "mp3_fixtures.h"
#include "peer_tools.h"
#include "tagwriter/metadata_file_copy.h"

namespace morbex::test {

// Two seconds of the test signal, 128 kbit/s stereo, without tags; empty when lame is missing.
inline std::string plainMp3() {
  static const EncodedFile file =
      encodeSignal("plain.mp3", "lame", "--quiet -b 128 --noreplaygain", 88200, 44100, 2);
  return file.path;
}

struct AudioRange {
  int64_t start = 0;
  int64_t end = 0;
};

inline AudioRange audioRange(const std::string& path, MetadataMap* map = nullptr) {
  AudioRange range;
  FileReader reader(path.c_str(), {.bufferSize = 8192, .bufferCount = 1});
  MetadataMap local;
  FindTags(&reader, map ? map : &local, &range.start, &range.end);
  return range;
}

// The audio between the tags. (A range of a file with a lone APE header at its end would hold
// that header; it is not audio.)
inline std::vector<uint8_t> audioBytes(const std::string& path) {
  const AudioRange range = audioRange(path);
  const std::vector<uint8_t> all = readBytes(path);
  int64_t end = range.end;
  if (end - range.start >= 32 &&
      std::equal(all.begin() + end - 32, all.begin() + end - 24, "APETAGEX"))
    end -= 32;
  return std::vector<uint8_t>(all.begin() + range.start, all.begin() + end);
}

// A copy of path's audio with the tags of map, in keep mode or not, as the source would ask.
inline bool copyWithTags(const std::string& path, const std::string& destination,
                         const MetadataMap& map, bool keep) {
  const AudioRange range = audioRange(path);
  MetadataFileCopy copy;
  copy.sourceFileName = path.c_str();
  copy.audioStart = range.start;
  copy.audioEnd = range.end;
  copy.metadata = &map;
  copy.keepExisting = keep;
  return WriteFileWithMetadata(destination.c_str(), copy);
}

// The names in a folder, to see that no temporary file was left behind.
inline std::vector<std::string> folderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace morbex::test
