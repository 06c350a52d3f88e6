#include "fileio/frame_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <initializer_list>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fileio/frame_index_cache.h"
#include "fileio/frame_scanner.h"
#include "fileio_fixture.h"
#include "mpeg/mpeg_frame_header.h"

namespace morbex {
namespace {

using test::Bytes;
using test::indexCache;

// Runs of frames of one size each, laid out from offset kIndexStart.
struct FrameRun {
  int count;
  uint32_t size;
};
constexpr uint32_t kIndexStart = 1000;

void fillIndex(FrameIndex& index, std::initializer_list<FrameRun> runs) {
  uint32_t offset = kIndexStart;
  for (const FrameRun& run : runs) {
    for (int i = 0; i < run.count; ++i) {
      index.offsets.append(&offset, 4);
      offset += run.size;
    }
    index.frameCount += run.count;
  }
}

uint32_t offsetOf(std::initializer_list<FrameRun> runs, int64_t frame) {
  uint32_t offset = kIndexStart;
  for (const FrameRun& run : runs) {
    const int64_t here = std::min<int64_t>(frame, run.count);
    offset += uint32_t(here) * run.size;
    frame -= here;
  }
  return offset;
}

// The streams, as their first headers describe them.
constexpr SeekStream kMpeg1Stereo{1152, 3, false, 32};
constexpr SeekStream kMpeg1Mono{1152, 3, false, 17};
constexpr SeekStream kLsfMono{576, 3, true, 9};
constexpr SeekStream kLayer2{1152, 2, false, 32};

// 128 kbit/s at 44.1 kHz: 379 bytes of main data a frame, two of them cover the reach of 511.
const std::initializer_list<FrameRun> kCbr128 = {{100, 417}};
// 8 kbit/s at 24 kHz: 24-byte frames, 9 bytes of main data in mono: 29 frames cover the reach
// of 255, ahead of the two decoded before the target.
const std::initializer_list<FrameRun> kLsf8k = {{100, 24}};
// 32-byte frames with 17 bytes of main data in mono: 15 frames hold exactly 255, enough.
const std::initializer_list<FrameRun> kLsfExactReach = {{100, 32}};
// 32 kbit/s at 48 kHz: 96-byte frames, 58 bytes of main data in stereo (8 frames: 464 < 511,
// one frame more), 73 in mono (7 frames: exactly 511).
const std::initializer_list<FrameRun> kMpeg1At32k = {{100, 96}};
// A VBR stream at 22.05 kHz with a silence of 8 kbit/s frames (26 bytes, 11 of main data)
// from frame 30 to 69 between 64 kbit/s frames (208 bytes, 193 of main data).
const std::initializer_list<FrameRun> kVbrSilence = {{30, 208}, {40, 26}, {30, 208}};
// Frames of nothing but header, CRC and side information: no frame count is ever enough, the
// walk back stops after its bound.
const std::initializer_list<FrameRun> kNoMainData = {{3000, 15}};
const std::initializer_list<FrameRun> kEmpty = {};

// Decoding starts one frame before the one holding the target (two for MPEG-2 and 2.5 layer
// III; one frame less where the target's synthesis window lies in its own frame or granule),
// and for layer III as many frames before that as the bit reservoir may reach into; those are
// read for the reservoir alone.
TEST(FrameIndex, SeekStartsAheadOfTheTargetFarEnoughForTheReservoir) {
  struct Case {
    const char* what;
    const std::initializer_list<FrameRun>* runs;
    SeekStream stream;
    int64_t target;
    int64_t frame;       // where reading starts
    int64_t decodeFrom;  // the first frame decoded, frame + reservoirFrames
  };
  const Case cases[] = {
      {"start", &kCbr128, kMpeg1Stereo, 0, 0, 0},
      {"second frame", &kCbr128, kMpeg1Stereo, 1152 + 5, 0, 0},
      {"third frame: the reservoir walk stops at frame 0", &kCbr128, kMpeg1Stereo, 1152 * 2, 0, 1},
      {"ordinary", &kCbr128, kMpeg1Stereo, 1152 * 50 + 7, 47, 49},
      {"last frame", &kCbr128, kMpeg1Stereo, 1152 * 99 + 3, 96, 98},
      {"just past the end", &kCbr128, kMpeg1Stereo, 1152 * 100, 99, 99},
      {"far past the end", &kCbr128, kMpeg1Stereo, 1152 * 500, 99, 99},
      {"largest target", &kCbr128, kMpeg1Stereo, INT64_MAX, 99, 99},
      {"just before the start", &kCbr128, kMpeg1Stereo, -5, 0, 0},
      {"eleven frames before the start", &kCbr128, kMpeg1Stereo, -1152 * 11, 0, 0},
      {"smallest target", &kCbr128, kMpeg1Stereo, INT64_MIN, 0, 0},
      {"layer II: one frame of synthesis history, no reservoir", &kCbr128, kLayer2, 1152 * 50 + 7,
       49, 49},
      {"layer II: the 15th slot still reaches back", &kCbr128, kLayer2, 1152 * 50 + 479, 49, 49},
      {"layer II: from the 16th slot on no history", &kCbr128, kLayer2, 1152 * 50 + 480, 50, 50},
      {"MPEG-1: the second granule reaches back", &kCbr128, kMpeg1Stereo, 1152 * 50 + 576 + 479, 47,
       49},
      {"MPEG-1: its last three slots do not", &kCbr128, kMpeg1Stereo, 1152 * 50 + 576 + 480, 48,
       50},

      {"short frames reach back 29", &kLsf8k, kLsfMono, 576 * 50 + 1, 19, 48},
      {"short frames in the last frame", &kLsf8k, kLsfMono, 576 * 99, 68, 97},
      {"short frames from the 16th slot on: one frame back", &kLsf8k, kLsfMono, 576 * 50 + 480, 20,
       49},
      {"short frames clamp at the start", &kLsf8k, kLsfMono, 576 * 20, 0, 18},
      {"short frames, the walk ends at frame 0", &kLsf8k, kLsfMono, 576 * 31, 0, 29},
      {"short frames, the walk ends at frame 1", &kLsf8k, kLsfMono, 576 * 32 + 9, 1, 30},
      {"short frames, no walk from frame 0", &kLsf8k, kLsfMono, 576 * 2 + 9, 0, 0},
      {"short frames just past the end do not walk", &kLsf8k, kLsfMono, 576 * 105, 99, 99},
      {"short frames far past the end do not walk", &kLsf8k, kLsfMono, 576 * 150, 99, 99},
      {"short frames of layer II do not walk", &kLsf8k, kLayer2, 1152 * 50, 49, 49},

      {"main data exactly the reach", &kLsfExactReach, kLsfMono, 576 * 50, 50 - 2 - 15, 48},

      {"MPEG-1 stereo needs nine frames", &kMpeg1At32k, kMpeg1Stereo, 1152 * 50, 40, 49},
      {"MPEG-1 mono seven", &kMpeg1At32k, kMpeg1Mono, 1152 * 50, 42, 49},

      {"target in a silence", &kVbrSilence, kLsfMono, 576 * 60, 34, 58},
      {"target after a silence", &kVbrSilence, kLsfMono, 576 * 75, 71, 73},
      {"silence just after loud frames", &kVbrSilence, kLsfMono, 576 * 40, 29, 38},

      {"walk back is bounded", &kNoMainData, kLsfMono, 576 * 2000 + 3,
       1998 - kMaxSeekReservoirFrames, 1998},

      {"empty index", &kEmpty, kMpeg1Stereo, 1152 * 50, 0, 0},
      {"empty index, before the start", &kEmpty, kMpeg1Stereo, -7, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameIndex index("table");
    fillIndex(index, *c.runs);
    const SeekStart start = byteOffsetForSample(index, c.target, c.stream);
    EXPECT_EQ(start.frame, c.frame);
    EXPECT_EQ(start.frame + start.reservoirFrames, c.decodeFrom);
    EXPECT_EQ(start.skip, c.target - c.frame * c.stream.samplesPerFrame);
    EXPECT_EQ(start.byteOffset, index.frameCount > 0 ? offsetOf(*c.runs, c.frame) : 0u);
  }
}

// Bytes between two frames (damage the scan skipped) are in the offsets but never in the bit
// reservoir. With the file at hand the walk measures the frames themselves and goes back as far
// as an intact stream of these frames needs, also where the headers lie too far apart to be
// read in one piece; from the offsets alone the gap passes for main data and the walk stops
// short.
TEST(FrameIndex, WithTheFileTheSeekMeasuresTheFramesNotTheGapsBetweenThem) {
  struct Case {
    int gapBefore;  // the frame the gap precedes
    size_t gapBytes;
    int64_t fromOffsets;  // where the walk on the offsets alone stops
  };
  const Case cases[] = {{41, 500, 40}, {46, 9000, 45}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gapBytes);
    test::TempDir dir;
    const std::string name = dir.file("gap.mp3");
    const uint32_t h = 0xFFF314C4;  // MPEG-2, 8 kbit/s, 24000 Hz, mono: 24 bytes, 11 of main data
    Bytes file;
    for (int f = 0; f < 100; ++f) {
      if (f == c.gapBefore) file.resize(file.size() + c.gapBytes, 0);
      file.resize(file.size() + 24, 0);
      test::putBigEndian(file, file.size() - 24, h);
    }
    test::writeFile(name, file);
    FileReader reader(name.c_str(), {.bufferSize = 65536, .bufferCount = 4});
    FrameIndex index(name.c_str());
    scanFrames(&index, &reader, nullptr);
    ASSERT_EQ(index.frameCount, 100);
    ASSERT_EQ(index.frameOffset(c.gapBefore), uint32_t(c.gapBefore) * 24 + c.gapBytes);
    const int64_t target = 576 * 50;
    // 255 bytes before frame 48 take 24 frames of 11 bytes: decoding starts at frame 24.
    EXPECT_EQ(byteOffsetForSample(index, target, kLsfMono, &reader).frame, 24);
    EXPECT_EQ(byteOffsetForSample(index, target, kLsfMono).frame, c.fromOffsets);
  }
}

TEST(FrameIndex, SeekStreamComesFromTheFirstHeader) {
  struct Case {
    uint32_t header;
    SeekStream stream;
  };
  const Case cases[] = {
      {test::kMpeg1Layer3Stereo, kMpeg1Stereo},
      {test::kMpeg1Layer3Mono, kMpeg1Mono},
      {test::kMpeg1Layer3Stereo & ~0x10000u, kMpeg1Stereo},  // a CRC does not count
      {test::kMpeg2Layer3Mono, kLsfMono},
      {test::kMpeg1Layer2Stereo, {1152, 2, false, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    MpegFrameHeader header;
    ASSERT_TRUE(header.parse(c.header));
    const SeekStream stream = seekStreamOf(header);
    EXPECT_EQ(stream.samplesPerFrame, c.stream.samplesPerFrame);
    EXPECT_EQ(stream.layer, c.stream.layer);
    EXPECT_EQ(stream.isLsf, c.stream.isLsf);
    EXPECT_EQ(stream.sideInfoLength, c.stream.sideInfoLength);
  }
}

TEST(FrameIndex, OffsetsOutsideTheIndexReadAsZero) {
  FrameIndex index("table");
  fillIndex(index, kCbr128);
  EXPECT_EQ(index.frameOffset(99), offsetOf(kCbr128, 99));
  EXPECT_EQ(index.frameOffset(100), 0u);
  EXPECT_EQ(index.frameOffset(-1), 0u);
  EXPECT_TRUE(index.isComplete());
  index.frameCount = 101;  // one offset short
  EXPECT_FALSE(index.isComplete());
}

// Built, an index keeps each group of 32 frames as its first offset and the steps from frame
// to frame, in as few bits as the group's steps need: every offset reads as before, whatever
// the steps (equal, a large tag between frames, out of order, across 4 GiB), and the table
// is small where the frames are of like length.
TEST(FrameIndex, CompactOffsetsReadAsThePlainOnes) {
  struct Case {
    const char* name;
    std::vector<uint32_t> offsets;
    size_t bytes = 0;  // the table's size, where the case is about it
  };
  std::vector<Case> cases;
  const auto frames = [](uint32_t first, int count, uint32_t size) {
    std::vector<uint32_t> offsets;
    for (int i = 0; i < count; ++i) offsets.push_back(first + uint32_t(i) * size);
    return offsets;
  };
  cases.push_back({"one frame", {417}});
  cases.push_back({"a group and one more", frames(100, 33, 418)});
  cases.push_back({"320 kbit/s at 32 kHz", frames(0, 1000, 1440)});
  // The smallest step is kept in 16 bits: a step of 65 535 needs no bits of its own, one
  // byte more needs one. (the group's record 12 bytes, its bits 0 or 4, the slack 8)
  cases.push_back({"the largest step held whole", frames(10, 2, 65535), 20});
  cases.push_back({"a step one byte larger", frames(10, 2, 65536), 24});
  std::vector<uint32_t> gap = frames(3000, 100, 418);
  for (size_t i = 40; i < gap.size(); ++i) gap[i] += 200000;  // a large tag before frame 40
  cases.push_back({"a large gap", gap});
  cases.push_back({"near the end of 4 GiB", frames(UINT32_MAX - 70 * 1044, 70, 1044)});
  std::vector<uint32_t> disorder = frames(5000, 70, 418);
  std::swap(disorder[3], disorder[60]);
  disorder[33] = UINT32_MAX;  // steps of nearly 4 GiB either way: 32 bits
  disorder[34] = 0;
  cases.push_back({"offsets out of order", disorder});
  std::vector<uint32_t> padded;  // 44.1 kHz at a constant 128 kbit/s: 417 or 418 bytes
  for (uint32_t i = 0, offset = 0; i < 320; ++i, offset += (i % 49) % 2 == 0 ? 417 : 418)
    padded.push_back(offset);
  cases.push_back({"padding of a constant bit rate", padded, 10 * (12 + 4) + 8});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameIndex index("table");
    index.offsets.append(c.offsets.data(), 4 * c.offsets.size());
    index.frameCount = static_cast<int>(c.offsets.size());
    index.compactOffsets();
    EXPECT_EQ(index.offsets.available(), 0u);
    EXPECT_EQ(index.offsetsHeld(), index.frameCount);
    EXPECT_TRUE(index.isComplete());
    int wrong = 0;
    for (int f = 0; f < index.frameCount; ++f)
      wrong += index.frameOffset(f) != c.offsets[size_t(f)];
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(index.frameOffset(index.frameCount), 0u);
    EXPECT_EQ(index.frameOffset(-1), 0u);
    if (c.bytes != 0) {
      EXPECT_EQ(index.compact.size(), c.bytes);
    }
  }
  FrameIndex index("table");
  fillIndex(index, {{9187, 418}});
  index.compactOffsets();
  EXPECT_EQ(index.frameOffset(9186), offsetOf({{9187, 418}}, 9186));
  EXPECT_LT(double(index.compact.allocated()), 0.5 * 9187);
  // Lengths of a variable bit rate, 104 to 1 044 bytes: 10 bits a step.
  FrameIndex variable("table");
  std::vector<uint32_t> offsets;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < 9187; ++i, offset += 104 + (i * 2654435761u >> 7) % 941)
    offsets.push_back(offset);
  variable.offsets.append(offsets.data(), 4 * offsets.size());
  variable.frameCount = static_cast<int>(offsets.size());
  variable.compactOffsets();
  int wrong = 0;
  for (int f = 0; f < variable.frameCount; ++f)
    wrong += variable.frameOffset(f) != offsets[size_t(f)];
  EXPECT_EQ(wrong, 0);
  EXPECT_LT(double(variable.compact.allocated()), 1.8 * 9187);
}

// The cache finds an index by what its file is: names differing only in letter case are two
// files and two indexes, while two names of one file (a hard link, a symbolic link, "./")
// share one index, scanned once. A name of no file gets an empty index of its own.
TEST(FrameIndexCache, IndexesAreFoundByTheFileNotByItsName) {
  test::TempDir dir;
  const std::string upper = dir.file("Song.mp3");
  const std::string lower = dir.file("song.mp3");
  Bytes thirty;
  test::appendFrames(thirty, test::kMpeg1Layer3Stereo, 30);
  Bytes twenty;
  test::appendFrames(twenty, test::kMpeg1Layer3Mono, 20);
  test::writeFile(upper, thirty);
  test::writeFile(lower, twenty);
  const std::string hardLink = dir.file("hard.mp3");
  const std::string symbolicLink = dir.file("soft.mp3");
  ASSERT_EQ(::link(upper.c_str(), hardLink.c_str()), 0);
  ASSERT_EQ(::symlink(upper.c_str(), symbolicLink.c_str()), 0);
  const std::string dotted = dir.file("./Song.mp3");
  const int before = indexCache().size();

  FileReader reader(upper.c_str(), {.bufferSize = 8192, .bufferCount = 2});
  FrameIndex* first = indexCache().acquire(upper.c_str(), &reader);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->frameCount, 30);
  FrameIndex* other = indexCache().acquire(lower.c_str(), nullptr);
  EXPECT_NE(other, first);
  EXPECT_EQ(other->frameCount, 20);
  EXPECT_EQ(other->frameOffset(19), 19u * 417u);
  for (const std::string& alias : {hardLink, symbolicLink, dotted}) {
    SCOPED_TRACE(alias);
    FileReader aliasReader(alias.c_str(), {.bufferSize = 8192, .bufferCount = 2});
    FrameIndex* same = indexCache().acquire(alias.c_str(), &aliasReader);
    EXPECT_EQ(same, first);
    indexCache().release(same);
  }
  EXPECT_EQ(first->refCount, 1);
  EXPECT_EQ(indexCache().size(), before + 2);
  FrameIndex* missing = indexCache().acquire(dir.file("SONG.MP3").c_str(), nullptr);
  EXPECT_NE(missing, first);
  EXPECT_EQ(missing->frameCount, 0);
  indexCache().release(missing);

  // A file changed in place (other size) is another file for the cache; the old index stays
  // with its holder.
  Bytes longer = thirty;
  test::appendFrames(longer, test::kMpeg1Layer3Stereo, 5);
  test::writeFile(upper, longer);
  FrameIndex* changed = indexCache().acquire(upper.c_str(), nullptr);
  EXPECT_NE(changed, first);
  EXPECT_EQ(changed->frameCount, 35);
  EXPECT_EQ(first->frameCount, 30);
  indexCache().release(changed);
  indexCache().release(other);
  indexCache().release(first);
  EXPECT_EQ(indexCache().size(), before);
  indexCache().release(nullptr);
}

// Concurrent openers of one file all get the same index, built once.
TEST(FrameIndexCache, ConcurrentOpenersShareOneScan) {
  test::TempDir dir;
  const std::string name = dir.file("shared.mp3");
  Bytes file;
  test::appendFrames(file, test::kMpeg1Layer3Stereo, 500);
  test::writeFile(name, file);
  std::vector<FrameIndex*> got(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      FileReader reader(name.c_str(), {.bufferSize = 8192, .bufferCount = 2});
      got[i] = indexCache().acquire(name.c_str(), &reader);
      got[i]->frameOffset(int(i) * 10);
    });
  }
  for (auto& t : threads) t.join();
  for (FrameIndex* index : got) EXPECT_EQ(index, got[0]);
  EXPECT_EQ(got[0]->refCount, 8);
  EXPECT_EQ(got[0]->frameOffset(499), 499u * 417u);
  for (FrameIndex* index : got) indexCache().release(index);
}

// A file of 4 GiB or more cannot be described by 32-bit offsets: it is not indexed at all
// (length 0, proportional seeking) rather than given offsets that wrap, and no side file is
// written for it. The file is sparse, so it costs no disk space.
TEST(FrameIndexCache, FilesOf4GiBAreNotIndexed) {
  test::TempDir dir;
  const std::string name = dir.file("huge.mp3");
  Bytes file;
  test::appendFrames(file, test::kMpeg1Layer3Stereo, 100);
  test::writeFile(name, file);
  int fd = ::open(name.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  if (::ftruncate(fd, (int64_t(1) << 32) + 417 * 3) != 0) {
    ::close(fd);
    GTEST_SKIP() << "no sparse files here";
  }
  ::close(fd);
  for (bool withReader : {true, false}) {
    SCOPED_TRACE(withReader);
    FileReader reader(name.c_str(), {.bufferSize = 65536, .bufferCount = 4});
    FrameIndex* index = indexCache().acquire(name.c_str(), withReader ? &reader : nullptr);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->frameCount, 0);
    EXPECT_EQ(index->offsetsHeld(), 0);
    EXPECT_FALSE(index->fromSideFile);
    indexCache().release(index);
    EXPECT_FALSE(std::filesystem::exists(name + ".morbindex"));
  }
  // The quick probe records no offsets and still estimates the length.
  QuickMpegInfo info;
  EXPECT_TRUE(probeMpegFile(name.c_str(), nullptr, &info));
  EXPECT_GT(info.lengthSeconds, 10000.0);
}

}  // namespace
}  // namespace morbex
