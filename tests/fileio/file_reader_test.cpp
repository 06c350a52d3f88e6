#include "fileio/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "fileio_fixture.h"
#include "platform/file_status.h"
#include "platform/io_ring.h"

namespace morbex {
namespace {

using test::Bytes;

bool ioRingAvailable() {
  IoRing ring;
  return ring.init(1);
}

// Restores io_uring when a test turned it off.
struct RingSwitch {
  explicit RingSwitch(bool disable) { IoRing::setIoRingDisabled(disable); }
  ~RingSwitch() { IoRing::setIoRingDisabled(false); }
};

struct ReaderMode {
  const char* name;
  int asyncMode;
  int bufferSize;
  int bufferCount;
  int64_t mapMinSize;
  int64_t mapMaxSize;
  bool disableRing;
  FileReader::Strategy expected;  // with io_uring available
  bool direct;                    // past the page cache, where the file system allows it
};

constexpr int64_t kLarge = int64_t(1) << 40;

void dropFromPageCache(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

const ReaderMode kModes[] = {
    {"heap block", 0, 8192, 1, kLarge, kLarge, false, FileReader::Strategy::kHeapBlock, false},
    {"mapped", 0, 8192, 1, 0, kLarge, false, FileReader::Strategy::kMapped, false},
    {"sync 4x64k", 0, 65536, 4, 0, 0, false, FileReader::Strategy::kSyncBuffered, false},
    {"sync 512 rounded", 0, 512, 1, 0, 0, false, FileReader::Strategy::kSyncBuffered, false},
    {"sync 3x8k", 0, 8192, 3, 0, 0, false, FileReader::Strategy::kSyncBuffered, false},
    {"direct 2x32k", -1, 32768, 2, 0, 0, false, FileReader::Strategy::kSyncBuffered, true},
    {"direct 1x8k", -1, 8192, 1, 0, 0, false, FileReader::Strategy::kSyncBuffered, true},
    {"direct with a map limit", -1, 8192, 2, 0, 1000, false, FileReader::Strategy::kSyncBuffered,
     false},
    {"unbuffered", 0, 8192, 0, 0, 0, false, FileReader::Strategy::kSyncUnbuffered, false},
    {"async direct 2x8k", 1, 8192, 2, 0, 0, false, FileReader::Strategy::kAsync, true},
    {"async direct 4x32k", 1, 32768, 4, 0, 0, false, FileReader::Strategy::kAsync, true},
    {"async cached 3x16k", 2, 16384, 3, 0, 0, false, FileReader::Strategy::kAsync, false},
    {"async cached 1x8k", 5, 8192, 1, 0, 0, false, FileReader::Strategy::kAsync, false},
    {"async direct fallback", 1, 8192, 2, 0, 0, true, FileReader::Strategy::kSyncBuffered, true},
    {"async cached fallback", 2, 32768, 4, 0, 0, true, FileReader::Strategy::kSyncBuffered, false},
};

FileReader::Options optionsOf(const ReaderMode& mode) {
  return {.asyncMode = mode.asyncMode,
          .bufferSize = mode.bufferSize,
          .bufferCount = mode.bufferCount,
          .mapMinSize = mode.mapMinSize,
          .mapMaxSize = mode.mapMaxSize};
}

// A mix of sequential reads, seeks inside and outside what is buffered, backward jumps and
// reads at and across the end, each checked against the content.
void readEverywhere(FileReader& reader, const Bytes& content) {
  const int64_t size = static_cast<int64_t>(content.size());
  std::mt19937 random(42);
  Bytes got(200000);
  for (int step = 0; step < 400; ++step) {
    int64_t at = reader.position();
    switch (random() % 6) {
      case 0:
        at = random() % size;
        break;  // anywhere
      case 1:
        at = std::max<int64_t>(0, at - int64_t(random() % 20000));
        break;  // back a bit
      case 2:
        at = std::min<int64_t>(size, at + int64_t(random() % 70000));
        break;
      case 3:
        at = size - int64_t(random() % 300);
        break;  // near the end
      default:
        break;  // continue
    }
    ASSERT_TRUE(reader.setPosition(at));
    ASSERT_EQ(reader.position(), at);
    int64_t count = int64_t(random() % (random() % 4 == 0 ? 200000 : 9000)) + 1;
    int64_t expectedCount = std::min(count, size - at);
    int64_t n = reader.read(got.data(), count);
    ASSERT_EQ(n, expectedCount) << "at " << at << " count " << count;
    ASSERT_EQ(0, std::memcmp(got.data(), content.data() + at, static_cast<size_t>(n)))
        << "at " << at;
    ASSERT_EQ(reader.position(), at + n);
  }
  // Whole file in one go, then at and past the end.
  ASSERT_TRUE(reader.setPosition(0));
  Bytes all(content.size() + 100);
  EXPECT_EQ(reader.read(all.data(), int64_t(all.size())), size);
  EXPECT_TRUE(std::equal(content.begin(), content.end(), all.begin()));
  EXPECT_EQ(reader.read(all.data(), 10), 0);
  EXPECT_TRUE(reader.setPosition(size + 500));
  EXPECT_EQ(reader.position(), size);
  EXPECT_EQ(reader.read(all.data(), 10), 0);
  EXPECT_FALSE(reader.setPosition(-1));
}

TEST(FileReader, EveryStrategyReturnsTheSameBytes) {
  test::TempDir dir;
  const std::string name = dir.file("large.bin");
  const Bytes content = test::randomBytes(3 * 1024 * 1024 + 1234, 7);
  test::writeFile(name, content);
  const int64_t size = static_cast<int64_t>(content.size());
  const bool ring = ioRingAvailable();
  const int probe = ::open(name.c_str(), O_RDONLY | O_DIRECT);
  const bool directAllowed = probe >= 0;
  if (probe >= 0) ::close(probe);

  for (const ReaderMode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    RingSwitch ringSwitch(mode.disableRing);
    // Out of the page cache, reads in flight take their time and finish in any order.
    dropFromPageCache(name);
    FileReader reader(name.c_str(), optionsOf(mode));
    ASSERT_TRUE(reader.isOpen());
    FileReader::Strategy expected = mode.expected;
    if (expected == FileReader::Strategy::kAsync && !ring) {
      expected = FileReader::Strategy::kSyncBuffered;
    }
    EXPECT_EQ(reader.strategy(), expected);
    EXPECT_EQ(reader.bypassesPageCache(), mode.direct && directAllowed);
    EXPECT_EQ(reader.size(), size);
    EXPECT_EQ(reader.bufferSize() % 8192, 0);

    readEverywhere(reader, content);
  }
}

// On a loaded machine a read may finish between two looks at the ring, so that the reader
// finds nothing left in flight where it meant to wait: it must look again, not stop short.
TEST(FileReader, ReadsThatFinishBetweenTwoLooksAreNotLost) {
  if (!ioRingAvailable()) GTEST_SKIP() << "io_uring is not available";
  struct LateCompletions {
    LateCompletions() { IoRing::setLateCompletions(true); }
    ~LateCompletions() { IoRing::setLateCompletions(false); }
  } late;
  test::TempDir dir;
  for (size_t size : {size_t(9504), size_t(700 * 1024 + 77)}) {
    const std::string name = dir.file("late" + std::to_string(size) + ".bin");
    const Bytes content = test::randomBytes(size, 11);
    test::writeFile(name, content);
    for (int asyncMode : {1, 2}) {
      SCOPED_TRACE("size " + std::to_string(size) + " mode " + std::to_string(asyncMode));
      FileReader reader(name.c_str(),
                        {.asyncMode = asyncMode, .bufferSize = 8192, .bufferCount = 2});
      ASSERT_EQ(reader.strategy(), FileReader::Strategy::kAsync);
      readEverywhere(reader, content);
    }
  }
}

TEST(FileReader, SmallAndEmptyFilesAndMissingOnes) {
  test::TempDir dir;
  const std::string empty = dir.file("empty.bin");
  test::writeFile(empty, {});
  const std::string tiny = dir.file("tiny.bin");
  test::writeFile(tiny, {1, 2, 3, 4, 5});
  for (const ReaderMode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    RingSwitch ringSwitch(mode.disableRing);
    FileReader none((dir.file("missing.bin")).c_str(), {.asyncMode = mode.asyncMode,
                                                        .bufferSize = mode.bufferSize,
                                                        .bufferCount = mode.bufferCount,
                                                        .mapMinSize = mode.mapMinSize,
                                                        .mapMaxSize = mode.mapMaxSize});
    EXPECT_FALSE(none.isOpen());
    uint8_t out[16];
    EXPECT_EQ(none.read(out, 16), 0);
    EXPECT_FALSE(none.setPosition(0));

    FileReader zero(empty.c_str(), {.asyncMode = mode.asyncMode,
                                    .bufferSize = mode.bufferSize,
                                    .bufferCount = mode.bufferCount,
                                    .mapMinSize = mode.mapMinSize,
                                    .mapMaxSize = mode.mapMaxSize});
    ASSERT_TRUE(zero.isOpen());
    EXPECT_EQ(zero.size(), 0);
    EXPECT_EQ(zero.read(out, 16), 0);

    FileReader five(tiny.c_str(), {.asyncMode = mode.asyncMode,
                                   .bufferSize = mode.bufferSize,
                                   .bufferCount = mode.bufferCount,
                                   .mapMinSize = mode.mapMinSize,
                                   .mapMaxSize = mode.mapMaxSize});
    ASSERT_TRUE(five.setPosition(3));
    EXPECT_EQ(five.read(out, 16), 2);  // crossing the end: only what is there
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(five.read(out, 16), 0);
  }
}

// Overwrites the file's bytes behind the reader's back: what the reader still returns old
// came from its buffer, so the boundary between old and new bytes shows the refill size.
void overwrite(const std::string& name, uint8_t value, size_t size) {
  int fd = ::open(name.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  Bytes bytes(size, value);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

int64_t firstByteEqualTo(FileReader& reader, uint8_t value, int64_t limit) {
  Bytes got(static_cast<size_t>(limit));
  int64_t start = reader.position();
  int64_t n = reader.read(got.data(), limit);
  for (int64_t i = 0; i < n; ++i) {
    if (got[size_t(i)] == value) return start + i;
  }
  return -1;
}

TEST(FileReader, SeekInsideTheBufferReadsNothingNew) {
  test::TempDir dir;
  const std::string name = dir.file("seek.bin");
  test::writeFile(name, Bytes(1 << 20, 0xAA));
  FileReader reader(name.c_str(),
                    {.bufferSize = 8192, .bufferCount = 1});  // one buffer: no staggering (k = 1)
  uint8_t byte = 0;
  ASSERT_EQ(reader.read(&byte, 1), 1);
  overwrite(name, 0xBB, 1 << 20);
  // Inside [0, 8192]: served from the buffer.
  for (int64_t at : {int64_t(4000), int64_t(0), int64_t(8191)}) {
    ASSERT_TRUE(reader.setPosition(at));
    ASSERT_EQ(reader.read(&byte, 1), 1);
    EXPECT_EQ(byte, 0xAA) << at;
  }
  // The next refill and a seek outside see the new bytes.
  ASSERT_EQ(reader.read(&byte, 1), 1);
  EXPECT_EQ(byte, 0xBB);
  ASSERT_TRUE(reader.setPosition(100000));
  ASSERT_EQ(reader.read(&byte, 1), 1);
  EXPECT_EQ(byte, 0xBB);
}

// The first refill after the open and after every seek outside the buffer is shortened by a
// process-wide counter, so four successive first refills of a 4 x 64 KiB buffer take all four
// sizes 256, 128, 64 and 32 KiB.
TEST(FileReader, FirstRefillsAreStaggered) {
  test::TempDir dir;
  const std::string name = dir.file("stagger.bin");
  const size_t size = 4 << 20;
  test::writeFile(name, Bytes(size, 0));
  FileReader reader(name.c_str(), {.bufferSize = 65536, .bufferCount = 4});
  std::set<int64_t> lengths;
  for (int round = 0; round < 4; ++round) {
    const int64_t start = int64_t(round) * (1 << 20);  // always outside the last buffer
    const uint8_t old = uint8_t(2 * round + 1);
    overwrite(name, old, size);
    ASSERT_TRUE(reader.setPosition(start));
    uint8_t byte = 0;
    ASSERT_EQ(reader.read(&byte, 1), 1);
    EXPECT_EQ(byte, old);
    overwrite(name, uint8_t(old + 1), size);
    int64_t boundary = firstByteEqualTo(reader, uint8_t(old + 1), 300000);
    ASSERT_GT(boundary, start);
    lengths.insert(boundary - start);
  }
  EXPECT_EQ(lengths, (std::set<int64_t>{32768, 65536, 131072, 262144}));
}

// Without the cache in the way, unaligned seeks in mode -1 still return the right bytes; the
// leading bytes of the aligned transfer are skipped.
TEST(FileReader, DirectModeAlignsEveryTransfer) {
  test::TempDir dir;
  const std::string name = dir.file("direct.bin");
  const Bytes content = test::randomBytes(100000, 3);
  test::writeFile(name, content);
  FileReader reader(name.c_str(), {.asyncMode = -1, .bufferSize = 8192, .bufferCount = 2});
  for (int64_t at :
       {int64_t(1), int64_t(8191), int64_t(8193), int64_t(16383), int64_t(99999), int64_t(40000)}) {
    uint8_t got[300];
    ASSERT_TRUE(reader.setPosition(at));
    int64_t n = reader.read(got, sizeof got);
    ASSERT_EQ(n, std::min<int64_t>(300, int64_t(content.size()) - at));
    EXPECT_EQ(0, std::memcmp(got, content.data() + at, size_t(n))) << at;
  }
}

// Another descriptor that has the file open for writing makes the size be asked again; the
// file is then neither snapshotted into memory nor mapped, so the new bytes are read too.
TEST(FileReader, GrowingFileIsSeenAtItsNewSize) {
  test::TempDir dir;
  const std::string name = dir.file("growing.bin");
  test::writeFile(name, Bytes(1000, 1));
  int writer = ::open(name.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  struct Case {
    const char* name;
    int asyncMode;
    int64_t mapMin;
    int64_t mapMax;
  };
  for (const Case& c : {Case{"sync", 0, 0, 0}, Case{"whole-file limits", 0, kLarge, kLarge},
                        Case{"async", 2, 0, 0}}) {
    SCOPED_TRACE(c.name);
    FileReader reader(name.c_str(), {.asyncMode = c.asyncMode,
                                     .bufferSize = 8192,
                                     .bufferCount = 2,
                                     .mapMinSize = c.mapMin,
                                     .mapMaxSize = c.mapMax});
    ASSERT_TRUE(reader.isOpen());
    EXPECT_TRUE(reader.sizeMayChange());
    const int64_t before = reader.size();
    Bytes more(5000, 2);
    ASSERT_EQ(::write(writer, more.data(), more.size()), ssize_t(more.size()));
    EXPECT_EQ(reader.size(), before + 5000);
    ASSERT_TRUE(reader.setPosition(before + 4990));
    uint8_t got[20];
    EXPECT_EQ(reader.read(got, 20), 10);
    EXPECT_EQ(got[9], 2);
  }
  ::close(writer);
  FileReader alone(name.c_str(), {.bufferSize = 8192, .bufferCount = 1});
  EXPECT_FALSE(alone.sizeMayChange());

  // A writer that comes after the open cannot be foreseen; the size is asked all the same,
  // and a whole-file snapshot (heap block or mapping) gives way to reads of the file.
  for (const ReaderMode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    RingSwitch ringSwitch(mode.disableRing);
    test::writeFile(name, Bytes(1000, 1));
    FileReader reader(name.c_str(), optionsOf(mode));
    ASSERT_TRUE(reader.isOpen());
    EXPECT_FALSE(reader.sizeMayChange());
    uint8_t got[20];
    ASSERT_EQ(reader.read(got, 20), 20);
    int late = ::open(name.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(late, 0);
    Bytes more(100000, 3);
    ASSERT_EQ(::write(late, more.data(), more.size()), ssize_t(more.size()));
    ::close(late);
    EXPECT_EQ(reader.size(), 101000);
    EXPECT_TRUE(reader.sizeMayChange());
    ASSERT_TRUE(reader.setPosition(100990));
    EXPECT_EQ(reader.read(got, 20), 10);
    EXPECT_EQ(got[9], 3);
    ASSERT_TRUE(reader.setPosition(990));
    ASSERT_EQ(reader.read(got, 20), 20);
    EXPECT_EQ(got[9], 1);
    EXPECT_EQ(got[10], 3);
  }
}

// A file cut short after the open, read past its new end: every streaming strategy comes
// back with what is left, however its transfers are aligned (the asynchronous one used to
// reissue an aligned read that ended before the position forever). A mapping is left out:
// touching its pages past the new end is a fault of the system's own.
TEST(FileReader, ShrunkFileEndsTheReadsAtItsNewEnd) {
  test::TempDir dir;
  const std::string name = dir.file("shrinking.bin");
  for (const ReaderMode& mode : kModes) {
    if (mode.expected == FileReader::Strategy::kMapped) continue;
    SCOPED_TRACE(mode.name);
    RingSwitch ringSwitch(mode.disableRing);
    test::writeFile(name, Bytes(1 << 20, 1));
    FileReader reader(name.c_str(), optionsOf(mode));
    ASSERT_TRUE(reader.isOpen());
    uint8_t got[100];
    ASSERT_EQ(reader.read(got, 20), 20);
    test::writeFile(name, Bytes(5000, 2));
    const bool snapshot = reader.strategy() == FileReader::Strategy::kHeapBlock;
    // Far beyond what any read-ahead holds, and not on an aligned boundary of the new end.
    ASSERT_TRUE(reader.setPosition(600001));
    EXPECT_EQ(reader.read(got, 100), snapshot ? 100 : 0);
    EXPECT_EQ(reader.read(got, 100), snapshot ? 100 : 0);
    ASSERT_TRUE(reader.setPosition(4990));
    const int64_t tail = reader.read(got, 100);
    EXPECT_EQ(tail, snapshot ? 100 : 10);
    if (!snapshot && tail > 0) {
      EXPECT_EQ(got[0], 2);
    }
  }
}

// What a reader reads is stamped with the file as it was opened: a file changed after the
// opening (here its bytes rewritten in place, its time moved on) reads as another version, so
// that a description made from a snapshot is never taken for a description of the new bytes.
TEST(FileReader, TheIdentityIsTheFileAsOpened) {
  test::TempDir dir;
  const std::string name = dir.file("changing.bin");
  for (const ReaderMode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    RingSwitch ringSwitch(mode.disableRing);
    test::writeFile(name, Bytes(70000, 1));
    FileStatus before;
    ASSERT_TRUE(statUtf8(name.c_str(), &before));
    FileReader reader(name.c_str(), optionsOf(mode));
    ASSERT_TRUE(reader.isOpen());
    const int fd = ::open(name.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const Bytes other(100, 2);
    ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
    const struct timespec later[2] = {{before.modifiedSeconds + 10, 0},
                                      {before.modifiedSeconds + 10, 0}};
    ASSERT_EQ(::futimens(fd, later), 0);
    ::close(fd);
    FileStatus after;
    ASSERT_TRUE(statUtf8(name.c_str(), &after));
    ASSERT_FALSE(after.identity == before.identity);
    EXPECT_TRUE(reader.identity() == before.identity);
    EXPECT_TRUE(reader.identity().sameFileAs(after.identity));
  }
}

TEST(FileReader, NamesAreBytes) {
  test::TempDir dir;
  for (const char* leaf : {"t\xC3\xABst \xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC.mp3",  // valid UTF-8
                           "bad \xFF\xFE name.mp3"}) {                           // not UTF-8
    const std::string name = dir.file(leaf);
    test::writeFile(name, {9, 8, 7});
    FileReader reader(name.c_str(), {.bufferSize = 8192, .bufferCount = 1});
    ASSERT_TRUE(reader.isOpen()) << leaf;
    uint8_t got[3];
    EXPECT_EQ(reader.read(got, 3), 3);
    EXPECT_EQ(got[2], 7);
  }
}

}  // namespace
}  // namespace morbex
