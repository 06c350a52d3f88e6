// What the frame-index cache reads a file through: the scan of a first opening and the checks
// of a side file take large reads through the page cache, whatever reader the caller holds,
// and only of the file that reader has open.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fileio/file_reader.h"
#include "fileio/frame_index.h"
#include "fileio/frame_index_cache.h"
#include "fileio/index_side_file.h"
#include "fileio_fixture.h"

namespace morbex {
namespace {

using test::Bytes;
using test::indexCache;

// Read system calls this process has made so far; -1 when the system does not count them.
long long readCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "syscr:") return value;
  }
  return -1;
}

struct CallerReader {
  const char* what;
  int asyncMode;
  int bufferSize;
  int bufferCount;
};

// Readers a playback source may hold: past the page cache in 8 KiB blocks, asynchronous or
// not, and through it in single 8 KiB blocks.
constexpr CallerReader kCallers[] = {
    {"direct, two 8 KiB reads in flight", 1, 8192, 2},
    {"direct, synchronous 8 KiB", -1, 8192, 1},
    {"page cache, one 8 KiB buffer", 0, 8192, 1},
};

TEST(FrameIndexScanReader, FirstOpeningAndSideFileReadInLargeReadsWhateverTheCallersReader) {
  if (readCalls() < 0) GTEST_SKIP() << "the system does not count read calls";
  test::TempDir dir;
  // Above the side-file threshold: the first acquire scans and writes the side file, the second
  // takes the side file and checks it against the audio.
  const int frames = 31000;
  Bytes bytes;
  test::appendFrames(bytes, test::kMpeg1Layer3Stereo, frames);
  ASSERT_GE(int64_t(bytes.size()), kSideFileThreshold);
  // Through an 8 KiB reader the audio alone takes this many reads; in reads of 64 KiB and
  // more an eighth of them is plenty.
  const long long smallReads = static_cast<long long>(bytes.size() / 8192);

  for (const CallerReader& caller : kCallers) {
    SCOPED_TRACE(caller.what);
    const std::string name =
        dir.file(std::string("long") + std::to_string(caller.asyncMode) + ".mp3");
    test::writeFile(name, bytes);
    std::remove(sideFileName(name.c_str(), false).c_str());
    FileReader reader(name.c_str(), {.asyncMode = caller.asyncMode,
                                     .bufferSize = caller.bufferSize,
                                     .bufferCount = caller.bufferCount});
    ASSERT_TRUE(reader.isOpen());
    for (const char* pass : {"scan", "side file"}) {
      SCOPED_TRACE(pass);
      ASSERT_TRUE(reader.setPosition(12345));
      const long long before = readCalls();
      FrameIndex* index = indexCache().acquire(name.c_str(), &reader);
      const long long calls = readCalls() - before;
      ASSERT_NE(index, nullptr);
      EXPECT_EQ(index->frameCount, frames);
      EXPECT_EQ(index->frameOffset(frames - 1), uint32_t(417) * (frames - 1));
      EXPECT_EQ(index->fromSideFile, std::string(pass) == "side file");
      // The caller's reader was not read through.
      EXPECT_EQ(reader.position(), 12345);
      EXPECT_LT(calls, smallReads / 8) << calls << " read calls";
      indexCache().release(index);
    }
  }
}

// The scan reads the file the caller has open, not whatever its name stands for now: a file
// put in its place under the same name is not what the caller's reader reads.
TEST(FrameIndexScanReader, AFileReplacedUnderItsNameIsScannedThroughTheCallersReader) {
  test::TempDir dir;
  const std::string name = dir.file("replaced.mp3");
  const std::string other = dir.file("other.mp3");
  Bytes opened;
  test::appendFrames(opened, test::kMpeg1Layer3Stereo, 300);
  Bytes replacement;
  test::appendFrames(replacement, test::kMpeg1Layer3At160, 100);
  test::writeFile(name, opened);
  test::writeFile(other, replacement);
  for (int asyncMode : {0, 1}) {
    SCOPED_TRACE(asyncMode);
    test::writeFile(name, opened);
    FileReader reader(name.c_str(), {.asyncMode = asyncMode, .bufferSize = 8192, .bufferCount = 2});
    ASSERT_TRUE(reader.isOpen());
    std::filesystem::copy_file(other, name + ".new");
    std::filesystem::rename(name + ".new", name);
    FrameIndex* index = indexCache().acquire(name.c_str(), &reader);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->frameCount, 300);
    EXPECT_TRUE(index->identity == reader.identity());
    indexCache().release(index);
  }
}

}  // namespace
}  // namespace morbex
