// The tag update's reading (ReadId3v2Frames, from a file and from memory) on a tag taken from the
// input, with round trips that must hold for any input:
//   - frames read, written as a v2.4 tag and read again are the same frames (their v2.4 form
//     is a fixed point), also after a merge with a map;
//   - a tag the writer builds from values taken from the input is read whole by the update and
//     gives the reader back the values that went in.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/heap_buffer.h"
#include "fileio/file_reader.h"
#include "metadata/find_tags.h"
#include "metadata/id3_text.h"
#include "metadata/id3v2_tag_builder.h"
#include "metadata/id3v2_tag_update.h"
#include "metadata/metadata_map.h"
#include "scratch_file.h"

namespace {

using morbex::Id3v2FrameList;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

std::vector<uint8_t> rendered(const Id3v2FrameList& frames) {
  morbex::HeapBuffer out;
  check(morbex::RenderId3v2Frames(frames, &out) >= 0);
  return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

bool sameFrames(const Id3v2FrameList& a, const Id3v2FrameList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(a[i]->frameId, b[i]->frameId, 4) != 0 ||
        a[i]->data.size() != b[i]->data.size() ||
        std::memcmp(a[i]->data.data(), b[i]->data.data(), a[i]->data.size()) != 0) {
      return false;
    }
  }
  return true;
}

// Written and read again, the frames come back as they were.
void expectFixedPoint(const Id3v2FrameList& frames) {
  if (frames.empty()) return;
  std::vector<uint8_t> tag = rendered(frames);
  Id3v2FrameList again;
  check(morbex::ReadId3v2FramesFromTag(tag.data(), tag.size(), &again) ==
        static_cast<int64_t>(tag.size()));
  check(sameFrames(frames, again));
}

// A value of the input with no byte 0 (map texts end there), never empty.
std::string valueFrom(const uint8_t* data, size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);
  for (char& c : value) {
    if (c == '\0') c = ' ';
  }
  return value.empty() ? std::string("v") : value;
}

void builderRoundTrip(const uint8_t* data, size_t size) {
  const size_t quarter = size / 4;
  const std::string title = valueFrom(data, quarter);
  const std::string comment = valueFrom(data + quarter, quarter);
  const std::string custom = valueFrom(data + 2 * quarter, size - 2 * quarter);
  const uint32_t start = size >= 4 ? (uint32_t(data[0]) << 8 | data[1]) : 0;
  const uint32_t end = start + (size >= 4 ? data[2] : 0);
  const std::string chapter = std::to_string(start) + ":" + std::to_string(end) + ":" + title;
  morbex::MetadataMap map;
  map.insert("ID3:TIT2", title);
  map.insert("ID3:COMM", comment);
  map.insert("ID3:TXXX:MORBEX", custom);
  map.insert("ID3:CHAP001", chapter);
  morbex::HeapBuffer tag;
  const size_t n = morbex::BuildId3v2Tag(&tag, &map);
  check(n == tag.size() && n > 10);

  Id3v2FrameList frames;
  std::vector<uint8_t> bytes(tag.data(), tag.data() + tag.size());
  check(morbex::ReadId3v2FramesFromTag(bytes.data(), bytes.size(), &frames) ==
        static_cast<int64_t>(n));
  check(frames.size() == 5);  // TIT2, COMM, TXXX, CHAP, CTOC
  expectFixedPoint(frames);

  // The tag locator reads a tag only when something follows it.
  std::vector<uint8_t> file = bytes;
  file.resize(file.size() + 4, 0);
  std::memcpy(file.data(), tag.data(), tag.size());
  morbex::MetadataMap read;
  check(morbex::FindTagsInMemory(file.data(), file.size(), &read, nullptr, nullptr) == 1);
  const auto is = [&read](const char* key, const std::string& value) {
    const char* got = read.find(key);
    check(got != nullptr && morbex::Id3TextForWriting(value) == got);
  };
  is("ID3:TIT2", title);
  is("ID3:COMM", comment);
  is("ID3:TXXX:MORBEX", custom);
  const char* gotChapter = read.find("ID3:CHAP001");
  check(gotChapter != nullptr && std::string(gotChapter) == std::to_string(start) + ":" +
                                                                std::to_string(end) + ":" +
                                                                morbex::Id3TextForWriting(title));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::setUpScratchFile("id3v2_frames_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  // The input is the tag: "ID3", version 3 or 4, its flags as given, and a body size that the
  // input can hold when the one it gives cannot.
  std::vector<uint8_t> tag(data, data + size);
  std::memcpy(tag.data(), "ID3", 3);
  if (tag[3] != 3 && tag[3] != 4) tag[3] = static_cast<uint8_t>(3 + (tag[3] & 1));
  for (int i = 6; i < 10; ++i) tag[i] &= 0x7F;
  const uint32_t stored =
      (uint32_t(tag[6]) << 21) | (uint32_t(tag[7]) << 14) | (uint32_t(tag[8]) << 7) | tag[9];
  if (stored > size - 10) {
    const uint32_t body = static_cast<uint32_t>(size - 10) & 0x0FFFFFFF;
    tag[6] = static_cast<uint8_t>((body >> 21) & 0x7F);
    tag[7] = static_cast<uint8_t>((body >> 14) & 0x7F);
    tag[8] = static_cast<uint8_t>((body >> 7) & 0x7F);
    tag[9] = static_cast<uint8_t>(body & 0x7F);
  }

  // From a file, as the copy reads it; the same as from memory.
  Id3v2FrameList fromFile;
  int64_t fileLength = 0;
  if (fuzz::writeScratchFile(tag.data(), tag.size())) {
    morbex::FileReader reader(fuzz::scratchPath().c_str(),
                              {.asyncMode = 1, .bufferSize = 8192, .bufferCount = 4});
    fileLength = morbex::ReadId3v2Frames(&reader, &fromFile);
  }
  Id3v2FrameList frames;
  std::vector<uint8_t> copy = tag;
  const int64_t length = morbex::ReadId3v2FramesFromTag(copy.data(), copy.size(), &frames);
  check(length >= 0 && length <= static_cast<int64_t>(size));
  check(fileLength == length && sameFrames(fromFile, frames));

  if (length > 0) {
    expectFixedPoint(frames);
    morbex::MetadataMap map;
    map.insert("ID3:TIT2", valueFrom(data + 10, (size - 10) / 2));
    map.insert("ID3:TXXX:TIME_REFERENCE", "44100");
    map.insert("XMP:dc/title", "x");
    check(morbex::MergeId3v2Frames(&map, &frames));
    expectFixedPoint(frames);
  }

  builderRoundTrip(data + 10, size - 10);
  return 0;
}
