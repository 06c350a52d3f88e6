// The host resampler driven exactly as a source drives it: pull blocks of output, write the
// input it asks for, and check the stream against the analytic signal.
#include "runtime/soxr_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace morbex::host {
namespace {

struct RateCase {
  double inRate;
  double outRate;
  int channels;
  int mode;
};

class ResamplerStream : public ::testing::TestWithParam<RateCase> {};

// A sine pulled through many blocks of varying size must come out at the same frequency and
// phase as the analytic sine at the output rate, with every block served in full and the
// reported latency matching the input taken minus the output given.
TEST_P(ResamplerStream, SineStaysInPhaseOverManyBlocks) {
  const RateCase c = GetParam();
  SoxrResampler resampler;
  constexpr double kFrequency = 1000.0;
  constexpr int kBlocks = 400;
  const int blockSizes[] = {4096, 1024, 333, 4096, 77, 2048};
  int64_t fed = 0;
  int64_t made = 0;
  double worstError = 0.0;
  std::vector<double> output;
  for (int b = 0; b < kBlocks; ++b) {
    resampler.configure(4096, c.mode, 0, 0);
    resampler.setRates(c.inRate, c.outRate);
    const double latency = resampler.latency();
    EXPECT_NEAR(latency, fed / c.inRate - made / c.outRate, 1e-9);

    const int want = blockSizes[b % 6];
    double* input = nullptr;
    const int need = resampler.prepare(want, c.channels, &input);
    ASSERT_GT(need, 0);
    ASSERT_NE(input, nullptr);
    for (int i = 0; i < need; ++i) {
      const double t = static_cast<double>(fed + i) / c.inRate;
      for (int ch = 0; ch < c.channels; ++ch) {
        input[i * c.channels + ch] =
            (ch + 1) * 0.25 * std::sin(2 * std::numbers::pi * kFrequency * t);
      }
    }
    output.assign(static_cast<size_t>(want) * c.channels, 99.0);
    const int got = resampler.out(output.data(), need, want, c.channels);
    ASSERT_EQ(got, want) << "block " << b;
    fed += need;
    // Skip the filter's start-up transient.
    for (int i = 0; i < got; ++i) {
      const int64_t k = made + i;
      if (k < 2000) continue;
      const double t = static_cast<double>(k) / c.outRate;
      for (int ch = 0; ch < c.channels; ++ch) {
        const double expected = (ch + 1) * 0.25 * std::sin(2 * std::numbers::pi * kFrequency * t);
        worstError = std::max(worstError, std::fabs(output[i * c.channels + ch] - expected));
      }
    }
    made += got;
  }
  EXPECT_LT(worstError, c.mode == 0 ? 2e-2 : 1e-3);
  // The input held in advance stays bounded: no drift between input and output.
  EXPECT_LT(resampler.latency(), 0.1);
  EXPECT_GE(resampler.latency(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerStream,
                         ::testing::Values(RateCase{44100, 48000, 2, -1},
                                           RateCase{48000, 44100, 2, -1},
                                           RateCase{22050, 48000, 1, 4},
                                           RateCase{48000, 32000, 1, 0},
                                           RateCase{44100, 96000, 2, 2}));

// After a reset the next block starts a new stream aligned with the new input; a short final
// input flushes the filter's tail instead of leaving it inside.
TEST(Resampler, ResetRealignsAndShortInputEndsTheStream) {
  SoxrResampler resampler;
  resampler.configure(4096, -1, 0, 0);
  resampler.setRates(44100, 48000);
  std::vector<double> out(4096);
  double* input = nullptr;
  int need = resampler.prepare(1000, 1, &input);
  for (int i = 0; i < need; ++i) input[i] = 0.5;
  ASSERT_EQ(resampler.out(out.data(), need, 1000, 1), 1000);
  EXPECT_GT(resampler.latency(), 0.0);
  resampler.reset();
  EXPECT_EQ(resampler.latency(), 0.0);

  // A step between input samples 2204 and 2205 (input time 2204.5 / 44100 s) must cross the
  // half-way level between output samples 2399 and 2400 (output time 2399.46 / 48000 s).
  need = resampler.prepare(4096, 1, &input);
  for (int i = 0; i < need; ++i) input[i] = i < 2205 ? 0.0 : 1.0;
  ASSERT_EQ(resampler.out(out.data(), need, 4096, 1), 4096);
  EXPECT_LT(out[2399], 0.5);
  EXPECT_GT(out[2400], 0.5);
  EXPECT_LT(std::fabs(out[2300]), 0.02);
  EXPECT_NEAR(out[2500], 1.0, 0.02);

  // The stream ends: fewer frames than asked for come in, and the tail of everything fed comes
  // out, in this pull as far as it reaches and over the following ones, which ask for no more
  // input.
  const int64_t fedBefore = need;
  need = resampler.prepare(256, 1, &input);
  ASSERT_GT(need, 100);
  for (int i = 0; i < 100; ++i) input[i] = 1.0;
  const int last = resampler.out(out.data(), 100, 256, 1);
  ASSERT_GT(last, 0);
  int64_t made = 4096 + last;
  for (int pull = 0; last == 256 && pull < 100; ++pull) {
    ASSERT_EQ(resampler.prepare(256, 1, &input), 0);
    ASSERT_NE(input, nullptr);
    const int got = resampler.out(out.data(), 0, 256, 1);
    ASSERT_GT(got, 0);
    made += got;
    if (got < 256) break;
  }
  EXPECT_NEAR(static_cast<double>(made), (fedBefore + 100) * 48000.0 / 44100.0, 2.0);
  // Then a new stream begins.
  EXPECT_GT(resampler.prepare(256, 1, &input), 0);
  EXPECT_EQ(resampler.latency(), 0.0);
}

// The mode picks the filter: a 17 kHz tone taken down to 32 kHz lies above the new
// Nyquist frequency, so a filtering mode removes it while the quick one lets it alias through.
TEST(Resampler, TheModeChoosesTheFilterQuality) {
  struct ModeCase {
    int mode;
    bool filtered;
  };
  for (const ModeCase c :
       {ModeCase{0, false}, ModeCase{2, true}, ModeCase{-1, true}, ModeCase{4, true}}) {
    SoxrResampler resampler;
    resampler.configure(4096, c.mode, 0, 0);
    resampler.setRates(48000, 32000);
    int64_t fed = 0;
    int64_t made = 0;
    double energy = 0.0;
    int64_t counted = 0;
    std::vector<double> output(4096);
    for (int b = 0; b < 8; ++b) {
      double* input = nullptr;
      const int need = resampler.prepare(4096, 1, &input);
      ASSERT_GT(need, 0);
      for (int i = 0; i < need; ++i)
        input[i] = 0.5 * std::sin(2 * std::numbers::pi * 17000.0 * (fed + i) / 48000.0);
      fed += need;
      const int got = resampler.out(output.data(), need, 4096, 1);
      ASSERT_EQ(got, 4096);
      for (int i = 0; i < got; ++i) {
        if (made + i < 2000) continue;  // the start-up transient
        energy += output[i] * output[i];
        ++counted;
      }
      made += got;
    }
    const double rms = std::sqrt(energy / counted);
    if (c.filtered) {
      EXPECT_LT(rms, 1e-3) << "mode " << c.mode;
    } else {
      EXPECT_GT(rms, 0.03) << "mode " << c.mode;
    }
  }
}

TEST(Resampler, UnusableRequestsGiveNothing) {
  SoxrResampler resampler;
  double* input = reinterpret_cast<double*>(1);
  resampler.setRates(0.0, 48000);
  EXPECT_EQ(resampler.prepare(1024, 2, &input), 0);
  EXPECT_EQ(input, nullptr);
  resampler.setRates(44100, 48000);
  EXPECT_EQ(resampler.prepare(0, 2, &input), 0);
  EXPECT_EQ(resampler.prepare(1024, 0, &input), 0);
  EXPECT_EQ(resampler.out(nullptr, 0, 1024, 2), 0);
}

}  // namespace
}  // namespace morbex::host
