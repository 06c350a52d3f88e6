// Files that are not what they seem: FIFOs, devices, sockets and folders given as files, and
// large files that hold no audio; to the reader and the scanner, and to a source that opens
// them.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bytes_read.h"
#include "fifo_watchdog.h"
#include "fileio/file_reader.h"
#include "fileio/frame_index_cache.h"
#include "fileio/frame_scanner.h"
#include "fileio_fixture.h"
#include "scoped_host_override.h"
#include "source/mp3_file_info.h"
#include "source/mp3_source.h"
#include "source_test_util.h"

namespace morbex {
namespace {

using test::Bytes;
using test::bytesReadSoFar;

// The reader's strategies: synchronous buffered, direct, asynchronous, whole file.
struct Strategy {
  const char* label;
  int mode;
  int bufferSize;
  int buffers;
  int64_t mapMin;
  int64_t mapMax;
};
constexpr Strategy kStrategies[] = {
    {"buffered", 0, 65536, 4, 0, 0},
    {"direct", -1, 8192, 2, 0, 0},
    {"async", 1, 8192, 2, 0, 0},
    {"cached async", 2, 8192, 2, 0, 0},
    {"whole file", 0, 8192, 1, 1 << 20, 1 << 20},
};

// Only regular files are opened: a FIFO is not waited on, and a device, a socket or a folder
// is refused as well. A link to a regular file is followed.
TEST(SpecialFiles, OnlyRegularFilesAreOpened) {
  test::TempDir dir;
  const std::string fifo = dir.file("pipe.mp3");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string socketName = dir.file("socket.mp3");
  int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketName.c_str());
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string plain = dir.file("plain.mp3");
  test::writeFile(plain, Bytes(5000, 7));
  const std::string link = dir.file("link.mp3");
  ASSERT_EQ(::symlink(plain.c_str(), link.c_str()), 0);

  for (const Strategy& s : kStrategies) {
    SCOPED_TRACE(s.label);
    for (const std::string& special :
         {fifo, socketName, dir.file(""), std::string("/dev/zero"), std::string("/dev/null")}) {
      SCOPED_TRACE(special);
      bool open = true;
      EXPECT_TRUE(test::returnsWithinASecond(fifo, [&] {
        FileReader reader(special.c_str(), {.asyncMode = s.mode,
                                            .bufferSize = s.bufferSize,
                                            .bufferCount = s.buffers,
                                            .mapMinSize = s.mapMin,
                                            .mapMaxSize = s.mapMax});
        open = reader.isOpen();
      }));
      EXPECT_FALSE(open);
    }
    for (const std::string& name : {plain, link}) {
      FileReader reader(name.c_str(), {.asyncMode = s.mode,
                                       .bufferSize = s.bufferSize,
                                       .bufferCount = s.buffers,
                                       .mapMinSize = s.mapMin,
                                       .mapMaxSize = s.mapMax});
      ASSERT_TRUE(reader.isOpen()) << name;
      uint8_t bytes[16] = {};
      EXPECT_EQ(reader.read(bytes, sizeof bytes), 16);
      EXPECT_EQ(bytes[15], 7);
    }
  }
  PosixFile folder;
  EXPECT_FALSE(folder.openForReading(dir.file("").c_str(), false));
  EXPECT_EQ(errno, EISDIR);
  ::close(listening);
}

// The first frame is looked for within 4 MiB past the leading tag: a lead-in of zeros up to
// that (the 64 KiB of real files, and far more) is crossed, a longer one is not.
TEST(SpecialFiles, TheFirstFrameIsLookedForWithin4MiBOfTheLeadingTag) {
  test::TempDir dir;
  constexpr size_t kLimit = 4 << 20;
  struct Case {
    const char* label;
    uint32_t tag;
    size_t zeros;
    bool found;
  };
  const Case cases[] = {
      {"64 KiB of zeros", 0, 65536, true},
      {"4 MiB of zeros", 0, kLimit, true},
      {"a tag of 1 MiB, then 4 MiB of zeros", 1 << 20, kLimit, true},
      {"4 MiB and one byte of zeros", 0, kLimit + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes file;
    if (c.tag) test::appendId3v2(file, 3, 0, c.tag);
    const size_t audio = file.size() + c.zeros;
    file.resize(audio, 0);
    test::appendFrames(file, test::kMpeg1Layer3Stereo, 20);
    const std::string name = dir.file("lead_in.mp3");
    test::writeFile(name, file);
    FrameIndex index(name.c_str());
    FileReader reader(name.c_str(), {.bufferSize = 65536, .bufferCount = 4});
    scanFrames(&index, &reader, nullptr);
    EXPECT_EQ(index.frameCount, c.found ? 20 : 0);
    if (c.found) {
      EXPECT_EQ(index.firstFrameOffset(), audio);
    }
    QuickMpegInfo quick;
    EXPECT_EQ(probeMpegFile(name.c_str(), nullptr, &quick), c.found);
  }
}

// A gigabyte of zeros (sparse) is given up after a bounded read, and without frames it gets
// no side file, at the first opening or any later one.
TEST(SpecialFiles, AGigabyteOfZerosIsGivenUpAfterABoundedRead) {
  test::TempDir dir;
  const std::string name = dir.file("zeros.mp3");
  {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const bool sparse = ::ftruncate(fd, int64_t(1) << 30) == 0;
    ::close(fd);
    if (!sparse) GTEST_SKIP() << "no sparse files here";
  }
  if (bytesReadSoFar() < 0) GTEST_SKIP() << "no /proc/self/io";
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    const int64_t before = bytesReadSoFar();
    FileReader reader(name.c_str(), {.bufferSize = 65536, .bufferCount = 4});
    FrameIndex* index = test::indexCache().acquire(name.c_str(), &reader);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->frameCount, 0);
    EXPECT_EQ(index->offsetsHeld(), 0);
    test::indexCache().release(index);
    EXPECT_LT(bytesReadSoFar() - before, int64_t(8) << 20);
    EXPECT_FALSE(std::filesystem::exists(name + ".morbindex"));
  }
}

// ---- Through a source: what opening such a file gives ----

namespace fs = std::filesystem;
using test::openSource;

// A FIFO given as the file is refused at once with the opening error, not waited on.
TEST(SpecialFilesTest, AFifoGivenAsTheFileIsRefusedAtOnce) {
  test::TempDir dir;
  const std::string fifo = dir.file("pipe.mp3");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::unique_ptr<Mp3Source> source;
  EXPECT_TRUE(test::returnsWithinASecond(fifo, [&] { source = openSource(fifo); }));
  ASSERT_NE(source, nullptr);
  EXPECT_FALSE(source->isOnline());
  ASSERT_NE(source->info(), nullptr);
  EXPECT_STREQ(source->info()->lastError, kErrorOpeningFile);
  source.reset();
  fs::remove(fifo);
  for (const char* device : {"/dev/null", "/dev/zero"}) {
    auto special = openSource(device);
    EXPECT_FALSE(special->isOnline()) << device;
  }
}

// A FIFO found where the side file of a long file would be is neither waited on nor read.
TEST(SpecialFilesTest, AFifoAsTheSideFileIsNotWaitedOn) {
  test::TempDir dir;
  const std::string path = dir.file("long_silence.mp3");
  constexpr size_t kFileSize = 12 << 20;
  Bytes silence;
  test::appendFrames(silence, test::kMpeg1Layer3Stereo, int(kFileSize / 417));
  silence.resize(kFileSize, 0);
  test::writeFile(path, silence);
  const std::string fifo = path + ".morbindex";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::unique_ptr<Mp3Source> source;
  EXPECT_TRUE(test::returnsWithinASecond(fifo, [&] { source = openSource(path); }));
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(source->isOnline());
  EXPECT_EQ(source->info()->lengthSamples, int64_t(kFileSize / 417) * 1152);
  source.reset();
  fs::remove(fifo);
  fs::remove(path);
}

int64_t peakResidentKiB() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A gigabyte of zeros (sparse) is refused after a bounded read, not read in full at every
// opening, and gets no side file. Reads are synchronous here so that /proc counts them.
TEST(SpecialFilesTest, AGigabyteOfZerosIsRefusedAfterABoundedRead) {
  test::TempDir dir;
  const std::string path = dir.file("zeros.mp3");
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const bool sparse = ::ftruncate(fd, int64_t(1) << 30) == 0;
    ::close(fd);
    if (!sparse) GTEST_SKIP() << "no sparse files here";
  }
  if (bytesReadSoFar() < 0) GTEST_SKIP() << "no /proc/self/io";
  test::ScopedHostOverride host(&HostApi::getPreferredDiskReadMode,
                                [](int* mode, int*, int*) { *mode = 0; });
  const int64_t residentBefore = peakResidentKiB();
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    const int64_t readBefore = bytesReadSoFar();
    auto source = openSource(path);
    const int64_t read = bytesReadSoFar() - readBefore;
    EXPECT_FALSE(source->isOnline());
    ASSERT_NE(source->info(), nullptr);
    EXPECT_STREQ(source->info()->lastError, kErrorSynchronizing);
    EXPECT_LT(read, int64_t(16) << 20);
    EXPECT_FALSE(fs::exists(path + ".morbindex"));
  }
  EXPECT_LT(peakResidentKiB() - residentBefore, 64 * 1024);
  fs::remove(path);
}

}  // namespace
}  // namespace morbex
