#include "fileio/index_side_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fileio/frame_index_cache.h"
#include "fileio_fixture.h"
#include "platform/file_status.h"

namespace morbex {
namespace {

using test::Bytes;
using test::indexCache;

constexpr int64_t kThreshold = 12582912;

// Frames of 417 bytes from offset 0 up to exactly size bytes (the tail is a truncated frame).
Bytes framesOfSize(int64_t size) {
  Bytes file;
  file.reserve(size_t(size) + 417);
  while (int64_t(file.size()) + 417 <= size) test::appendFrame(file, test::kMpeg1Layer3Stereo);
  file.resize(size_t(size), 0);
  return file;
}

int framesIn(int64_t size) { return int(size / 417); }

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

// One 12 MiB file and its side file, written by a first opening, shared by the tests.
class SideFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    mpeg_ = dir_->file("long.mp3");
    Bytes file;
    test::appendTagFrame(file, test::kMpeg1Layer3Stereo, {.delay = 576, .padding = 1200});
    Bytes rest = framesOfSize(kThreshold - 417);
    file.insert(file.end(), rest.begin(), rest.end());
    test::writeFile(mpeg_, file);
    setModified(mpeg_, 1700000000);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Indexes the file (writing the side file) and returns the side file's bytes.
  Bytes writeSideFile() {
    std::filesystem::remove(mpeg_ + ".morbindex");
    FileReader reader(mpeg_.c_str(), 0, 65536, 4);
    FrameIndex* index = indexCache().acquire(mpeg_.c_str(), &reader);
    EXPECT_NE(index->sideFileReader, nullptr);
    indexCache().release(index);
    return test::readFile(mpeg_ + ".morbindex");
  }
  int readBack(const Bytes& side) {
    test::writeFile(mpeg_ + ".morbindex", side);
    FrameIndex index(mpeg_.c_str());
    return ReadIndexSideFile(&index, mpeg_.c_str());
  }
  static inline test::TempDir* dir_ = nullptr;
  static inline std::string mpeg_;
};

TEST_F(SideFile, LayoutAndServedOffsets) {
  const Bytes side = writeSideFile();
  const int n = 1 + framesIn(kThreshold - 417);
  ASSERT_EQ(side.size(), size_t(24 + 4 * n));
  EXPECT_EQ(0, std::memcmp(side.data(), "MIDX", 4));
  EXPECT_EQ(getLittleEndian(side, 4), 1700000000u);
  EXPECT_EQ(getLittleEndian(side, 8), uint32_t(kThreshold));
  EXPECT_EQ(getLittleEndian(side, 12), uint32_t(n));
  EXPECT_EQ(getLittleEndian(side, 16), 0u);
  EXPECT_EQ(getLittleEndian(side, 16 + 4 * 777), 777u * 417u);
  EXPECT_EQ(int32_t(getLittleEndian(side, 16 + 4 * size_t(n))), 2258);
  EXPECT_EQ(int32_t(getLittleEndian(side, 20 + 4 * size_t(n))), 670);

  // A later opening reads the side file instead of the audio: damage the audio in place
  // (same size and time) and the index still has the frames of the side file.
  int fd = ::open(mpeg_.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  Bytes zeros(417 * 20, 0);
  ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 0), ssize_t(zeros.size()));
  ::close(fd);
  setModified(mpeg_, 1700000000);
  FrameIndex* index = indexCache().acquire(mpeg_.c_str(), nullptr);
  ASSERT_NE(index->sideFileReader, nullptr);
  EXPECT_TRUE(index->isComplete());
  EXPECT_EQ(index->offsetsHeld(), 0);
  EXPECT_EQ(index->frameCount, n);
  EXPECT_EQ(index->encoderDelay, 2258);
  EXPECT_EQ(index->encoderPadding, 670);
  EXPECT_EQ(index->frameOffset(n - 1), uint32_t(n - 1) * 417u);
  const SeekStart start = byteOffsetForSample(*index, 1152 * 1000, {1152, 3, false, 32});
  EXPECT_EQ(start.byteOffset, 990u * 417u);
  EXPECT_EQ(start.skip, 11520);
  EXPECT_EQ(index->frameOffset(n), 0u);
  indexCache().release(index);
  // Restore the frames for the other tests.
  Bytes file;
  test::appendTagFrame(file, test::kMpeg1Layer3Stereo, {.delay = 576, .padding = 1200});
  test::appendFrames(file, test::kMpeg1Layer3Stereo, 19);
  fd = ::open(mpeg_.c_str(), O_WRONLY);
  ASSERT_EQ(::pwrite(fd, file.data(), file.size(), 0), ssize_t(file.size()));
  ::close(fd);
  setModified(mpeg_, 1700000000);
}

// A time stamp off by up to 4 s, or by an hour give or take 4 s, still counts as unchanged.
TEST_F(SideFile, TimeStampRule) {
  const Bytes side = writeSideFile();
  struct Case { int delta; int result; };
  const Case cases[] = {{0, 0},     {4, 0},     {-4, 0},     {5, -1},     {10, -1},
                        {3600, 0},  {3603, 0},  {3596, 0},   {-3600, 0},  {-3604, 0},
                        {3605, -1}, {3595, -1}, {-3605, -1}, {7200, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    Bytes patched = side;
    putLittleEndian(patched, 4, uint32_t(1700000000 + c.delta));
    EXPECT_EQ(readBack(patched), c.result);
  }
}

TEST_F(SideFile, DamagedSideFilesAreRejected) {
  const Bytes side = writeSideFile();
  EXPECT_EQ(readBack(side), 0);
  Bytes shorter(side.begin(), side.end() - 1);
  EXPECT_EQ(readBack(shorter), -1);
  Bytes longer = side;
  longer.push_back(0);
  EXPECT_EQ(readBack(longer), 0);
  Bytes noCount = side;
  putLittleEndian(noCount, 12, 0);
  EXPECT_EQ(readBack(noCount), -1);
  Bytes badMagic = side;
  badMagic[0] = 'X';
  EXPECT_EQ(readBack(badMagic), -1);
  Bytes hugeCount = side;
  putLittleEndian(hugeCount, 12, 0xFFFFFFFFu);
  EXPECT_EQ(readBack(hugeCount), -1);
  EXPECT_EQ(readBack(Bytes(side.begin(), side.begin() + 10)), -1);
  std::filesystem::remove(mpeg_ + ".morbindex");
  FrameIndex index(mpeg_.c_str());
  EXPECT_EQ(ReadIndexSideFile(&index, mpeg_.c_str()), 1);
  EXPECT_EQ(ReadIndexSideFile(&index, dir_->file("absent.mp3").c_str()), 1);

  // A file grown by one byte fails the size test whatever its time stamp; the next opening
  // scans again and writes a new side file.
  test::writeFile(mpeg_ + ".morbindex", side);
  {
    std::FILE* f = std::fopen(mpeg_.c_str(), "ab");
    std::fputc(0, f);
    std::fclose(f);
  }
  setModified(mpeg_, 1700000000);
  EXPECT_EQ(readBack(side), -1);
  FrameIndex* index2 = indexCache().acquire(mpeg_.c_str(), nullptr);
  EXPECT_NE(index2->sideFileReader, nullptr);
  EXPECT_EQ(getLittleEndian(test::readFile(mpeg_ + ".morbindex"), 8), uint32_t(kThreshold + 1));
  indexCache().release(index2);
  ASSERT_EQ(::truncate(mpeg_.c_str(), kThreshold), 0);
  setModified(mpeg_, 1700000000);
}

// A writer that never reached its end leaves the count at 0: rejected.
TEST_F(SideFile, InterruptedWriterLeavesARejectedFile) {
  {
    IndexSideFileWriter writer(mpeg_.c_str());
    ASSERT_TRUE(writer.isOpen());
    for (uint32_t i = 0; i < 5000; ++i) writer.append(i * 417);
  }
  Bytes side = test::readFile(mpeg_ + ".morbindex");
  EXPECT_EQ(getLittleEndian(side, 12), 0u);
  FrameIndex index(mpeg_.c_str());
  EXPECT_EQ(ReadIndexSideFile(&index, mpeg_.c_str()), -1);
  EXPECT_EQ(index.sideFileReader, nullptr);
}

TEST(IndexSideFile, OnlyFilesOf12MiBAndMore) {
  test::TempDir dir;
  for (int64_t size : {kThreshold - 1, kThreshold}) {
    SCOPED_TRACE(size);
    const std::string name = dir.file("edge" + std::to_string(size) + ".mp3");
    test::writeFile(name, framesOfSize(size));
    FileReader reader(name.c_str(), 0, 65536, 4);
    FrameIndex* index = indexCache().acquire(name.c_str(), &reader);
    const bool side = size >= kThreshold;
    EXPECT_EQ(std::filesystem::exists(name + ".morbindex"), side);
    EXPECT_EQ(index->sideFileReader != nullptr, side);
    EXPECT_EQ(index->offsetsHeld(), side ? 0 : framesIn(size));
    EXPECT_EQ(index->frameCount, framesIn(size));
    EXPECT_TRUE(index->isComplete());
    EXPECT_EQ(index->frameOffset(framesIn(size) - 1), uint32_t(framesIn(size) - 1) * 417u);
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
  for (bool withReader : {true, true, false}) {
    SCOPED_TRACE(withReader ? "with a reader" : "without one");
    FileReader reader(name.c_str(), 0, 65536, 4);
    FrameIndex* index = indexCache().acquire(name.c_str(), withReader ? &reader : nullptr);
    EXPECT_NE(index->sideFileReader, nullptr);
    EXPECT_EQ(index->encodingKind, 0);
    EXPECT_EQ(index->declaredFrameCount, 12346);
    EXPECT_EQ(index->encoderDelay, 2258);
    indexCache().release(index);
  }
}

// The host's peak-file naming decides where the side file goes; when it names a place that
// cannot be written, or a file whose writes fail, the index stays in memory and complete.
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
    hostApi().getPeakFileNameEx2 = &PeakNaming::name;
  }
  ~PeakNaming() { hostApi().getPeakFileNameEx2 = nullptr; }
};

TEST(IndexSideFile, NamesAndUnwritablePlaces) {
  EXPECT_EQ(sideFileName("/audio/a.mp3", true), "/audio/a.mp3.morbindex");
  EXPECT_EQ(sideFileName("/audio/a.mp3", false), "/audio/a.mp3.morbindex");
  EXPECT_EQ(sideFileName(std::string(2015, 'a').c_str(), false), std::string(2015, 'a') + ".morbindex");
  EXPECT_EQ(sideFileName(std::string(2016, 'a').c_str(), false), "");

  test::TempDir dir;
  const std::string name = dir.file("hosted.mp3");
  test::writeFile(name, framesOfSize(kThreshold));
  const int n = framesIn(kThreshold);
  struct Case { const char* label; std::string target; bool sideFile; };
  const Case cases[] = {
      {"host folder", dir.file("peaks.idx"), true},
      {"missing folder", dir.file("none/peaks.idx"), false},
      {"writes fail", "/dev/full", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PeakNaming naming(c.target);
    test::DiskCounterLog log;
    FileReader reader(name.c_str(), 0, 65536, 4);
    FrameIndex* index = indexCache().acquire(name.c_str(), &reader);
    EXPECT_EQ(index->sideFileReader != nullptr, c.sideFile);
    EXPECT_EQ(index->frameCount, n);
    EXPECT_TRUE(index->isComplete());
    EXPECT_EQ(index->frameOffset(n - 1), uint32_t(n - 1) * 417u);
    EXPECT_GE(PeakNaming::writes, 1);
    EXPECT_GE(PeakNaming::reads, 1);
    indexCache().release(index);
  }
  EXPECT_FALSE(std::filesystem::exists(name + ".morbindex"));
}

}  // namespace
}  // namespace morbex
