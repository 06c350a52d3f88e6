// Peaks served by a source with the reference host's builder, peak file and high-resolution
// decoding, against the min and max of a linear decode of the same file over the same frames.
//
// The peak file holds 16-bit (max, min) pairs per block of 128 frames (and of 2048 and 32768,
// made from those), each rounded outwards to its 1/16384 step: a request it serves gets, per
// peak, the extremes of the samples over the 128-frame blocks its frames touch, as stored.
// Requests at or above the file's finest resolution (rate / 128) are decoded by the host
// through the high-resolution peak source and are exact in double precision over exactly their
// frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mp3_fixtures.h"
#include "reference_host.h"
#include "runtime/peak_reader.h"
#include "source/mp3_file_info.h"
#include "source/mp3_shared_file.h"
#include "source/mp3_source.h"
#include "source_test_util.h"

namespace morbex {
namespace {

using test::openSource;
using test::readAll;

constexpr int kBlock = host::kFramesPerPeak[0];  // the peak file's finest block, in frames

struct Range {
  double max = -std::numeric_limits<double>::infinity();
  double min = std::numeric_limits<double>::infinity();
};

// With asStored the extremes are taken as the peak file stores them.
Range rangeOf(const std::vector<double>& linear, int channels, int channel, int64_t from,
              int64_t to, bool asStored) {
  Range r;
  for (int64_t f = from; f < to; ++f) {
    const double v = linear[static_cast<size_t>(f * channels + channel)];
    r.max = std::max(r.max, v);
    r.min = std::min(r.min, v);
  }
  if (asStored) {
    r.max = host::peakValueOf(host::storedPeakMax(r.max));
    r.min = host::peakValueOf(host::storedPeakMin(r.min));
  }
  return r;
}

struct BurstFile {
  test::EncodedFile file;
  int burstFrames = 0;
};

BurstFile burstFile(int rate) {
  BurstFile b;
  b.burstFrames = rate / 4;
  const std::string name = "bursts_" + std::to_string(rate) + ".mp3";
  b.file = test::encodeSamples(name, "-b 160",
                               test::makeToneBursts(rate * 8, rate, 2, b.burstFrames), rate, 2);
  return b;
}

TEST(PeakAccuracyTest, ServedPeaksAreTheMinAndMaxOfALinearDecode) {
  test::ReferenceHost host;
  for (int rate : {32000, 44100}) {
    SCOPED_TRACE(rate);
    const BurstFile bursts = burstFile(rate);
    if (bursts.file.path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
    // Built through the module's build calls; the file's peaks are what the end leaves.
    auto builder = openSource(bursts.file.path);
    ASSERT_TRUE(builder->isOnline());
    builder->discardPeaks(true);
    ASSERT_EQ(builder->beginPeakBuild(), 1);
    while (builder->runPeakBuild() != 0) {}
    builder->endPeakBuild();
    Mp3FileInfo* info = builder->info();
    auto* reader = dynamic_cast<host::HostPeakReader*>(info->peakReader.get());
    ASSERT_NE(reader, nullptr);

    // The oracle: one linear decode by another source, with the same latency correction.
    auto linearSource = openSource(bursts.file.path);
    const std::vector<double> linear = readAll(*linearSource, 4096);
    // The source reads on past its length (into the encoder's padding); the peaks end there.
    const int64_t frames = reader->frames();
    EXPECT_EQ(frames, std::llround(linearSource->lengthSeconds() * rate));
    ASSERT_GE(static_cast<int64_t>(linear.size() / 2), frames);
    EXPECT_DOUBLE_EQ(reader->maxResolution(), rate / static_cast<double>(kBlock));

    auto viewer = openSource(bursts.file.path);
    for (double peakRate : {10.0, 100.0, 1000.0, 10000.0}) {
      for (double startTime : {0.0, 1.37}) {
        SCOPED_TRACE(testing::Message()
                     << peakRate << " peaks per second from " << startTime << " s");
        const bool fromFile = peakRate < reader->maxResolution();
        const double framesPerPeak = rate / peakRate;
        const double first = std::round(startTime * rate);
        const int count = static_cast<int>(std::min(6.0 * peakRate, 40000.0));
        std::vector<double> maxes(static_cast<size_t>(count) * 2, 9.0);
        std::vector<double> mins(maxes.size(), 9.0);
        PeakTransfer t{};
        t.startTime = startTime;
        t.peakRate = peakRate;
        t.peakCount = count;
        t.channels = 2;
        t.peaks = maxes.data();
        t.minPeaks = mins.data();
        {
          LockGuard guard(viewer->sharedFile()->lock);
          info->hiresPeakSource = nullptr;
        }
        viewer->readPeaks(&t);
        // Who served it: the high-resolution peak source exists only when the host decoded.
        EXPECT_EQ(info->hiresPeakSource == nullptr, fromFile);

        // The decoded peaks: the host's decoding gives frame f to peak (f - first) / framesPerPeak;
        // the peak file gives peak i the 128-frame blocks that the frames
        // first + ceil(i * framesPerPeak) to first + ceil((i + 1) * framesPerPeak) touch.
        std::vector<Range> decoded(static_cast<size_t>(count) * 2);
        int expected = 0;
        if (fromFile) {
          const int64_t blocks = (frames + kBlock - 1) / kBlock;
          for (int i = 0; i < count; ++i) {
            const int64_t from =
                static_cast<int64_t>(first + std::ceil(i * framesPerPeak)) / kBlock;
            if (from >= blocks) break;
            const int64_t to = std::clamp<int64_t>(
                (static_cast<int64_t>(first + std::ceil((i + 1) * framesPerPeak)) + kBlock - 1) /
                    kBlock,
                from + 1, blocks);
            for (int c = 0; c < 2; ++c) {
              decoded[static_cast<size_t>(i) * 2 + static_cast<size_t>(c)] =
                  rangeOf(linear, 2, c, from * kBlock, std::min(to * kBlock, frames), true);
            }
            expected = i + 1;
          }
        } else {
          for (int64_t f = static_cast<int64_t>(first); f < frames; ++f) {
            const int i = static_cast<int>((static_cast<double>(f) - first) / framesPerPeak);
            if (i >= count) break;
            for (int c = 0; c < 2; ++c) {
              Range& r = decoded[static_cast<size_t>(i) * 2 + static_cast<size_t>(c)];
              const double v = linear[static_cast<size_t>(f * 2 + c)];
              r.max = std::max(r.max, v);
              r.min = std::min(r.min, v);
            }
            expected = i + 1;
          }
        }
        ASSERT_EQ(t.peaksWritten, expected);
        int mismatches = 0;
        for (size_t at = 0; at < static_cast<size_t>(expected) * 2 && mismatches < 5; ++at) {
          if (maxes[at] != decoded[at].max || mins[at] != decoded[at].min) {
            ++mismatches;
            ADD_FAILURE() << "peak " << at / 2 << " channel " << at % 2 << ": served " << maxes[at]
                          << "/" << mins[at] << ", decoded " << decoded[at].max << "/"
                          << decoded[at].min;
          }
        }
      }
    }

    // The envelope is the one encoded: 10 ms peaks well inside a burst reach its level, well
    // inside a gap they stay near silence.
    std::vector<double> maxes(800 * 2), mins(800 * 2);
    PeakTransfer t{};
    t.peakRate = 100.0;
    t.peakCount = 800;
    t.channels = 2;
    t.peaks = maxes.data();
    t.minPeaks = mins.data();
    viewer->readPeaks(&t);
    ASSERT_EQ(t.peaksWritten, 800);
    for (int i = 0; i < 800; ++i) {
      const int64_t mid = static_cast<int64_t>(i) * rate / 100 + rate / 200;
      const int64_t phase = mid % (2 * bursts.burstFrames);
      const int64_t margin = rate / 25;  // 40 ms: the codec's smearing around the edges
      if (phase > margin && phase < bursts.burstFrames - margin) {
        const double level = test::burstLevel(mid / (2 * bursts.burstFrames));
        EXPECT_NEAR(maxes[static_cast<size_t>(i) * 2], level, 0.05 * level + 0.01) << i;
        EXPECT_NEAR(mins[static_cast<size_t>(i) * 2], -level, 0.05 * level + 0.01) << i;
      } else if (phase > bursts.burstFrames + margin && phase < 2 * bursts.burstFrames - margin) {
        EXPECT_LT(std::fabs(maxes[static_cast<size_t>(i) * 2]), 0.01) << i;
        EXPECT_LT(std::fabs(mins[static_cast<size_t>(i) * 2 + 1]), 0.01) << i;
      }
    }
    builder->discardPeaks(true);
  }
}

}  // namespace
}  // namespace morbex
