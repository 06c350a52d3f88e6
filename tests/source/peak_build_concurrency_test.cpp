// A peak build of a ten-minute file while other sources of the file read samples, ask for
// peaks (from the running build, then from the peak file, and at high resolution through the
// high-resolution peak source) and the reducer runs, closing that source now and then by force:
// the peak file must come out byte for byte as when the build ran alone, and every read and
// every decoded peak must equal a linear decode. Meant for the tsan preset as well; every loop
// is bounded by a count or by the build's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mp3_fixtures.h"
#include "reference_host.h"
#include "runtime/file_names.h"
#include "source/mp3_file_info.h"
#include "source/mp3_source.h"
#include "source/open_file_reduce.h"
#include "source_test_util.h"

namespace morbex {
namespace {

namespace fs = std::filesystem;
using test::openSource;
using test::readBlock;

// Mono at 11025 Hz keeps the decoding of ten minutes short under the thread sanitizer.
constexpr int kRate = 11025;
constexpr int kSeconds = 600;
// Reads and decoded peaks are checked within the first seconds, decoded once linearly.
constexpr int kCheckedSeconds = 20;

int buildAlone(Mp3Source& source) {
  int steps = 0;
  if (source.beginPeakBuild() != 1) return -1;
  while (source.runPeakBuild() != 0) ++steps;
  source.endPeakBuild();
  return steps;
}

TEST(PeakBuildConcurrencyTest, ABuildBesideReadersPeakRequestsAndTheReducer) {
  test::ReferenceHost host;
  const test::EncodedFile file =
      test::encodeSamples("ten_minutes.mp3", "-b 24 -m m",
                          test::makeToneBursts(kRate * kSeconds, kRate, 1, kRate / 4), kRate, 1);
  if (file.path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
  const std::string peakFile = host::sideFilePath(file.path, false, host::kPeakFileExtension);

  // The peak file of a build that runs alone.
  std::vector<uint8_t> alone;
  {
    auto source = openSource(file.path);
    ASSERT_TRUE(source->isOnline());
    source->discardPeaks(true);
    ASSERT_GT(buildAlone(*source), 0);
    ASSERT_NE(source->info()->peakReader, nullptr);
    alone = test::readBytes(peakFile);
    ASSERT_GT(alone.size(), 64u);
    source->discardPeaks(true);
    ASSERT_FALSE(fs::exists(peakFile));
  }
  std::vector<double> linear;
  {
    auto source = openSource(file.path);
    for (int64_t frame = 0; frame < kRate * kCheckedSeconds; frame += 4096) {
      test::Block block = readBlock(*source, static_cast<double>(frame) / kRate, 4096, 1, kRate);
      linear.insert(linear.end(), block.samples.begin(), block.samples.end());
    }
    ASSERT_GE(linear.size(), static_cast<size_t>(kRate * kCheckedSeconds));
  }

  auto builder = openSource(file.path);
  std::atomic<bool> built{false};
  std::atomic<int> failures{0};
  std::atomic<int> hiresRequests{0};
  std::atomic<int> buildFills{0};
  std::vector<std::thread> threads;

  threads.emplace_back([&] {
    if (buildAlone(*builder) <= 0) ++failures;
    built = true;
  });
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      auto source = openSource(file.path);
      std::mt19937 random(100 + r);
      std::uniform_int_distribution<int64_t> where(0, kRate * kCheckedSeconds - 2048);
      for (int i = 0; i < 100000 && (i < 40 || !built); ++i) {
        // Runs of continuous blocks from random places. The jump to a run is marked as one: a
        // start that happens to lie within the continuity tolerance (8 samples) of where the
        // last run ended would otherwise be read on from there, a few samples off.
        const int64_t start = where(random);
        for (int64_t frame = start;
             frame < start + 4 * 512 && frame + 512 <= kRate * kCheckedSeconds; frame += 512) {
          test::Block block =
              readBlock(*source, static_cast<double>(frame) / kRate, 512, 1, kRate, frame == start);
          if (block.framesWritten != 512 ||
              !std::equal(block.samples.begin(), block.samples.end(), linear.begin() + frame)) {
            ++failures;
          }
        }
      }
    });
  }
  for (int d = 0; d < 2; ++d) {
    threads.emplace_back([&, d] {
      auto source = openSource(file.path);
      std::mt19937 random(200 + d);
      std::uniform_real_distribution<double> when(0.0, kCheckedSeconds - 0.5);
      for (int i = 0; i < 100000 && (i < 20 || !built); ++i) {
        // The whole file at 20 peaks per second: from the build while it runs, then the file.
        const bool during = !built;
        std::vector<double> maxes(kSeconds * 20, 9.0), mins(maxes.size(), 9.0);
        PeakTransfer overview{};
        overview.peakRate = 20.0;
        overview.peakCount = static_cast<int>(maxes.size());
        overview.channels = 1;
        overview.peaks = maxes.data();
        overview.minPeaks = mins.data();
        source->readPeaks(&overview);
        if (during && overview.peaksWritten < overview.peakCount) ++buildFills;
        if (!during && overview.peaksWritten != overview.peakCount) ++failures;
        for (int p = 0; p < overview.peaksWritten; ++p) {
          if (!(maxes[static_cast<size_t>(p)] <= 1.0 && mins[static_cast<size_t>(p)] >= -1.0))
            ++failures;
        }

        // A quarter of a second at 2000 peaks per second: decoded by the host.
        const double startTime = when(random);
        constexpr int kCount = 500;
        std::vector<double> fine(kCount, 9.0), fineMins(kCount, 9.0);
        PeakTransfer zoom{};
        zoom.startTime = startTime;
        zoom.peakRate = 2000.0;
        zoom.peakCount = kCount;
        zoom.channels = 1;
        zoom.peaks = fine.data();
        zoom.minPeaks = fineMins.data();
        source->readPeaks(&zoom);
        ++hiresRequests;
        if (zoom.peaksWritten != kCount) {
          ++failures;
          continue;
        }
        const double first = std::round(startTime * kRate);
        const double framesPerPeak = kRate / 2000.0;
        std::vector<double> hi(kCount, -std::numeric_limits<double>::infinity());
        std::vector<double> lo(kCount, std::numeric_limits<double>::infinity());
        for (int64_t f = static_cast<int64_t>(first); f < static_cast<int64_t>(first) + kCount * 6;
             ++f) {
          const int p = static_cast<int>((static_cast<double>(f) - first) / framesPerPeak);
          if (p >= kCount) break;
          hi[static_cast<size_t>(p)] =
              std::max(hi[static_cast<size_t>(p)], linear[static_cast<size_t>(f)]);
          lo[static_cast<size_t>(p)] =
              std::min(lo[static_cast<size_t>(p)], linear[static_cast<size_t>(f)]);
        }
        if (fine != hi || fineMins != lo) ++failures;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 10000000 && !built; ++i) {
      openFileReduce(0);
      openFileReduce(kReduceIncremental);
      // Now and then the high-resolution peak source goes, also while a request uses it.
      if (i % 16 == 15) openFileReduce(kReduceForce);
      std::this_thread::yield();
    }
  });
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures, 0);
  EXPECT_GT(hiresRequests, 0);
  // How often the requests met the running build (for the record; the timing decides).
  ::testing::Test::RecordProperty("requests_served_by_the_running_build", buildFills.load());
  EXPECT_NE(builder->info()->peakReader, nullptr);
  EXPECT_TRUE(test::readBytes(peakFile) == alone)
      << "the peak file differs from the one built alone";
  builder->discardPeaks(true);
}

}  // namespace
}  // namespace morbex
