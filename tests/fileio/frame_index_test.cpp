#include "fileio/frame_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fileio/frame_index_cache.h"
#include "fileio/frame_scanner.h"
#include "fileio_fixture.h"

namespace morbex {
namespace {

using test::Bytes;

TEST(FrameIndex, ByteOffsetForSampleStartsTenFramesEarly) {
  FrameIndex index("table");
  for (uint32_t f = 0; f < 100; ++f) {
    uint32_t offset = 1000 + 417 * f;
    index.offsets.append(&offset, 4);
  }
  index.frameCount = 100;
  struct Case { int64_t target; int frame; int skip; };
  const Case cases[] = {
      {0, 0, 0},
      {1152 * 10 + 5, 0, 1152 * 10 + 5},
      {1152 * 11, 1, 1152 * 10},
      {1152 * 50 + 7, 40, 1152 * 10 + 7},
      {1152 * 500, 99, 1152 * 401},  // past the end: the last frame
      {-5, 0, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    int skip = 12345;
    EXPECT_EQ(byteOffsetForSample(&index, c.target, 1152, &skip), 1000u + 417u * c.frame);
    EXPECT_EQ(skip, c.skip);
  }
  EXPECT_EQ(index.frameOffset(100), 0u);
  EXPECT_EQ(index.frameOffset(-1), 0u);
  EXPECT_TRUE(index.isComplete());
  index.frameCount = 101;  // one offset short
  EXPECT_FALSE(index.isComplete());
}

// Two names that differ only in ASCII case share one index: the second lookup (of a name that
// does not exist on this case-sensitive file system) is answered from the cache.
TEST(FrameIndexCache, NamesDifferingInCaseShareOneIndex) {
  test::TempDir dir;
  const std::string name = dir.file("Song.mp3");
  Bytes file;
  test::appendFrames(file, test::kMpeg1Layer3Stereo, 30);
  test::writeFile(name, file);
  std::string other = name;
  other.replace(other.size() - 8, 8, "sONG.MP3");
  const int before = frameIndexCacheSize();

  FileReader reader(name.c_str(), 0, 8192, 2);
  FrameIndex* first = getFrameIndex(name.c_str(), &reader);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->frameCount, 30);
  FrameIndex* second = getFrameIndex(other.c_str(), nullptr);
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->refCount, 2);
  EXPECT_EQ(frameIndexCacheSize(), before + 1);

  // Non-ASCII letters are not folded.
  std::string accented = dir.file("\xC3\x89t\xC3\xA9.mp3");
  test::writeFile(accented, file);
  std::string accentedLower = dir.file("\xC3\xA9t\xC3\xA9.mp3");
  FrameIndex* third = getFrameIndex(accented.c_str(), nullptr);
  FrameIndex* fourth = getFrameIndex(accentedLower.c_str(), nullptr);
  EXPECT_NE(third, fourth);
  EXPECT_EQ(third->frameCount, 30);
  EXPECT_EQ(fourth->frameCount, 0);  // no such file
  releaseFrameIndex(third);
  releaseFrameIndex(fourth);

  releaseFrameIndex(second);
  EXPECT_EQ(first->refCount, 1);
  EXPECT_EQ(frameIndexCacheSize(), before + 1);
  releaseFrameIndex(first);
  EXPECT_EQ(frameIndexCacheSize(), before);
  releaseFrameIndex(nullptr);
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
      FileReader reader(name.c_str(), 0, 8192, 2);
      got[i] = getFrameIndex(name.c_str(), &reader);
      got[i]->frameOffset(int(i) * 10);
    });
  }
  for (auto& t : threads) t.join();
  for (FrameIndex* index : got) EXPECT_EQ(index, got[0]);
  EXPECT_EQ(got[0]->refCount, 8);
  EXPECT_EQ(got[0]->frameOffset(499), 499u * 417u);
  for (FrameIndex* index : got) releaseFrameIndex(index);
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
    FileReader reader(name.c_str(), 0, 65536, 4);
    FrameIndex* index = getFrameIndex(name.c_str(), withReader ? &reader : nullptr);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->frameCount, 0);
    EXPECT_EQ(index->offsetsHeld(), 0);
    EXPECT_EQ(index->sideFileReader, nullptr);
    releaseFrameIndex(index);
    EXPECT_FALSE(std::filesystem::exists(name + ".morbindex"));
  }
  // The quick probe records no offsets and still estimates the length.
  QuickMpegInfo info;
  EXPECT_TRUE(probeMpegFile(name.c_str(), nullptr, &info));
  EXPECT_GT(info.lengthSeconds, 10000.0);
}

}  // namespace
}  // namespace morbex
