// The frame scanner over a file: the full scan (directly and through the frame-index cache),
// the seek computation on its result, and the quick probe with and without a reader of the
// caller's. Every recorded frame must lie wholly inside the file, in increasing order, with a
// header that parses; the encoder information stays within what a tag can say.
//
// Input: one plan byte (missing: 0), then the file's bytes.
//   bits 0-1 the reader's mode, bits 2-3 its buffer size, bits 4-5 whole-file (heap or mapped)
//   or buffered, bit 6 scan through the cache, bit 7 probe with the caller's reader.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fileio/encoder_tag_info.h"
#include "fileio/file_reader.h"
#include "fileio/frame_index.h"
#include "fileio/frame_index_cache.h"
#include "fileio/frame_scanner.h"
#include "mpeg/mpeg_frame_header.h"
#include "scratch_file.h"

namespace {

// The frame-index cache of this program, as the module keeps one of its own.
morbex::FrameIndexCache& indexCache() {
  static morbex::FrameIndexCache cache;
  return cache;
}

// Samples per frame, plus the largest delay a tag can give, plus the decoder's delay.
constexpr int kMaxDelay = 1152 + 3200 + 530;
constexpr int kMaxPadding = 3200;

std::unique_ptr<morbex::FileReader> openReader(uint8_t plan) {
  static const int kModes[4] = {0, -1, 1, 2};
  static const int kBufferSizes[4] = {65536, 0, 4096, 8192};
  const int mode = kModes[plan & 3];
  const int bufferSize = kBufferSizes[(plan >> 2) & 3];
  const int bufferCount = mode > 0 ? 2 : 4;
  int64_t mapMin = 0;
  int64_t mapMax = 0;
  switch ((plan >> 4) & 3) {
    case 1:
      mapMin = mapMax = 1 << 20;
      break;  // whole file in a heap block
    case 2:
      mapMax = 1 << 20;
      break;  // whole file mapped
    default:
      break;
  }
  return std::make_unique<morbex::FileReader>(
      fuzz::scratchPath().c_str(), morbex::FileReader::Options{.asyncMode = mode,
                                                               .bufferSize = bufferSize,
                                                               .bufferCount = bufferCount,
                                                               .mapMinSize = mapMin,
                                                               .mapMaxSize = mapMax});
}

// The seek computation on the scanned index, for the stream of its first frame and for
// streams it might be taken for: the start lies in the index, no further back than the walk
// allows, no later than the synthesis history and the filter bank's overlap ask, only layer
// III reads frames for the reservoir alone, and the skip counts from the start's first sample.
void checkSeeks(morbex::FrameIndex& index, const uint8_t* file, size_t size) {
  std::vector<morbex::SeekStream> streams = {{1152, 3, false, 32},
                                             {576, 3, true, 9},
                                             {1152, 2, false, 32},
                                             {0, 3, false, 17},
                                             {384, 1, false, 0}};
  if (index.frameCount > 0) {
    morbex::MpegFrameHeader first;
    if (!first.parse(morbex::readHeaderWord(file + index.frameOffset(0)), index.freeFormatLength)) {
      std::abort();
    }
    streams.push_back(morbex::seekStreamOf(first));
  }
  static const int64_t kTargets[] = {
      0,  1,          575,       576,      1151, 1152, 11525, 1152 * 20 + 5, INT64_C(1) << 40,
      -1, -1152 * 11, INT64_MIN, INT64_MAX};
  const int64_t last = int64_t(index.frameCount) - 1;
  for (const morbex::SeekStream& stream : streams) {
    const int64_t perFrame = std::max(1, stream.samplesPerFrame);
    std::vector<int64_t> targets(std::begin(kTargets), std::end(kTargets));
    // Targets inside the index, where the walk back over short frames happens.
    for (int64_t frame : {last / 2, last - 1, last, last + 1}) {
      targets.push_back(frame * perFrame);
      targets.push_back(frame * perFrame + perFrame / 2);
    }
    for (int64_t target : targets) {
      const morbex::SeekStart start = morbex::byteOffsetForSample(index, target, stream);
      if (start.frame < 0 || start.frame > std::max<int64_t>(0, last)) std::abort();
      if (start.skip != target - start.frame * perFrame) std::abort();
      if (start.byteOffset != index.frameOffset(static_cast<int>(start.frame))) std::abort();
      if (index.frameCount == 0) {
        if (start.frame != 0 || start.byteOffset != 0) std::abort();
        continue;
      }
      if (size_t(start.byteOffset) + 4 > size) std::abort();
      const int64_t targetFrame = target / perFrame;
      const int64_t history = morbex::seekHistoryFrames(stream, target - targetFrame * perFrame);
      if (history < 0 || history > 2) std::abort();
      const int64_t decodeFrom =
          targetFrame < history ? 0 : std::max<int64_t>(0, std::min(targetFrame - history, last));
      if (start.reservoirFrames < 0 || start.frame + start.reservoirFrames != decodeFrom)
        std::abort();
      if (stream.layer != 3 && start.reservoirFrames != 0) std::abort();
      if (start.reservoirFrames > morbex::kMaxSeekReservoirFrames)
        std::abort();  // the walk's bound
    }
  }
}

void checkIndex(morbex::FrameIndex& index, const uint8_t* file, size_t size) {
  if (!index.isComplete() || index.frameCount < 0) std::abort();
  if (index.encoderDelay < 0 || index.encoderDelay > kMaxDelay) std::abort();
  if (index.encoderPadding < 0 || index.encoderPadding > kMaxPadding) std::abort();
  if (index.encodingKind < -1 || index.encodingKind > 2) std::abort();
  int64_t previousEnd = 0;
  for (int f = 0; f < index.frameCount; ++f) {
    const uint32_t offset = index.frameOffset(f);
    if (offset < previousEnd || size_t(offset) + 4 > size) std::abort();
    morbex::MpegFrameHeader header;
    if (!header.parse(morbex::readHeaderWord(file + offset), index.freeFormatLength)) std::abort();
    previousEnd = int64_t(offset) + header.frameLength();
    if (size_t(previousEnd) > size) std::abort();
  }
  checkSeeks(index, file, size);
}

void checkQuick(const morbex::QuickMpegInfo& info, bool found) {
  if (found != (info.lengthSeconds > 0)) std::abort();
  if (std::isnan(info.lengthSeconds)) std::abort();
  if (found && (info.channels < 1 || info.channels > 2 || info.sampleRate < 8000)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::setUpScratchFile("morbex_scanner_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t plan = size ? data[0] : 0;
  const uint8_t* file = size ? data + 1 : data;
  const size_t fileSize = size ? size - 1 : 0;
  if (!fuzz::writeScratchFile(file, fileSize)) return 0;

  {
    std::unique_ptr<morbex::FileReader> reader = openReader(plan);
    if (plan & 0x40) {
      morbex::FrameIndex* index = indexCache().acquire(fuzz::scratchPath().c_str(), reader.get());
      if (!index) std::abort();
      checkIndex(*index, file, fileSize);
      indexCache().release(index);
      if (indexCache().size() != 0) std::abort();
    } else {
      morbex::FrameIndex index(fuzz::scratchPath().c_str());
      morbex::scanFrames(&index, reader.get(), nullptr);
      if (reader->isOpen()) checkIndex(index, file, fileSize);
    }
  }

  morbex::QuickMpegInfo info;
  if (plan & 0x80) {
    std::unique_ptr<morbex::FileReader> reader = openReader(plan);
    reader->setPosition(fileSize / 2);
    checkQuick(info, morbex::probeMpegFile(fuzz::scratchPath().c_str(), reader.get(), &info));
  } else {
    checkQuick(info, morbex::probeMpegFile(fuzz::scratchPath().c_str(), nullptr, &info));
  }
  return 0;
}
