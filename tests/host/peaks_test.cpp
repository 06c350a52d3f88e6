// Host peak files: built from a source step by step or from a render's blocks, written, read
// back and served at each resolution, compared with min/max taken from the samples themselves.
#include "fake_source.h"
#include "runtime/file_names.h"
#include "runtime/host_functions.h"
#include "runtime/peak_builder.h"
#include "runtime/peak_reader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace morbex::host {
namespace {

namespace fs = std::filesystem;
using test::FakeSource;
using test::testSignal;

constexpr int kRate = 48000;

// Fixture giving each test an empty directory and a placeholder audio file. Its text is never
// decoded: samples come from a FakeSource or addSamples, and the file supplies only the name and
// modification time that the peaks are matched against.
class Peaks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("morbex_peaks_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    audio_ = (dir_ / "tone.mp3").string();
    std::ofstream(audio_) << "audio";
    // The audio file must look older than its peaks.
    fs::last_write_time(audio_, fs::last_write_time(audio_) - std::chrono::hours(1));
    createBuilder_ =
        reinterpret_cast<PeakBuildCreateExFn>(lookupHostFunction("PeakBuild_CreateEx"));
    createReader_ = reinterpret_cast<PeakGetCreateFn>(lookupHostFunction("PeakGet_Create"));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Expected (max, min) of channel c over frames [f0, f1), as the peaks store them (or, for
  // decoded peaks, as they are).
  static std::pair<double, double> expected(const std::vector<double>& s, int channels, int c,
                                            int64_t f0, int64_t f1, bool stored = true) {
    const int64_t frames = static_cast<int64_t>(s.size()) / channels;
    // Both start outside the range -1 to 1 so that the first sample replaces them; an empty range
    // would return them unchanged.
    double hi = -2, lo = 2;
    for (int64_t i = f0; i < std::min(f1, frames); ++i) {
      hi = std::max(hi, s[i * channels + c]);
      lo = std::min(lo, s[i * channels + c]);
    }
    if (!stored) return {hi, lo};
    // Passing the exact extremes through the same conversion as the stored peaks lets checkServed
    // compare for equality instead of within a tolerance.
    return {peakValueOf(storedPeakMax(hi)), peakValueOf(storedPeakMin(lo))};
  }

  // Checks a request of count peaks from startFrame with framesPerPeak frames each.
  static void checkServed(PeakReader* reader, PeakBuilder* builder, const std::vector<double>& s,
                          int64_t startFrame, int framesPerPeak, int count) {
    // Filled with 7.0 so that an entry left unwritten cannot pass for a real peak.
    std::vector<double> maxes(count * 2, 7.0), mins(count * 2, 7.0);
    PeakTransfer t{};
    t.startTime = static_cast<double>(startFrame) / kRate;
    t.peakRate = static_cast<double>(kRate) / framesPerPeak;
    t.peakCount = count;
    t.channels = 2;
    t.peaks = maxes.data();
    t.minPeaks = mins.data();
    // Callers pass either a reader or a builder and null for the other, so both are held to the
    // same expectations.
    if (reader != nullptr) reader->fill(&t);
    if (builder != nullptr) builder->fill(&t);
    const int64_t frames = static_cast<int64_t>(s.size()) / 2;
    // Rounded up, because a partly filled last peak counts too: 144777 frames from frame 0 at
    // 32768 per peak give 5 peaks, the fifth covering only 13705 frames.
    const int64_t last = (frames - startFrame + framesPerPeak - 1) / framesPerPeak;
    ASSERT_EQ(t.peaksWritten, std::min<int64_t>(count, last));
    for (int p = 0; p < t.peaksWritten; ++p) {
      for (int c = 0; c < 2; ++c) {
        const int64_t f0 = startFrame + static_cast<int64_t>(p) * framesPerPeak;
        auto [hi, lo] = expected(s, 2, c, f0, f0 + framesPerPeak);
        // A failed ASSERT leaves only this helper; the calling test carries on with its next
        // statement.
        ASSERT_EQ(maxes[p * 2 + c], hi)
            << "peak " << p << " channel " << c << " at " << framesPerPeak;
        ASSERT_EQ(mins[p * 2 + c], lo)
            << "peak " << p << " channel " << c << " at " << framesPerPeak;
      }
    }
  }

  fs::path dir_;
  std::string audio_;
  PeakBuildCreateExFn createBuilder_ = nullptr;
  PeakGetCreateFn createReader_ = nullptr;
};

TEST_F(Peaks, BuiltFromASourceThenReadFromTheFile) {
  // 144777 frames are not a multiple of 128, so the finest level ends in a peak of just 9 frames.
  const int64_t frames = kRate * 3 + 777;
  const std::vector<double> signal = testSignal(kRate, frames);
  bool destroyed = false;
  auto* source = new FakeSource(kRate, 2, signal, &destroyed);
  EXPECT_EQ(createReader_(audio_.c_str(), kRate, 2), nullptr);

  // The builder takes over the source, and the test owns the builder; deleting the builder below
  // must also set destroyed.
  PeakBuilder* builder = createBuilder_(source, audio_.c_str(), kRate, 2, 1);
  ASSERT_NE(builder, nullptr);
  int steps = 0;
  while (builder->buildStep() != 0) ++steps;
  // The call that returns 0 still processes the last frames, but the loop does not count it, hence
  // steps + 1.
  EXPECT_EQ(steps + 1, (frames + HostPeakBuilder::kStepFrames - 1) / HostPeakBuilder::kStepFrames);
  EXPECT_EQ(builder->buildStep(), 0);
  // One discontinuous read is allowed for the whole build, so each step has to continue where the
  // previous one stopped.
  EXPECT_EQ(source->discontinuousReads, 1);
  EXPECT_FALSE(source->wrongRequest);
  // The builder serves what it holds while it is still alive.
  checkServed(nullptr, builder, signal, 32768, 2048, 40);
  delete builder;
  EXPECT_TRUE(destroyed);

  std::unique_ptr<PeakReader> reader(createReader_(audio_.c_str(), kRate, 2));
  ASSERT_NE(reader, nullptr);
  EXPECT_DOUBLE_EQ(reader->maxResolution(), kRate / 128.0);
  // The sizes are a factor of 16 apart, then three times the largest. The second request below
  // wraps its start: for 32768 it is 229376 % 96000 = 37376, a multiple of 128 but not of 32768.
  for (int framesPerPeak : {128, 2048, 32768, 32768 * 3}) {
    SCOPED_TRACE(framesPerPeak);
    checkServed(reader.get(), nullptr, signal, 0, framesPerPeak, 200);
    // From a block boundary inside the signal (the coarser peaks do not reach far into it).
    checkServed(reader.get(), nullptr, signal, framesPerPeak * 7 % (kRate * 2), framesPerPeak,
                5000);
  }
  // Another rate or channel count is not this file's peaks.
  EXPECT_EQ(createReader_(audio_.c_str(), 44100, 2), nullptr);
  EXPECT_EQ(createReader_(audio_.c_str(), kRate, 1), nullptr);
  // One channel wanted gets both channels together.
  std::vector<double> maxes(4), mins(4);
  PeakTransfer t{};
  t.peakRate = kRate / 4096.0;
  t.peakCount = 4;
  t.channels = 1;
  t.peaks = maxes.data();
  t.minPeaks = mins.data();
  reader->fill(&t);
  ASSERT_EQ(t.peaksWritten, 4);
  for (int p = 0; p < 4; ++p) {
    // expected returns the maximum first, so l0 and r0 are maxima and l1 and r1 minima; the
    // combined peak takes the outermost of each.
    auto [l0, l1] = expected(signal, 2, 0, p * 4096, (p + 1) * 4096);
    auto [r0, r1] = expected(signal, 2, 1, p * 4096, (p + 1) * 4096);
    EXPECT_EQ(maxes[p], std::max(l0, r0));
    EXPECT_EQ(mins[p], std::min(l1, r1));
  }
}

TEST_F(Peaks, RenderBlocksWithOffsetAndSpacing) {
  const int64_t frames = 70000;
  const std::vector<double> signal = testSignal(kRate, frames);
  PeakBuilder* builder = createBuilder_(nullptr, audio_.c_str(), kRate, 2, 1);
  ASSERT_NE(builder, nullptr);
  // Without a source there is nothing to pull, so the step reports completion at once and the data
  // arrives through addSamples.
  EXPECT_EQ(builder->buildStep(), 0);
  // The render hands interleaved blocks: channel c of frame i at buffer[c][offset + i * 2].
  std::vector<double> block(signal);
  // Channel 1 starts one double later in the same block, so a spacing of 2 steps over the other
  // channel.
  double* channels[2] = {block.data(), block.data() + 1};
  int64_t done = 0;
  // One round of these sizes is 5430 frames, not a multiple of 128, so peaks have to be carried
  // across calls.
  const int sizes[] = {1000, 4096, 1, 333};
  for (int b = 0; done < frames; ++b) {
    const int n = static_cast<int>(std::min<int64_t>(sizes[b % 4], frames - done));
    // The offset counts doubles, not frames: after the first 1000 frames it is 2000.
    builder->addSamples(channels, n, 2, static_cast<int>(done * 2), 2);
    done += n;
  }
  double meter[4] = {};
  // Room for four channels is offered, but the return value is the builder's own two.
  EXPECT_EQ(builder->lastPeaks(4, meter), 2);
  EXPECT_GT(meter[0], 0.5);
  EXPECT_GT(meter[1], 0.5);
  // Reading the meter also clears it: with no samples added since the last call, the level is back
  // to 0.
  EXPECT_EQ(builder->lastPeaks(2, meter), 2);
  EXPECT_EQ(meter[0], 0.0);
  // No step finishes a render build, so the peak file must be complete once the builder is
  // deleted; the reader is opened only after that.
  delete builder;

  std::unique_ptr<PeakReader> reader(createReader_(audio_.c_str(), kRate, 2));
  ASSERT_NE(reader, nullptr);
  checkServed(reader.get(), nullptr, signal, 0, 128, 2000);
  checkServed(reader.get(), nullptr, signal, 2048 * 3, 2048, 200);

  // A newer audio file makes the peaks stale.
  fs::last_write_time(audio_, fs::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_EQ(createReader_(audio_.c_str(), kRate, 2), nullptr);
}

TEST_F(Peaks, MonoRenderFillsEveryChannel) {
  PeakBuilder* builder = createBuilder_(nullptr, audio_.c_str(), kRate, 2, 1);
  std::vector<double> mono(1280);
  // Each run of 128 frames holds a single 0.5 at position 10 and -0.25 elsewhere, so all ten peaks
  // have the same maximum and minimum.
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = (i % 128 == 10) ? 0.5 : -0.25;
  double* channels[1] = {mono.data()};
  // One channel goes into a builder created for two; both must then show the same peaks.
  builder->addSamples(channels, 1280, 1, 0, 1);
  std::vector<double> maxes(20), mins(20);
  PeakTransfer t{};
  t.peakRate = kRate / 128.0;
  t.peakCount = 10;
  t.channels = 2;
  t.peaks = maxes.data();
  t.minPeaks = mins.data();
  builder->fill(&t);
  EXPECT_EQ(t.peaksWritten, 10);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(maxes[i], 0.5);
    EXPECT_EQ(mins[i], -0.25);
  }
  delete builder;
}

TEST_F(Peaks, NoFileNoReaderAndDamagedFilesAreRefused) {
  EXPECT_EQ(createReader_(audio_.c_str(), kRate, 2), nullptr);
  EXPECT_EQ(createReader_(nullptr, kRate, 2), nullptr);
  EXPECT_EQ(createReader_("", kRate, 2), nullptr);

  // An abandoned source build leaves no file behind.
  auto* source = new FakeSource(kRate, 2, testSignal(kRate, 100000));
  PeakBuilder* builder = createBuilder_(source, audio_.c_str(), kRate, 2, 1);
  // A result of 1 means that more remains, so the delete that follows interrupts the build.
  EXPECT_EQ(builder->buildStep(), 1);
  delete builder;
  EXPECT_FALSE(fs::exists(audio_ + kPeakFileExtension));

  // Build a real file, then damage it in several ways.
  builder = createBuilder_(new FakeSource(kRate, 2, testSignal(kRate, 20000)), audio_.c_str(),
                           kRate, 2, 1);
  while (builder->buildStep() != 0) {}
  delete builder;
  const std::string path = audio_ + kPeakFileExtension;
  ASSERT_TRUE(fs::exists(path));
  const auto size = fs::file_size(path);
  // The cuts lose just the last byte, or leave 40 or 3 bytes. Truncating also renews the
  // modification time, so a refusal cannot come from the peaks looking older than the audio.
  for (uintmax_t cut : {size - 1, uintmax_t{40}, uintmax_t{3}}) {
    fs::copy_file(path, path + ".good", fs::copy_options::overwrite_existing);
    fs::resize_file(path, cut);
    EXPECT_EQ(createReader_(audio_.c_str(), kRate, 2), nullptr) << cut;
    // Puts the intact copy back, so each cut, and the level count test after the loop, starts from
    // a good file.
    fs::rename(path + ".good", path);
  }
  {
    // Opened for reading as well as writing, since output mode alone would empty the file.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(24);  // the level count
    // 4294967295 levels cannot fit in this file, so the reader has to check the count against what
    // is there before relying on it.
    const uint32_t huge = 0xFFFFFFFFu;
    f.write(reinterpret_cast<const char*>(&huge), 4);
  }
  EXPECT_EQ(createReader_(audio_.c_str(), kRate, 2), nullptr);
}

TEST_F(Peaks, HiresPeaksDecodeTheSource) {
  const std::vector<double> signal = testSignal(kRate, 30000);
  // This source lives on the stack, so the function under test may use it but must not delete it,
  // unlike the builder.
  FakeSource source(kRate, 2, signal);
  auto hires = reinterpret_cast<HiresPeaksFromSourceFn>(lookupHostFunction("HiresPeaksFromSource"));
  std::vector<double> maxes(200), mins(200);
  PeakTransfer t{};
  t.startTime = 1000.0 / kRate;
  // 4800 peaks per second, 10 frames each, is finer than the 375 per second that a peak file
  // holds.
  t.peakRate = kRate / 10.0;
  t.peakCount = 100;
  t.channels = 2;
  t.peaks = maxes.data();
  t.minPeaks = mins.data();
  hires(&source, &t);
  ASSERT_EQ(t.peaksWritten, 100);
  for (int p = 0; p < 100; ++p) {
    for (int c = 0; c < 2; ++c) {
      // Decoded peaks skip the stored form, so they are compared with the plain samples, to float
      // precision.
      auto [hi, lo] = expected(signal, 2, c, 1000 + p * 10, 1010 + p * 10, false);
      EXPECT_FLOAT_EQ(maxes[p * 2 + c], hi);
      EXPECT_FLOAT_EQ(mins[p * 2 + c], lo);
    }
  }
  // Past the end fewer peaks come back.
  t.startTime = 29950.0 / kRate;
  // The request still asks for 100 peaks, but only 50 frames remain after frame 29950, enough for
  // 5.
  hires(&source, &t);
  EXPECT_EQ(t.peaksWritten, 5);
}

}  // namespace
}  // namespace morbex::host
