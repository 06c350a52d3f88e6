// The index side-file reader over side files of a fixed MPEG file: whatever a side file says,
// the index it leaves is either empty or one that fits the file (every offset a frame header
// inside it, ascending, delay and padding within the encoder tag's limits). With bit 3 a side
// file of the file's real offsets is written and read back (the writer's round trip).
//
// Input: one plan byte, then the side file's bytes.
//   bit 0 put the MPEG file's real time and size into the header, bit 1 its real checksum
//   from the first frame the header names (version 2), bit 2 let the reader open the MPEG file
//   itself, bit 3 write and read back a side file of the real offsets with the delay and
//   padding taken from the input's first eight bytes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "fileio/encoder_tag_info.h"
#include "fileio/file_reader.h"
#include "fileio/frame_index.h"
#include "fileio/index_side_file.h"
#include "mpeg/mpeg_frame_header.h"
#include "scratch_file.h"

namespace {

constexpr uint32_t kFrameHeader = 0xFFFB9064;  // MPEG-1 layer III, 128 kbit/s, 44100 Hz
constexpr uint32_t kPaddingBit = 0x200;
constexpr int kFrames = 300;
constexpr int kTagSize = 100;
constexpr int64_t kModified = 1700000000;
constexpr int kShortestFrame = 24;

std::vector<uint8_t> gFile;
std::vector<uint32_t> gOffsets;
std::string gSideName;

void removeSideFile() { ::unlink(gSideName.c_str()); }

// An ID3v2.3 tag of 100 bytes holding a frame header (which no side file may point at), then
// 300 frames, every third one padded, each with its number in its payload.
void buildFile() {
  gFile.assign(kTagSize, 0);
  std::memcpy(gFile.data(), "ID3\x03\x00\x00\x00\x00\x00", 9);
  gFile[9] = kTagSize - 10;
  morbex::writeBigEndian32(gFile.data() + 20, kFrameHeader);
  for (int i = 0; i < kFrames; ++i) {
    const uint32_t header = kFrameHeader | (i % 3 == 0 ? kPaddingBit : 0);
    morbex::MpegFrameHeader parsed;
    parsed.parse(header);
    const size_t at = gFile.size();
    gOffsets.push_back(static_cast<uint32_t>(at));
    gFile.resize(at + static_cast<size_t>(parsed.frameLength()), 0);
    morbex::writeBigEndian32(gFile.data() + at, header);
    gFile[at + 50] = static_cast<uint8_t>(i);
  }
}

void checkIndex(const morbex::FrameIndex& index, int result) {
  if (result != 0) {
    if (index.frameCount != 0 || index.offsetsHeld() != 0 || index.fromSideFile) std::abort();
    return;
  }
  if (!index.fromSideFile || index.frameCount < 1 || !index.isComplete()) std::abort();
  if (index.encoderDelay < 0 || index.encoderDelay > morbex::kMaxEncoderDelay) std::abort();
  if (index.encoderPadding < 0 || index.encoderPadding > morbex::kMaxEncoderPadding) std::abort();
  int64_t previous = -kShortestFrame;
  for (int f = 0; f < index.frameCount; ++f) {
    const uint32_t offset = index.frameOffset(f);
    // A table found damaged when it was loaded, with no scan of the file agreeing with it,
    // serves its other entries as ones that cannot be read.
    if (offset == 0 && f > 0 && index.sideTable) continue;
    if (int64_t(offset) - previous < kShortestFrame || offset < kTagSize) std::abort();
    if (size_t(offset) + 4 > gFile.size()) std::abort();
    previous = offset;
  }
  // First, middle and last are frames of the stream.
  for (int f : {0, index.frameCount / 2, index.frameCount - 1}) {
    morbex::MpegFrameHeader header;
    const uint32_t word = morbex::readHeaderWord(gFile.data() + index.frameOffset(f));
    if (!header.parse(word) || !morbex::mpegHeadersCompatible(word, kFrameHeader)) std::abort();
    if (size_t(index.frameOffset(f)) + size_t(header.frameLength()) > gFile.size()) std::abort();
  }
}

void roundTrip(const uint8_t* data, size_t size) {
  uint8_t fields[8] = {};
  std::memcpy(fields, data, size < 8 ? size : 8);
  const int32_t delay = static_cast<int32_t>(morbex::readLittleEndian32(fields));
  const int32_t padding = static_cast<int32_t>(morbex::readLittleEndian32(fields + 4));
  const char* name = fuzz::scratchPath().c_str();
  {
    morbex::IndexSideFileWriter writer(name);
    if (!writer.isOpen()) return;
    for (uint32_t offset : gOffsets) writer.append(offset);
    morbex::FileReader reader(name, {.bufferSize = 8192, .bufferCount = 1});
    if (!writer.finish(kFrames, gOffsets[0], morbex::sideFileChecksum(&reader, gOffsets[0]), delay,
                       padding)) {
      std::abort();
    }
  }
  morbex::FrameIndex index(name);
  const int result = morbex::ReadIndexSideFile(&index, name);
  const bool fits = delay >= 0 && delay <= morbex::kMaxEncoderDelay && padding >= 0 &&
                    padding <= morbex::kMaxEncoderPadding;
  if ((result == 0) != fits) std::abort();
  checkIndex(index, result);
  if (result == 0) {
    if (index.frameCount != kFrames || index.encoderDelay != delay ||
        index.encoderPadding != padding)
      std::abort();
    for (int f = 0; f < kFrames; ++f) {
      if (index.frameOffset(f) != gOffsets[static_cast<size_t>(f)]) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::setUpScratchFile("side_file_fuzz");
  buildFile();
  if (!fuzz::writeScratchFile(gFile.data(), gFile.size())) std::abort();
  struct timespec times[2] = {{static_cast<time_t>(kModified), 0},
                              {static_cast<time_t>(kModified), 0}};
  if (::utimensat(AT_FDCWD, fuzz::scratchPath().c_str(), times, 0) != 0) std::abort();
  gSideName = fuzz::scratchPath() + morbex::kSideFileExtension;
  std::atexit(&removeSideFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t plan = data[0];
  std::vector<uint8_t> side(data + 1, data + size);
  const char* name = fuzz::scratchPath().c_str();
  if ((plan & 1) && side.size() >= 12) {
    morbex::writeLittleEndian32(side.data() + 4, static_cast<uint32_t>(kModified));
    morbex::writeLittleEndian32(side.data() + 8, static_cast<uint32_t>(gFile.size()));
  }
  if ((plan & 2) && side.size() >= 24 && std::memcmp(side.data(), "MID2", 4) == 0) {
    morbex::FileReader reader(name, {.bufferSize = 8192, .bufferCount = 1});
    const uint32_t first = morbex::readLittleEndian32(side.data() + 16);
    morbex::writeLittleEndian32(side.data() + 20, morbex::sideFileChecksum(&reader, first));
  }
  {
    FILE* out = std::fopen(gSideName.c_str(), "wb");
    if (!out) return 0;
    const bool written = std::fwrite(side.data(), 1, side.size(), out) == side.size();
    if (std::fclose(out) != 0 || !written) return 0;
  }
  morbex::FrameIndex index(name);
  int result;
  if (plan & 4) {
    result = morbex::ReadIndexSideFile(&index, name);
  } else {
    morbex::FileReader reader(name, {.bufferSize = 65536, .bufferCount = 4});
    result = morbex::ReadIndexSideFile(&index, name, &reader);
  }
  if (result < -1 || result > 1) std::abort();
  checkIndex(index, result);
  if (plan & 8) roundTrip(data + 1, size - 1);
  return 0;
}
