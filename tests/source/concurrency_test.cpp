// Many threads reading sources of the same files at random places while the reducer runs and
// another thread takes sources offline and online. Meant for the tsan preset as well; every
// loop is bounded by a count, not a time.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "fileio/frame_index.h"
#include "fileio/side_file_table.h"
#include "hostapi/host_api.h"
#include "mp3_fixtures.h"
#include "platform/recursive_lock.h"
#include "scoped_host_override.h"
#include "source/mp3_decode_context.h"
#include "source/mp3_file_info.h"
#include "source/mp3_shared_file.h"
#include "source/mp3_source.h"
#include "source/open_file_reduce.h"
#include "source_test_util.h"

namespace morbex {
namespace {

using test::openSource;
using test::readAll;
using test::readBlock;

struct Reference {
  std::string path;
  std::vector<double> linear;
  int channels = 0;
  double rate = 0;
  int64_t frames = 0;
};

// ThreadSanitizer cannot see the kernel's side of io_uring's shared rings and reports their
// reuse as races; under it the sources read synchronously, which keeps these tests about the
// source's own locking. The host's preference comes back at the end of the scope.
struct SynchronousReadsUnderThreadSanitizer {
#if defined(__SANITIZE_THREAD__)
  test::ScopedHostOverride host{&HostApi::getPreferredDiskReadMode,
                                [](int* mode, int*, int*) { *mode = 0; }};
#endif
};

bool matches(const Reference& ref, const test::Block& block, int64_t start, int frames) {
  int64_t expected = std::clamp<int64_t>(ref.frames - start, 0, frames);
  if (block.framesWritten != expected) return false;
  for (int64_t i = 0; i < expected * ref.channels; ++i) {
    if (std::fabs(block.samples[i] - ref.linear[start * ref.channels + i]) > 1e-9) return false;
  }
  return true;
}

// The block is the linear read bit for bit.
bool matchesExactly(const Reference& ref, const test::Block& block, int64_t start, int frames) {
  int64_t expected = std::clamp<int64_t>(ref.frames - start, 0, frames);
  if (block.framesWritten != expected) return false;
  const size_t bytes = static_cast<size_t>(expected * ref.channels) * sizeof(double);
  return bytes == 0 ||
         std::memcmp(block.samples.data(), ref.linear.data() + start * ref.channels, bytes) == 0;
}

TEST(SourceConcurrencyTest, ReadersReducerAndOnlineChangesAgree) {
  [[maybe_unused]] SynchronousReadsUnderThreadSanitizer synchronous;
  std::vector<Reference> refs;
  // The readers share the first two files; the third belongs to the thread that toggles, so
  // that going offline there empties the shared file and going online probes it again while
  // the reducer walks the table.
  const char* encodes[][3] = {{"conc_a.mp3", "-b 128", "44100"},
                              {"conc_b.mp3", "-V 5", "32000"},
                              {"conc_c.mp3", "-b 64 -m m", "22050"}};
  const size_t kShared = 2;
  for (auto& encode : encodes) {
    int rate = std::atoi(encode[2]);
    auto file = test::encodeSignal(encode[0], "lame", encode[1], rate * 2, rate, 2, 21);
    if (file.path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
    auto source = openSource(file.path);
    ASSERT_TRUE(source->isOnline());
    Reference ref;
    ref.path = file.path;
    ref.channels = source->channelCount();
    ref.rate = source->sampleRate();
    ref.linear = readAll(*source);
    ref.frames = static_cast<int64_t>(ref.linear.size()) / ref.channels;
    refs.push_back(std::move(ref));
  }

  std::atomic<int> mismatches{0};
  std::atomic<int> readersLeft{4};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(100 + t);
      std::vector<std::unique_ptr<Mp3Source>> mine;
      for (size_t k = 0; k < kShared; ++k) mine.push_back(openSource(refs[k].path));
      for (int i = 0; i < 40; ++i) {
        size_t which = random() % kShared;
        const Reference& ref = refs[which];
        if (random() % 5 == 0) mine[which] = openSource(ref.path);  // a fresh source now and then
        int frames = 1 + static_cast<int>(random() % 3000);
        int64_t start = static_cast<int64_t>(random() % static_cast<uint32_t>(ref.frames + 1000));
        auto block = readBlock(*mine[which], static_cast<double>(start) / ref.rate, frames,
                               ref.channels, ref.rate, true);
        if (!matches(ref, block, start, frames)) ++mismatches;
        // And the block that follows, which continues without a seek.
        auto next = readBlock(*mine[which], static_cast<double>(start + frames) / ref.rate, 700,
                              ref.channels, ref.rate);
        if (!matches(ref, next, start + frames, 700)) ++mismatches;
      }
      --readersLeft;
    });
  }
  threads.emplace_back([&] {
    std::mt19937 random(7);
    while (readersLeft.load() > 0) {
      openFileReduce(static_cast<int>(random() % 4));
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {
    std::mt19937 random(8);
    std::vector<std::unique_ptr<Mp3Source>> toggled;
    for (const Reference& ref : refs) toggled.push_back(openSource(ref.path));
    for (int i = 0; i < 60; ++i) {
      size_t which = random() % refs.size();
      Mp3Source& source = *toggled[which];
      source.setOnline(false);
      if (source.isOnline()) ++mismatches;
      source.setOnline(true);
      if (!source.isOnline()) {
        ++mismatches;
        continue;
      }
      int64_t start = static_cast<int64_t>(random() % static_cast<uint32_t>(refs[which].frames));
      auto block = readBlock(source, static_cast<double>(start) / refs[which].rate, 500,
                             refs[which].channels, refs[which].rate, true);
      if (!matches(refs[which], block, start, 500)) ++mismatches;
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GE(openFileReduce(kReduceForce), 0);
}

// Random seeks on many threads at once, each block compared bit for bit with the linear read:
// constant and variable bitrates, a 22.05 kHz V9 stream, 8 kbit/s frames, short blocks and
// layer II. Every block is marked as not following the one before, so every one seeks. The
// number of blocks is MORBEX_SEEK_STRESS_BLOCKS (a short run by default; the long run is
// made by hand, e.g. 500000).
TEST(SourceConcurrencyTest, RandomSeeksOnManyThreadsGiveTheLinearRead) {
  [[maybe_unused]] SynchronousReadsUnderThreadSanitizer synchronous;
  struct Kind {
    const char* name;
    const char* tool;
    const char* args;
    int rate;
  };
  const Kind kinds[] = {
      {"stress_cbr128.mp3", "lame", "-b 128", 44100},
      {"stress_v0.mp3", "lame", "-V 0", 44100},
      {"stress_v9_22k.mp3", "lame", "-V 9", 22050},
      {"stress_8kbps.mp3", "lame", "--resample 22.05 -b 8", 22050},
      {"stress_short.mp3", "lame", "--allshort -b 96", 32000},
      {"stress_layer2.mp2", "twolame", "-b 160", 44100},
  };
  // Each file read with latency correction and without.
  std::vector<Reference> refs;
  std::vector<bool> corrected;
  for (const Kind& kind : kinds) {
    auto file =
        test::encodeSignal(kind.name, kind.tool, kind.args, kind.rate * 12, kind.rate, 2, 41);
    if (file.path.empty()) GTEST_SKIP() << kind.tool << " could not encode the fixture";
    for (bool correct : {true, false}) {
      auto source = openSource(file.path);
      ASSERT_TRUE(source->isOnline());
      source->setCorrectLatency(correct);
      Reference ref;
      ref.path = file.path;
      ref.channels = source->channelCount();
      ref.rate = source->sampleRate();
      ref.linear = readAll(*source, 3000);
      ref.frames = static_cast<int64_t>(ref.linear.size()) / ref.channels;
      refs.push_back(std::move(ref));
      corrected.push_back(correct);
    }
  }
  const char* requested = std::getenv("MORBEX_SEEK_STRESS_BLOCKS");
  const int64_t blocks =
      requested != nullptr && std::atoll(requested) > 0 ? std::atoll(requested) : 960;
  constexpr int kThreads = 8;
  std::atomic<int64_t> mismatches{0};
  std::atomic<int64_t> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 random(500 + t);
      std::vector<std::unique_ptr<Mp3Source>> mine;
      for (size_t k = 0; k < refs.size(); ++k) {
        mine.push_back(openSource(refs[k].path));
        mine.back()->setCorrectLatency(corrected[k]);
      }
      for (int64_t i = t; i < blocks; i += kThreads) {
        const size_t which = random() % refs.size();
        const Reference& ref = refs[which];
        const int frames = 1 + static_cast<int>(random() % 6000);
        const int64_t start = static_cast<int64_t>(random() % static_cast<uint64_t>(ref.frames));
        auto block = readBlock(*mine[which], static_cast<double>(start) / ref.rate, frames,
                               ref.channels, ref.rate, true);
        if (!matchesExactly(ref, block, start, frames)) ++mismatches;
        ++done;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0) << "of " << done.load() << " blocks";
  EXPECT_EQ(done.load(), blocks);
  RecordProperty("blocks", static_cast<int>(std::min<int64_t>(done.load(), INT32_MAX)));
}

// A later context that cannot open the file (moved away for a moment) must not make the next
// open probe the file again: the description it would rewrite is read, without a lock, by the
// sources reading at that moment. Another file in its place gets no context through that
// description; the file back in its place does.
// A file of 12 MiB and more reopened from its side file leaves the table there until the
// first seek past its first seconds; sources on several threads seeking at once then load it
// once between them, and every block is the one read before from the scanned index.
TEST(SourceConcurrencyTest, ThreadsSeekingAtOnceLoadTheSideFileTableOnce) {
  [[maybe_unused]] SynchronousReadsUnderThreadSanitizer synchronous;
  auto piece = test::encodeSignal("table_piece.mp3", "lame", "-b 320 -t", 48000 * 6, 48000, 2, 43);
  if (piece.path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
  const std::string path = (test::fixtureDir() / "table_long.mp3").string();
  {
    std::ifstream in(piece.path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int64_t written = 0; written < 0xC00000 + 4096; written += int64_t(bytes.size()))
      out << bytes;
  }
  std::filesystem::remove(path + ".morbindex");

  constexpr int kThreads = 4;
  constexpr int kBlocksEach = 6;
  constexpr int kFrames = 2000;
  struct Read {
    int64_t start;
    test::Block block;
  };
  std::vector<std::vector<Read>> expected(kThreads);
  {
    auto scanned = openSource(path);
    ASSERT_TRUE(scanned->isOnline());
    ASSERT_TRUE(std::filesystem::exists(path + ".morbindex"));
    const int64_t frames = int64_t(scanned->lengthSeconds() * scanned->sampleRate());
    std::mt19937 random(44);
    for (auto& reads : expected) {
      for (int i = 0; i < kBlocksEach; ++i) {
        const int64_t start =
            std::uniform_int_distribution<int64_t>(48000 * 20, frames - kFrames)(random);
        reads.push_back({start, readBlock(*scanned, double(start) / 48000, kFrames, 2, 48000)});
      }
    }
  }
  openFileReduce(kReduceForce);

  auto first = openSource(path);
  ASSERT_TRUE(first->isOnline());
  const FrameIndex* index = first->info()->frameIndex;
  ASSERT_TRUE(index->fromSideFile);
  ASSERT_NE(index->sideTable, nullptr);
  EXPECT_FALSE(index->sideTable->settled());
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto source = openSource(path);
      for (const Read& read : expected[size_t(t)]) {
        const test::Block block = readBlock(*source, double(read.start) / 48000, kFrames, 2, 48000);
        if (block.framesWritten != read.block.framesWritten || block.samples != read.block.samples)
          ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_TRUE(index->sideTable->settled());
}

TEST(SourceConcurrencyTest, AFailedReopenLeavesTheDescriptionToItsReaders) {
  [[maybe_unused]] SynchronousReadsUnderThreadSanitizer synchronous;
  auto encoded = test::encodeSignal("conc_reopen_src.mp3", "lame", "-b 128", 44100, 44100, 2, 31);
  if (encoded.path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
  const std::string path = (test::fixtureDir() / "conc_reopen.mp3").string();
  const std::string away = path + ".away";
  std::filesystem::copy_file(encoded.path, path, std::filesystem::copy_options::overwrite_existing);

  auto reading = openSource(path);
  auto other = openSource(path);
  ASSERT_TRUE(reading->isOnline());
  Reference ref;
  ref.path = path;
  ref.channels = reading->channelCount();
  ref.rate = reading->sampleRate();
  ref.linear = readAll(*reading);  // the reading source now has its own context
  ref.frames = static_cast<int64_t>(ref.linear.size()) / ref.channels;
  Mp3FileInfo* info = reading->info();
  const uint32_t audioEnd = info->audioEnd;

  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::atomic<int> offlineReads{0};
  // Random jumps are marked as such: an unmarked block within 8 samples of where the context
  // stands continues from there, as it should for a playing host.
  std::thread reader([&] {
    std::mt19937 random(5);
    while (!stop.load()) {
      int frames = 1 + static_cast<int>(random() % 2000);
      int64_t start = static_cast<int64_t>(random() % static_cast<uint32_t>(ref.frames));
      auto block = readBlock(*reading, static_cast<double>(start) / ref.rate, frames, ref.channels,
                             ref.rate, true);
      // While the name holds other audio the source is offline and gives nothing; whatever it
      // gives is the file it described.
      if (block.framesWritten == 0 && frames > 0 && start < ref.frames) {
        ++offlineReads;
      } else if (!matches(ref, block, start, frames)) {
        ++mismatches;
      }
    }
  });

  std::filesystem::rename(path, away);
  EXPECT_EQ(other->acquireDecodeContext(), nullptr);
  {
    LockGuard guard(other->sharedFile()->lock);
    EXPECT_STREQ(info->lastError, kErrorOpeningFile);
  }
  // Probing this would fail to synchronise; reading it by the description would be wrong. The
  // name holds other audio now: the sources go offline, so the host knows, until it is back.
  test::writeBytes(path, std::vector<uint8_t>(30000, 0x55));
  EXPECT_EQ(other->acquireDecodeContext(), nullptr);
  EXPECT_FALSE(reading->isOnline());
  EXPECT_EQ(info->audioEnd, audioEnd);
  EXPECT_EQ(info->sampleRate, static_cast<int>(ref.rate));
  std::filesystem::rename(away, path);
  Mp3DecodeContext* reopened = other->acquireDecodeContext();
  EXPECT_NE(reopened, nullptr);
  {
    LockGuard guard(other->sharedFile()->lock);
    EXPECT_EQ(info->lastError, nullptr);
  }
  EXPECT_EQ(info->audioEnd, audioEnd);
  if (reopened != nullptr) other->releaseDecodeContext(reopened, 0);

  stop = true;
  reader.join();
  EXPECT_EQ(mismatches.load(), 0);
  // The file described is back under its name: the source reads it again, exactly.
  EXPECT_TRUE(reading->isOnline());
  for (int64_t start : {int64_t{0}, ref.frames / 3, ref.frames - 100}) {
    auto block = readBlock(*reading, static_cast<double>(start) / ref.rate, 1000, ref.channels,
                           ref.rate, true);
    EXPECT_TRUE(matches(ref, block, start, 1000)) << "at " << start;
  }
  RecordProperty("offline_reads", offlineReads.load());
}

}  // namespace
}  // namespace morbex
