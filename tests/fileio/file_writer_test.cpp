/*
 * Checks FileWriter on real files: the bytes that end up on disk, the positions it reports, and
 * how failures surface. One table of buffering modes drives both the content test and the failure
 * test, so synchronous and queued writing must give the same results. In those loops the ring
 * switch is built before the writer and the writer lives in an inner scope, so its destructor runs
 * before the file or the counter log is examined and before the switch is reset.
 */
#include "fileio/file_writer.h"

#include <signal.h>
#include <sys/resource.h>

#include <random>

#include <gtest/gtest.h>

#include "fileio_fixture.h"
#include "platform/io_ring.h"

namespace morbex {
namespace {

using test::Bytes;

// The setting is shared by the whole process, so the destructor turns the ring back on even when
// an ASSERT leaves the test early.
struct RingSwitch {
  explicit RingSwitch(bool disable) { IoRing::setIoRingDisabled(disable); }
  ~RingSwitch() { IoRing::setIoRingDisabled(false); }
};

struct WriterMode {
  const char* name;
  int asyncMode;
  int bufferSize;
  int minBuffers;
  int maxBuffers;
  // With the ring disabled the writer is expected to report itself as synchronous, even though
  // asyncMode is 1.
  bool disableRing;
};

const WriterMode kModes[] = {
    {"sync", 0, 8192, 16, 16, false},
    {"async 16 x 8k", 1, 8192, 16, 16, false},
    {"async grows 1..3 x 4k", 1, 4096, 1, 3, false},
    {"async single odd buffer", 1, 1000, 1, 1, false},
    {"async write-through", 2, 8192, 2, 4, false},
    {"async without io_uring", 1, 8192, 16, 16, true},
};

// Random-sized writes, a patch written back at a lower position, and an existing longer file
// that must be truncated: the file holds exactly what was written.
TEST(FileWriter, EveryModeWritesTheSameFile) {
  test::TempDir dir;
  const Bytes content = test::randomBytes(700000, 11);
  for (const WriterMode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    RingSwitch ringSwitch(mode.disableRing);
    const std::string name = dir.file(std::string(mode.name) + ".bin");
    // 200000 bytes longer than the new content, so a missing truncation would leave 0xEE bytes at
    // the end and fail the final comparison.
    test::writeFile(name, Bytes(900000, 0xEE));
    Bytes expected = content;
    {
      FileWriter writer(name.c_str(), mode.asyncMode, mode.bufferSize, mode.minBuffers,
                        mode.maxBuffers);
      ASSERT_TRUE(writer.isOpen());
      EXPECT_EQ(writer.isAsync(), mode.asyncMode > 0 && !mode.disableRing);
      std::mt19937 random(5);
      size_t at = 0;
      while (at < content.size()) {
        // Sizes run from 1 to 30000, so a write may fit inside one buffer or span several; the
        // fixed seed repeats the same sequence in every mode.
        size_t n = std::min<size_t>(content.size() - at, random() % 30000 + 1);
        ASSERT_EQ(writer.write(content.data() + at, int64_t(n)), int64_t(n));
        at += n;
        ASSERT_EQ(writer.position(), int64_t(at));
      }
      const uint8_t patch[4] = {1, 2, 3, 4};
      ASSERT_TRUE(writer.setPosition(12));
      ASSERT_EQ(writer.write(patch, 4), 4);
      std::copy(patch, patch + 4, expected.begin() + 12);
      EXPECT_EQ(writer.position(), 16);
      // The patch covers bytes 12 to 15, so the position drops to 16 while the highest position
      // stays at 700000.
      EXPECT_EQ(writer.maxPosition(), int64_t(content.size()));
      EXPECT_TRUE(writer.flush(true));
      EXPECT_FALSE(writer.hadError());
    }
    EXPECT_EQ(test::readFile(name), expected);
  }
}

TEST(FileWriter, FailedCreationLeavesItClosed) {
  test::TempDir dir;
  for (int asyncMode : {0, 1}) {
    FileWriter writer(dir.file("no/such/folder/x.bin").c_str(), asyncMode, 8192, 16, 16);
    EXPECT_FALSE(writer.isOpen());
    EXPECT_EQ(writer.write("abc", 3), 0);
  }
}

// A full disk is reported as kDiskFullCounter, any other failure as kDiskErrorCounter; the
// asynchronous writer reports when the queued write completes.
TEST(FileWriter, WriteFailuresReachTheDiskCounters) {
  const Bytes block(20000, 7);
  for (const WriterMode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    RingSwitch ringSwitch(mode.disableRing);
    test::DiskCounterLog log;
    {
      FileWriter writer("/dev/full", mode.asyncMode, mode.bufferSize, mode.minBuffers,
                        mode.maxBuffers);
      ASSERT_TRUE(writer.isOpen());
      int64_t accepted = writer.write(block.data(), int64_t(block.size()));
      // An asynchronous writer may accept bytes before the failure is known, so its return value
      // is not checked.
      if (!writer.isAsync()) {
        EXPECT_EQ(accepted, 0);
      }
      EXPECT_FALSE(writer.flush(true));
      EXPECT_TRUE(writer.hadError());
    }
    // Without this check an empty log would pass the loop below.
    ASSERT_FALSE(log.written.empty());
    for (int code : log.written) EXPECT_EQ(code, kDiskFullCounter);
  }

  // Beyond the process's file-size limit writes fail with EFBIG.
  test::TempDir dir;
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process; ignored, it lets the write return its error.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Three blocks make 60000 bytes and fit; the fourth crosses 65536. Only the soft limit is
  // lowered, so it can be raised again afterwards.
  limited.rlim_cur = 65536;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  for (const WriterMode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    RingSwitch ringSwitch(mode.disableRing);
    test::DiskCounterLog log;
    {
      FileWriter writer(dir.file("limited.bin").c_str(), mode.asyncMode, mode.bufferSize,
                        mode.minBuffers, mode.maxBuffers);
      ASSERT_TRUE(writer.isOpen());
      for (int i = 0; i < 5; ++i) writer.write(block.data(), int64_t(block.size()));
      EXPECT_FALSE(writer.flush(true));
    }
    ASSERT_FALSE(log.written.empty());
    for (int code : log.written) EXPECT_EQ(code, kDiskErrorCounter);
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
}

}  // namespace
}  // namespace morbex
