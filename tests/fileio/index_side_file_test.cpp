#include "fileio/index_side_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fifo_watchdog.h"
#include "fileio/frame_index_cache.h"
#include "fileio/side_file_table.h"
#include "fileio_fixture.h"
#include "platform/file_status.h"

namespace morbex {
namespace {

using test::Bytes;
using test::indexCache;

constexpr int64_t kThreshold = 12582912;
constexpr size_t kHeader = 24;  // version 2
constexpr int kFrame = 417;

// Frames of 417 bytes from offset 0 up to exactly size bytes (the tail is a truncated frame).
// Each frame's payload carries seed, so that files of one size can differ.
Bytes framesOfSize(int64_t size, uint8_t seed = 0) {
  Bytes file;
  file.reserve(size_t(size) + kFrame);
  while (int64_t(file.size()) + kFrame <= size) {
    const size_t at = file.size();
    test::appendFrame(file, test::kMpeg1Layer3Stereo);
    file[at + 100] = seed;
  }
  file.resize(size_t(size), 0);
  return file;
}

int framesIn(int64_t size) { return int(size / kFrame); }

uint32_t getLittleEndian(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
         (uint32_t(b[at + 3]) << 24);
}
void putLittleEndian(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void setModified(const std::string& name, int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
}

// The tag frame of the fixtures, then plain frames up to size.
Bytes taggedFile(int64_t size, uint8_t seed = 0) {
  Bytes file;
  test::appendTagFrame(file, test::kMpeg1Layer3Stereo, {.delay = 576, .padding = 1200});
  Bytes rest = framesOfSize(size - kFrame, seed);
  file.insert(file.end(), rest.begin(), rest.end());
  return file;
}

// The same table in the old layout: "MIDX", time, size, count, offsets, delay, padding.
Bytes asVersion1(const Bytes& side) {
  Bytes old(side.begin(), side.begin() + 16);
  std::memcpy(old.data(), "MIDX", 4);
  old.insert(old.end(), side.begin() + kHeader, side.end());
  return old;
}

// Names in a folder, to show that nothing is left behind.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One 12 MiB file and its side file, written by a first opening, shared by the tests.
class SideFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    mpeg_ = dir_->file("long.mp3");
    test::writeFile(mpeg_, taggedFile(kThreshold));
    setModified(mpeg_, 1700000000);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Indexes the file (writing the side file) and returns the side file's bytes.
  Bytes writeSideFile() {
    std::filesystem::remove(mpeg_ + ".morbindex");
    FileReader reader(mpeg_.c_str(), {.bufferSize = 65536, .bufferCount = 4});
    FrameIndex* index = indexCache().acquire(mpeg_.c_str(), &reader);
    EXPECT_FALSE(index->fromSideFile);
    indexCache().release(index);
    return test::readFile(mpeg_ + ".morbindex");
  }
  int readBack(const Bytes& side) {
    test::writeFile(mpeg_ + ".morbindex", side);
    FrameIndex index(mpeg_.c_str());
    return ReadIndexSideFile(&index, mpeg_.c_str());
  }
  static int count() { return 1 + framesIn(kThreshold - kFrame); }
  static inline test::TempDir* dir_ = nullptr;
  static inline std::string mpeg_;
};

TEST_F(SideFile, LayoutAndServedOffsets) {
  const Bytes side = writeSideFile();
  const int n = count();
  ASSERT_EQ(side.size(), size_t(32 + 4 * n));
  EXPECT_EQ(0, std::memcmp(side.data(), "MID2", 4));
  EXPECT_EQ(getLittleEndian(side, 4), 1700000000u);
  EXPECT_EQ(getLittleEndian(side, 8), uint32_t(kThreshold));
  EXPECT_EQ(getLittleEndian(side, 12), uint32_t(n));
  EXPECT_EQ(getLittleEndian(side, 16), 0u);  // the first frame
  FileReader reader(mpeg_.c_str(), {.bufferSize = 65536, .bufferCount = 4});
  EXPECT_EQ(getLittleEndian(side, 20), sideFileChecksum(&reader, 0));
  EXPECT_EQ(getLittleEndian(side, kHeader), 0u);
  EXPECT_EQ(getLittleEndian(side, kHeader + 4 * 777), 777u * kFrame);
  EXPECT_EQ(int32_t(getLittleEndian(side, kHeader + 4 * size_t(n))), 2258);
  EXPECT_EQ(int32_t(getLittleEndian(side, kHeader + 4 + 4 * size_t(n))), 670);

  // A later opening loads the side file instead of scanning; the offsets are the index's from
  // then on, so a side file cut while the index is in use changes nothing it serves.
  FrameIndex* index = indexCache().acquire(mpeg_.c_str(), nullptr);
  ASSERT_TRUE(index->fromSideFile);
  ASSERT_EQ(::truncate((mpeg_ + ".morbindex").c_str(), 100), 0);
  EXPECT_TRUE(index->isComplete());
  EXPECT_EQ(index->frameCount, n);
  EXPECT_EQ(index->encoderDelay, 2258);
  EXPECT_EQ(index->encoderPadding, 670);
  EXPECT_EQ(index->frameOffset(n - 1), uint32_t(n - 1) * kFrame);
  const SeekStart start = byteOffsetForSample(*index, 1152 * 1000, {1152, 3, false, 32});
  EXPECT_EQ(start.byteOffset, 997u * kFrame);
  EXPECT_EQ(start.skip, 3 * 1152);
  EXPECT_EQ(index->frameOffset(n), 0u);
  indexCache().release(index);
}

// A time stamp off by up to 4 s, or by an hour give or take 4 s, still counts as unchanged.
TEST_F(SideFile, TimeStampRule) {
  const Bytes side = writeSideFile();
  struct Case {
    int delta;
    int result;
  };
  const Case cases[] = {{0, 0},     {4, 0},     {-4, 0},     {5, -1},    {10, -1},
                        {3600, 0},  {3603, 0},  {3596, 0},   {-3600, 0}, {-3604, 0},
                        {3605, -1}, {3595, -1}, {-3605, -1}, {7200, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    Bytes patched = side;
    putLittleEndian(patched, 4, uint32_t(1700000000 + c.delta));
    EXPECT_EQ(readBack(patched), c.result);
  }
}

// Each kind of damage, made so that only the check it names can catch it: a side file is
// taken only when it fits the file it is read for.
TEST_F(SideFile, DamagedSideFilesAreRejected) {
  const Bytes side = writeSideFile();
  const int n = count();
  auto entry = [n](int f) { return kHeader + 4 * size_t(f < 0 ? n + f : f); };
  const size_t tail = kHeader + 4 * size_t(n);
  using Patch = std::function<void(Bytes&)>;
  struct Case {
    const char* label;
    Patch patch;
    int result;
  };
  const Case cases[] = {
      {"intact", [](Bytes&) {}, 0},
      {"one byte longer", [](Bytes& b) { b.push_back(0); }, 0},
      {"one byte shorter", [](Bytes& b) { b.pop_back(); }, -1},
      {"ten bytes", [](Bytes& b) { b.resize(10); }, -1},
      {"bad magic", [](Bytes& b) { b[0] = 'X'; }, -1},
      {"count still 0", [](Bytes& b) { putLittleEndian(b, 12, 0); }, -1},
      {"count 0xFFFFFFFF", [](Bytes& b) { putLittleEndian(b, 12, 0xFFFFFFFFu); }, -1},
      // More frames than the file could hold even at the shortest frame, with the bytes there.
      {"count beyond the file's size",
       [](Bytes& b) {
         const uint32_t many = uint32_t(kThreshold / 24 + 1);
         putLittleEndian(b, 12, many);
         b.resize(kHeader + 4 * size_t(many) + 8, 0);
       },
       -1},
      {"two offsets swapped",
       [&](Bytes& b) {
         const uint32_t a = getLittleEndian(b, entry(5));
         putLittleEndian(b, entry(5), getLittleEndian(b, entry(6)));
         putLittleEndian(b, entry(6), a);
       },
       -1},
      {"an offset closer than the shortest frame",
       [&](Bytes& b) { putLittleEndian(b, entry(10), getLittleEndian(b, entry(9)) + 1); }, -1},
      {"middle offset between frames",
       [&](Bytes& b) {
         putLittleEndian(b, entry(n / 2), getLittleEndian(b, entry(n / 2 - 1)) + 200);
       },
       -1},
      {"last offset past the file",
       [&](Bytes& b) { putLittleEndian(b, entry(-1), uint32_t(kThreshold)); }, -1},
      // A table of 300 frames, whose middle entry lies among the first ones the opening reads,
      // and whose first ones run past the file before the last entry, which fits.
      {"first entries past the file, middle and last in it",
       [&](Bytes& b) {
         Bytes shorter(b.begin(), b.begin() + std::ptrdiff_t(entry(300)));
         shorter.insert(shorter.end(), b.end() - 8, b.end());
         putLittleEndian(shorter, 12, 300);
         for (int f = 239; f < 256; ++f)
           putLittleEndian(shorter, entry(f), 0xC0000000u + uint32_t(f) * kFrame);
         b = shorter;
       },
       -1},
      {"the same table intact",
       [&](Bytes& b) {
         Bytes shorter(b.begin(), b.begin() + std::ptrdiff_t(entry(300)));
         shorter.insert(shorter.end(), b.end() - 8, b.end());
         putLittleEndian(shorter, 12, 300);
         b = shorter;
       },
       0},
      // The header's first frame and checksum made to agree: only the frame headers tell.
      {"every offset shifted by one",
       [&](Bytes& b) {
         for (int f = 0; f < n; ++f) putLittleEndian(b, entry(f), getLittleEndian(b, entry(f)) + 1);
         FileReader reader(mpeg_.c_str(), {.bufferSize = 65536, .bufferCount = 4});
         putLittleEndian(b, 16, 1);
         putLittleEndian(b, 20, sideFileChecksum(&reader, 1));
       },
       -1},
      {"first frame field wrong", [](Bytes& b) { putLittleEndian(b, 16, kFrame); }, -1},
      {"checksum wrong", [](Bytes& b) { putLittleEndian(b, 20, getLittleEndian(b, 20) ^ 1); }, -1},
      {"delay at the tag's limit", [&](Bytes& b) { putLittleEndian(b, tail, kMaxEncoderDelay); },
       0},
      {"delay beyond it", [&](Bytes& b) { putLittleEndian(b, tail, kMaxEncoderDelay + 1); }, -1},
      {"huge delay", [&](Bytes& b) { putLittleEndian(b, tail, 0x7FFFFFFF); }, -1},
      {"negative delay", [&](Bytes& b) { putLittleEndian(b, tail, uint32_t(-5)); }, -1},
      {"padding at the tag's limit",
       [&](Bytes& b) { putLittleEndian(b, tail + 4, kMaxEncoderPadding); }, 0},
      {"padding beyond it", [&](Bytes& b) { putLittleEndian(b, tail + 4, kMaxEncoderPadding + 1); },
       -1},
      {"negative padding", [&](Bytes& b) { putLittleEndian(b, tail + 4, uint32_t(-1)); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes damaged = side;
    c.patch(damaged);
    EXPECT_EQ(readBack(damaged), c.result);
  }
  std::filesystem::remove(mpeg_ + ".morbindex");
  FrameIndex index(mpeg_.c_str());
  EXPECT_EQ(ReadIndexSideFile(&index, mpeg_.c_str()), 1);
  EXPECT_EQ(ReadIndexSideFile(&index, dir_->file("absent.mp3").c_str()), 1);
  EXPECT_EQ(index.frameCount, 0);
  EXPECT_EQ(index.offsetsHeld(), 0);
}

// The old layout is still read, with every check but the checksum it does not have.
TEST_F(SideFile, TheFirstVersionIsStillReadAndChecked) {
  const Bytes old = asVersion1(writeSideFile());
  const int n = count();
  EXPECT_EQ(readBack(old), 0);
  {
    test::writeFile(mpeg_ + ".morbindex", old);
    FrameIndex index(mpeg_.c_str());
    ASSERT_EQ(ReadIndexSideFile(&index, mpeg_.c_str()), 0);
    EXPECT_EQ(index.frameCount, n);
    EXPECT_EQ(index.frameOffset(n - 1), uint32_t(n - 1) * kFrame);
    EXPECT_EQ(index.encoderDelay, 2258);
    EXPECT_EQ(index.encoderPadding, 670);
  }
  Bytes shifted = old;
  for (int f = 0; f < n; ++f)
    putLittleEndian(shifted, 16 + 4 * size_t(f), getLittleEndian(old, 16 + 4 * size_t(f)) + 1);
  EXPECT_EQ(readBack(shifted), -1);
  Bytes hugeDelay = old;
  putLittleEndian(hugeDelay, 16 + 4 * size_t(n), 1 << 24);
  EXPECT_EQ(readBack(hugeDelay), -1);
}

// An opening reads the header, the first entries, the middle one and the end; the table comes
// whole at the first other entry asked for, and from then on is the index's own.
TEST_F(SideFile, TheTableIsLoadedAtTheFirstEntryBeyondThoseTheOpeningRead) {
  writeSideFile();
  const int n = count();
  FrameIndex* index = indexCache().acquire(mpeg_.c_str(), nullptr);
  ASSERT_TRUE(index->fromSideFile);
  ASSERT_NE(index->sideTable, nullptr);
  EXPECT_TRUE(index->isComplete());
  for (int f : {0, 1, 255, n / 2, n - 1})
    EXPECT_EQ(index->frameOffset(f), uint32_t(f) * kFrame) << f;
  EXPECT_FALSE(index->sideTable->settled());
  EXPECT_EQ(index->frameOffset(256), 256u * kFrame);
  EXPECT_TRUE(index->sideTable->settled());
  ASSERT_EQ(::truncate((mpeg_ + ".morbindex").c_str(), 100), 0);
  int wrong = 0;
  for (int f = 0; f < n; ++f) wrong += index->frameOffset(f) != uint32_t(f) * kFrame;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(index->frameOffset(n), 0u);
  indexCache().release(index);
}

// Damage past the entries an opening reads is found when the table is loaded: a scan of the
// file stands in, its offsets are served when it agrees with what the opening served (and its
// side file replaces the damaged one); when it does not, the other entries cannot be read.
TEST_F(SideFile, DamageInsideTheTableGivesWayToAScan) {
  const Bytes side = writeSideFile();
  const int n = count();
  auto entry = [](int f) { return kHeader + 4 * size_t(f); };
  using Patch = std::function<void(Bytes&)>;
  struct Case {
    const char* label;
    Patch patch;
    Patch afterOpening;
    bool served;
  };
  const auto swap = [&](Bytes& b, int f) {
    const uint32_t a = getLittleEndian(b, entry(f));
    putLittleEndian(b, entry(f), getLittleEndian(b, entry(f + 1)));
    putLittleEndian(b, entry(f + 1), a);
  };
  const Patch none = [](Bytes&) {};
  const Case cases[] = {
      {"two offsets swapped", [&](Bytes& b) { swap(b, 1000); }, none, true},
      {"an offset closer than the shortest frame",
       [&](Bytes& b) { putLittleEndian(b, entry(5000), getLittleEndian(b, entry(4999)) + 1); },
       none, true},
      {"an offset zeroed", [&](Bytes& b) { putLittleEndian(b, entry(n - 2), 0); }, none, true},
      {"cut after the opening", none, [](Bytes& b) { b.resize(1000); }, true},
      {"replaced after the opening by another file's", none,
       [](Bytes& b) { putLittleEndian(b, 8, getLittleEndian(b, 8) + 1); }, true},
      // One frame short, its last entry one before the real last: the opening cannot tell.
      {"a frame short and damaged",
       [&](Bytes& b) {
         Bytes shorter(b.begin(), b.begin() + std::ptrdiff_t(entry(n - 1)));
         shorter.insert(shorter.end(), b.begin() + std::ptrdiff_t(entry(n)), b.end());
         putLittleEndian(shorter, 12, uint32_t(n - 1));
         swap(shorter, 1000);
         b = shorter;
       },
       none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes damaged = side;
    c.patch(damaged);
    test::writeFile(mpeg_ + ".morbindex", damaged);
    FrameIndex index(mpeg_.c_str());
    ASSERT_EQ(ReadIndexSideFile(&index, mpeg_.c_str()), 0);
    c.afterOpening(damaged);
    test::writeFile(mpeg_ + ".morbindex", damaged);
    const int frames = index.frameCount;
    int wrong = 0;
    for (int f = 0; f < frames; ++f) {
      const bool known = f < 256 || f == frames / 2 || f == frames - 1;
      const uint32_t expected = c.served || known ? uint32_t(f) * kFrame : 0;
      wrong += index.frameOffset(f) != expected;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(index.isComplete());
    if (!c.served) {
      const SeekStart start = byteOffsetForSample(index, 1152 * 1000, {1152, 3, false, 32});
      EXPECT_EQ(start.byteOffset, 0u);
    }
    EXPECT_EQ(test::readFile(mpeg_ + ".morbindex"), side);
  }
}

// The checksum is CRC-32: the standard's check value, and a bytewise reference over lengths
// that end inside an eight-byte step.
TEST(IndexSideFile, TheChecksumIsCrc32) {
  test::TempDir dir;
  const std::string check = dir.file("check");
  test::writeFile(check, Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  FileReader reader(check.c_str(), {.bufferSize = 8192, .bufferCount = 1});
  EXPECT_EQ(sideFileChecksum(&reader, 0), 0xCBF43926u);

  Bytes noise(70001);
  uint32_t state = 12345;
  for (uint8_t& b : noise) b = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
  const std::string name = dir.file("noise");
  test::writeFile(name, noise);
  FileReader noisy(name.c_str(), {.bufferSize = 8192, .bufferCount = 1});
  for (uint32_t offset : {0u, 3u, 69000u}) {
    uint32_t crc = 0xFFFFFFFFu;
    const size_t end = std::min<size_t>(noise.size(), offset + size_t(kSideFileChecksumSpan));
    for (size_t i = offset; i < end; ++i) {
      crc ^= noise[i];
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    EXPECT_EQ(sideFileChecksum(&noisy, offset), ~crc) << offset;
  }
}

// Another file of the same size and time stamp (here: other bytes in every frame) does not
// take the side file of the first one.
TEST_F(SideFile, AnotherFileOfTheSameSizeAndTimeIsRejected) {
  const Bytes side = writeSideFile();
  const std::string other = dir_->file("other.mp3");
  test::writeFile(other, taggedFile(kThreshold, 0x5A));
  setModified(other, 1700000000);
  test::writeFile(other + ".morbindex", side);
  FrameIndex index(other.c_str());
  EXPECT_EQ(ReadIndexSideFile(&index, other.c_str()), -1);
  std::filesystem::remove(other);
  std::filesystem::remove(other + ".morbindex");
}

// A side file that does not fit is scanned over and replaced; a file grown by one byte fails
// the size test whatever its time stamp.
TEST_F(SideFile, ARejectedSideFileIsRescannedAndReplaced) {
  const Bytes side = writeSideFile();
  const int n = count();
  Bytes damaged = side;
  putLittleEndian(damaged, kHeader + 4 * size_t(n), 100000);  // delay
  test::writeFile(mpeg_ + ".morbindex", damaged);
  FileReader reader(mpeg_.c_str(), {.bufferSize = 65536, .bufferCount = 4});
  FrameIndex* index = indexCache().acquire(mpeg_.c_str(), &reader);
  EXPECT_FALSE(index->fromSideFile);
  EXPECT_EQ(index->frameCount, n);
  EXPECT_EQ(index->encoderDelay, 2258);
  indexCache().release(index);
  EXPECT_EQ(test::readFile(mpeg_ + ".morbindex"), side);

  {
    std::FILE* f = std::fopen(mpeg_.c_str(), "ab");
    std::fputc(0, f);
    std::fclose(f);
  }
  setModified(mpeg_, 1700000000);
  EXPECT_EQ(readBack(side), -1);
  FrameIndex* grown = indexCache().acquire(mpeg_.c_str(), nullptr);
  EXPECT_FALSE(grown->fromSideFile);
  EXPECT_EQ(getLittleEndian(test::readFile(mpeg_ + ".morbindex"), 8), uint32_t(kThreshold + 1));
  indexCache().release(grown);
  FrameIndex* again = indexCache().acquire(mpeg_.c_str(), nullptr);
  EXPECT_TRUE(again->fromSideFile);
  indexCache().release(again);
  ASSERT_EQ(::truncate(mpeg_.c_str(), kThreshold), 0);
  setModified(mpeg_, 1700000000);
}

// A writer that never reached its end, or found no frame, leaves nothing behind: not a side
// file with its count at 0, not its temporary file.
TEST_F(SideFile, AnUnfinishedWriterLeavesNothing) {
  std::filesystem::remove(mpeg_ + ".morbindex");
  const std::vector<std::string> before = namesIn(dir_->file(""));
  {
    IndexSideFileWriter writer(mpeg_.c_str());
    ASSERT_TRUE(writer.isOpen());
    for (uint32_t i = 0; i < 5000; ++i) writer.append(i * kFrame);
    EXPECT_NE(namesIn(dir_->file("")), before);  // the temporary file, while writing
  }
  EXPECT_EQ(namesIn(dir_->file("")), before);
  {
    IndexSideFileWriter writer(mpeg_.c_str());
    ASSERT_TRUE(writer.isOpen());
    EXPECT_FALSE(writer.finish(0, 0, 0, 0, 0));
  }
  EXPECT_EQ(namesIn(dir_->file("")), before);
}

// A symbolic link planted at the side file's name is replaced by the side file itself; what
// it points to is not touched. A FIFO there is neither waited on nor replaced.
TEST_F(SideFile, WritingNeverGoesThroughALinkAndAFifoIsNotWaitedOn) {
  std::filesystem::remove(mpeg_ + ".morbindex");
  const std::string victim = dir_->file("precious.txt");
  const Bytes precious = {'k', 'e', 'e', 'p'};
  test::writeFile(victim, precious);
  ASSERT_EQ(::symlink(victim.c_str(), (mpeg_ + ".morbindex").c_str()), 0);
  FileReader reader(mpeg_.c_str(), {.bufferSize = 65536, .bufferCount = 4});
  FrameIndex* index = indexCache().acquire(mpeg_.c_str(), &reader);
  EXPECT_EQ(index->frameCount, count());
  indexCache().release(index);
  EXPECT_EQ(test::readFile(victim), precious);
  struct stat info {};
  ASSERT_EQ(::lstat((mpeg_ + ".morbindex").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  FrameIndex loaded(mpeg_.c_str());
  EXPECT_EQ(ReadIndexSideFile(&loaded, mpeg_.c_str()), 0);

  std::filesystem::remove(mpeg_ + ".morbindex");
  const std::string fifo = mpeg_ + ".morbindex";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  FrameIndex* scanned = nullptr;
  EXPECT_TRUE(test::returnsWithinASecond(
      fifo, [&] { scanned = indexCache().acquire(mpeg_.c_str(), nullptr); }));
  ASSERT_NE(scanned, nullptr);
  EXPECT_FALSE(scanned->fromSideFile);
  EXPECT_EQ(scanned->frameCount, count());
  indexCache().release(scanned);
  ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  std::filesystem::remove(fifo);
}

// A side file that cannot be written whole (here the file-size limit stands in for a full
// disk) leaves no partial file behind; the index stays in memory and complete.
TEST_F(SideFile, AFailedWriteLeavesNoPartialFile) {
  std::filesystem::remove(mpeg_ + ".morbindex");
  const std::vector<std::string> before = namesIn(dir_->file(""));
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const struct rlimit saved = limit;
  limit.rlim_cur = 16384;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  FrameIndex* index = nullptr;
  {
    test::DiskCounterLog log;
    FileReader reader(mpeg_.c_str(), {.bufferSize = 65536, .bufferCount = 4});
    index = indexCache().acquire(mpeg_.c_str(), &reader);
    EXPECT_FALSE(test::DiskCounterLog::written.empty());
  }
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(index->frameCount, count());
  EXPECT_TRUE(index->isComplete());
  EXPECT_EQ(index->frameOffset(count() - 1), uint32_t(count() - 1) * kFrame);
  indexCache().release(index);
  EXPECT_EQ(namesIn(dir_->file("")), before);
}

TEST(IndexSideFile, OnlyFilesOf12MiBAndMore) {
  test::TempDir dir;
  for (int64_t size : {kThreshold - 1, kThreshold}) {
    SCOPED_TRACE(size);
    const std::string name = dir.file("edge" + std::to_string(size) + ".mp3");
    test::writeFile(name, framesOfSize(size));
    FileReader reader(name.c_str(), {.bufferSize = 65536, .bufferCount = 4});
    FrameIndex* index = indexCache().acquire(name.c_str(), &reader);
    const bool side = size >= kThreshold;
    EXPECT_EQ(std::filesystem::exists(name + ".morbindex"), side);
    EXPECT_EQ(index->offsetsHeld(), framesIn(size));
    EXPECT_EQ(index->frameCount, framesIn(size));
    EXPECT_TRUE(index->isComplete());
    EXPECT_EQ(index->frameOffset(framesIn(size) - 1), uint32_t(framesIn(size) - 1) * kFrame);
    indexCache().release(index);
  }
}

// The side file holds no encoding kind and no declared frame count: an index loaded from it
// reads them again from the tag frame, with the caller's reader or without one.
TEST(IndexSideFile, TheEncodingKindOutlivesTheFirstOpening) {
  test::TempDir dir;
  const std::string name = dir.file("vbr.mp3");
  Bytes file;
  test::appendTagFrame(file, test::kMpeg1Layer3Stereo, {.frames = 12345, .vbrMethod = 4});
  const Bytes rest = framesOfSize(kThreshold);
  file.insert(file.end(), rest.begin(), rest.end());
  test::writeFile(name, file);
  int opening = 0;
  for (bool withReader : {true, true, false}) {
    SCOPED_TRACE(withReader ? "with a reader" : "without one");
    FileReader reader(name.c_str(), {.bufferSize = 65536, .bufferCount = 4});
    FrameIndex* index = indexCache().acquire(name.c_str(), withReader ? &reader : nullptr);
    EXPECT_EQ(index->fromSideFile, opening++ > 0);
    EXPECT_EQ(index->encodingKind, 0);
    EXPECT_EQ(index->declaredFrameCount, 12346);
    EXPECT_EQ(index->encoderDelay, 2258);
    indexCache().release(index);
  }
}

// The host's peak-file naming decides where the side file goes; when it names a place that
// cannot be written, or a folder, the index stays in memory and complete.
struct PeakNaming {
  static inline std::string target;
  static inline int writes = 0;
  static inline int reads = 0;
  static void name(const char* file, char* text, int size, bool forWrite, const char* ext) {
    (forWrite ? writes : reads)++;
    std::string out = target.empty() ? std::string(file) + ext : target;
    std::snprintf(text, size_t(size), "%s", out.c_str());
  }
  explicit PeakNaming(std::string where) {
    target = std::move(where);
    writes = reads = 0;
  }
  test::ScopedHostOverride host{&HostApi::getPeakFileNameEx2, &PeakNaming::name};
};

TEST(IndexSideFile, NamesAndUnwritablePlaces) {
  EXPECT_EQ(sideFileName("/audio/a.mp3", true), "/audio/a.mp3.morbindex");
  EXPECT_EQ(sideFileName("/audio/a.mp3", false), "/audio/a.mp3.morbindex");
  EXPECT_EQ(sideFileName(std::string(2015, 'a').c_str(), false),
            std::string(2015, 'a') + ".morbindex");
  EXPECT_EQ(sideFileName(std::string(2016, 'a').c_str(), false), "");

  test::TempDir dir;
  const std::string name = dir.file("hosted.mp3");
  test::writeFile(name, framesOfSize(kThreshold));
  std::filesystem::create_directory(dir.file("taken.idx"));
  const int n = framesIn(kThreshold);
  struct Case {
    const char* label;
    std::string target;
    bool sideFile;
  };
  const Case cases[] = {
      {"host folder", dir.file("peaks.idx"), true},
      {"missing folder", dir.file("none/peaks.idx"), false},
      {"a folder of that name", dir.file("taken.idx"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PeakNaming naming(c.target);
    FileReader reader(name.c_str(), {.bufferSize = 65536, .bufferCount = 4});
    FrameIndex* index = indexCache().acquire(name.c_str(), &reader);
    EXPECT_EQ(index->frameCount, n);
    EXPECT_TRUE(index->isComplete());
    EXPECT_EQ(index->frameOffset(n - 1), uint32_t(n - 1) * kFrame);
    EXPECT_GE(PeakNaming::writes, 1);
    EXPECT_GE(PeakNaming::reads, 1);
    indexCache().release(index);
    FrameIndex loaded(name.c_str());
    EXPECT_EQ(ReadIndexSideFile(&loaded, name.c_str()) == 0, c.sideFile);
  }
  EXPECT_FALSE(std::filesystem::exists(name + ".morbindex"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken.idx")));
  EXPECT_EQ(namesIn(dir.file("")),
            (std::vector<std::string>{"hosted.mp3", "peaks.idx", "taken.idx"}));
}

}  // namespace
}  // namespace morbex
