// How a source's playback reader reads, as the host's disk-read preference decides, and the
// descriptors an open source holds: through the page cache without a preference, exactly the
// mode a host asks for otherwise, one descriptor per source in every mode (the asynchronous
// ones share the module's ring), so that a thousand sources open under the usual limit of
// 1024 descriptors.

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fileio/file_reader.h"
#include "hostapi/host_api.h"
#include "mp3_fixtures.h"
#include "platform/io_ring.h"
#include "platform/recursive_lock.h"
#include "scoped_host_override.h"
#include "source/mp3_decode_context.h"
#include "source/mp3_shared_file.h"
#include "source/mp3_source.h"
#include "source_test_util.h"

namespace morbex {
namespace {

using test::openSource;
using test::readAll;
using test::readBlock;

const test::EncodedFile& modeFile() {
  static test::EncodedFile file =
      test::encodeSignal("read_mode.mp3", "lame", "-b 128 --resample 44.1", 44100 * 2, 44100, 2, 5);
  return file;
}

// What the host answers; the host functions are plain pointers, so the answer lives here.
struct Answer {
  bool writes = false;
  int mode = 0;
  int bufferCount = 0;
  int bufferSize = 0;
};
Answer gAnswer;

void answer(int* mode, int* bufferCount, int* bufferSize) {
  if (!gAnswer.writes) return;
  *mode = gAnswer.mode;
  *bufferCount = gAnswer.bufferCount;
  *bufferSize = gAnswer.bufferSize;
}

// Sets the host's preference for a scope (none: the function is absent; an Answer that writes
// nothing: present and silent, as the reference host is by default).
class Preference {
 public:
  Preference(bool supplied, Answer a) {
    gAnswer = a;
    host_.set(&HostApi::getPreferredDiskReadMode, supplied ? answer : nullptr)
        .set(&HostApi::getPreferredDiskReadModePeak, supplied ? answer : nullptr);
  }

 private:
  test::ScopedHostOverride host_;
};

bool directReadsAllowed(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The reader of the context the source released last.
const FileReader* releasedReader(Mp3Source& source) {
  Mp3SharedFile* shared = source.sharedFile();
  if (shared == nullptr) return nullptr;
  LockGuard guard(shared->lock);
  for (Mp3DecodeContext* c = shared->idleContexts; c != nullptr; c = c->next) {
    if (c->owner == &source) return c->reader.get();
  }
  return nullptr;
}

int openDescriptors() {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

TEST(SourceReadMode, PageCacheWithoutAPreferenceAndExactlyTheModeAHostAsksFor) {
  const test::EncodedFile& file = modeFile();
  if (file.path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
  const bool ring = SharedIoRing().ready();
  const bool direct = directReadsAllowed(file.path);
  using Strategy = FileReader::Strategy;
  struct Case {
    const char* what;
    bool supplied;
    Answer answer;
    int table;
    Strategy strategy;   // with io_uring available
    bool bypassesCache;  // where the file system allows it
    int bufferSize;
  };
  const Case cases[] = {
      {"no preference function", false, {}, 0, Strategy::kSyncBuffered, false, 8192},
      {"a function that states nothing", true, {}, 0, Strategy::kSyncBuffered, false, 8192},
      {"peak building, no preference", false, {}, 1, Strategy::kSyncBuffered, false, 8192},
      {"mode 1: past the cache, overlapped",
       true,
       {true, 1, 2, 8192},
       0,
       Strategy::kAsync,
       true,
       8192},
      {"mode 1 with 4 x 32 KiB", true, {true, 1, 4, 32768}, 0, Strategy::kAsync, true, 32768},
      {"mode 1 for a peak build", true, {true, 1, 2, 8192}, 1, Strategy::kAsync, true, 8192},
      {"mode 2: cached, overlapped", true, {true, 2, 3, 16384}, 0, Strategy::kAsync, false, 16384},
      {"mode -1: past the cache, synchronous",
       true,
       {true, -1, 2, 8192},
       0,
       Strategy::kSyncBuffered,
       true,
       8192},
      {"mode 0 asked for", true, {true, 0, 4, 32768}, 0, Strategy::kSyncBuffered, false, 32768},
  };
  std::vector<double> reference;
  {
    auto source = openSource(file.path);
    ASSERT_TRUE(source->isOnline());
    reference = readAll(*source);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Preference preference(c.supplied, c.answer);
    auto source = openSource(file.path, c.table);
    ASSERT_TRUE(source->isOnline());
    // Every mode reads the same samples; the whole file, in blocks.
    EXPECT_EQ(readAll(*source), reference);
    const FileReader* reader = releasedReader(*source);
    ASSERT_NE(reader, nullptr);
    const Strategy expected =
        c.strategy == Strategy::kAsync && !ring ? Strategy::kSyncBuffered : c.strategy;
    EXPECT_EQ(reader->strategy(), expected);
    EXPECT_EQ(reader->bypassesPageCache(), c.bypassesCache && direct);
    EXPECT_EQ(reader->bufferSize(), c.bufferSize);
  }
}

// Every source reads its first block, so that each holds a decode context of its own (the
// others' are reserved for them), as playing sources do.
std::vector<std::unique_ptr<Mp3Source>> openPlaying(const std::string& path, int count,
                                                    int* failures) {
  std::vector<std::unique_ptr<Mp3Source>> sources;
  *failures = 0;
  for (int i = 0; i < count; ++i) {
    auto source = openSource(path);
    test::Block block = readBlock(*source, 0.0, 1152, 2, 44100.0, true);
    if (!source->isOnline() || block.framesWritten != 1152) ++*failures;
    sources.push_back(std::move(source));
  }
  return sources;
}

const Answer kOverlappedDirect{true, 1, 2, 8192};

TEST(SourceReadMode, AnOpenSourceHoldsOneDescriptorInEveryMode) {
  const test::EncodedFile& file = modeFile();
  if (file.path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
  for (const bool overlapped : {false, true}) {
    SCOPED_TRACE(overlapped ? "mode 1" : "no preference");
    Preference preference(overlapped, overlapped ? kOverlappedDirect : Answer{});
    // The module's ring is made at the first overlapped read and then kept: made here, it
    // does not count against the sources below.
    int warmUp = 0;
    { (void)openPlaying(file.path, 1, &warmUp); }
    const int before = openDescriptors();
    int failures = 0;
    const int count = 24;
    auto sources = openPlaying(file.path, count, &failures);
    const int held = openDescriptors() - before;
    EXPECT_EQ(failures, 0);
    EXPECT_GE(held, 1);
    EXPECT_LE(held, count);
  }
}

// Readers on several threads at once submit through the module's one ring and wait in it in
// turn, each for its own reads: every block still holds the samples a linear read gives.
TEST(SourceReadMode, OverlappedReadersOnManyThreadsShareTheRing) {
  const test::EncodedFile& file = modeFile();
  if (file.path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
  std::vector<double> linear;
  {
    auto source = openSource(file.path);
    ASSERT_TRUE(source->isOnline());
    linear = readAll(*source);
  }
  const int64_t frames = static_cast<int64_t>(linear.size() / 2);
  Preference preference(true, Answer{true, 1, 4, 8192});
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(7 + t);
      std::vector<std::unique_ptr<Mp3Source>> mine;
      for (int k = 0; k < 2; ++k) mine.push_back(openSource(file.path));
      for (int i = 0; i < 30; ++i) {
        Mp3Source& source = *mine[random() % mine.size()];
        const int64_t start = static_cast<int64_t>(random() % static_cast<uint32_t>(frames));
        const int count = 1 + static_cast<int>(random() % 6000);
        test::Block block =
            readBlock(source, static_cast<double>(start) / 44100.0, count, 2, 44100.0);
        const int64_t expected = std::min<int64_t>(count, frames - start);
        bool same = block.framesWritten == expected;
        for (int64_t j = 0; same && j < 2 * expected; ++j) {
          same = std::fabs(block.samples[size_t(j)] - linear[size_t(2 * start + j)]) <= 1e-9;
        }
        if (!same) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// The soft descriptor limit lowered for a scope (never above the hard one).
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0 && saved_.rlim_max >= soft;
    if (!ok_) return;
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() {
    if (ok_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

TEST(SourceReadMode, AThousandSourcesOpenUnderTheUsualDescriptorLimit) {
  const test::EncodedFile& file = modeFile();
  if (file.path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
  // The descriptors open now keep their numbers below the limit: the sources must fit in
  // what is left of 1024.
  const int present = openDescriptors();
  if (present > 1024 - 1000 - 4) GTEST_SKIP() << present << " descriptors are open already";
  for (const bool overlapped : {false, true}) {
    SCOPED_TRACE(overlapped ? "mode 1" : "no preference");
    Preference preference(overlapped, overlapped ? kOverlappedDirect : Answer{});
    DescriptorLimit limit(1024);
    if (!limit.ok()) GTEST_SKIP() << "the descriptor limit cannot be set to 1024";
    int failures = 0;
    auto sources = openPlaying(file.path, 1000, &failures);
    EXPECT_EQ(failures, 0);
    sources.clear();
  }
}

// The heap allocated and not yet freed, as the C library counts it (unused where a sanitizer
// keeps the books).
[[maybe_unused]] size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// What an open source holds after its first 4096-frame block: its decoder (the state a frame
// hands on: synthesis history, overlap, reservoir), its reader's buffer, one decoded frame
// queued and two read chunks, less than 80 KB, with a frame index of its own for a source on
// a file of its own. Counted in the allocator's bytes in use around opening the sources; a
// sanitizer's allocator keeps its own books, so the count means nothing there.
TEST(SourceReadMode, AnOpenSourceHoldsLessThan80KBAfterItsFirstBlock) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator is not the one counted";
#else
  const test::EncodedFile& file = modeFile();
  if (file.path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
  Preference preference(false, Answer{});
  constexpr int kSources = 32;
  std::vector<std::string> copies;
  for (int i = 0; i < kSources; ++i) {
    copies.push_back(file.path + ".copy" + std::to_string(i) + ".mp3");
    std::filesystem::copy_file(file.path, copies.back(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  // What the module makes once (its tables) is made before the count.
  { (void)readBlock(*openSource(file.path), 0.0, 4096, 2, 44100.0, true); }
  for (const bool oneFile : {true, false}) {
    SCOPED_TRACE(oneFile ? "all on one file" : "a file each");
    std::vector<std::unique_ptr<Mp3Source>> sources;
    sources.reserve(kSources);
    const size_t before = heapInUse();
    for (const std::string& copy : copies) {
      sources.push_back(openSource(oneFile ? copies[0] : copy));
      const test::Block block = readBlock(*sources.back(), 0.0, 4096, 2, 44100.0, true);
      ASSERT_EQ(block.framesWritten, 4096);
    }
    const double perSource = double(heapInUse() - before) / kSources;
    EXPECT_LT(perSource, 80000.0);
    EXPECT_GT(perSource, 20000.0);  // the decoder's history alone takes more
  }
  for (const std::string& copy : copies) std::filesystem::remove(copy);
#endif
}

}  // namespace
}  // namespace morbex
