// The filter bank against a direct evaluation of the standard's synthesis (1024-value V
// vector, matrixing, 512-tap window), which fixes both the arithmetic and the exact scale.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mpeg/mpeg_tables.h"
#include "mpeg/synthesis_filter.h"

namespace morbex::test {
namespace {

class DirectSynthesis {
 public:
  void run(const double* s, double* out) {
    for (int i = 1023; i >= 64; --i) v_[i] = v_[i - 64];
    for (int i = 0; i < 64; ++i) {
      double sum = 0.0;
      for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * M_PI / 64.0) * s[k];
      v_[i] = sum;
    }
    double u[512];
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 32; ++j) {
        u[i * 64 + j] = v_[i * 128 + j];
        u[i * 64 + 32 + j] = v_[i * 128 + 96 + j];
      }
    }
    for (int j = 0; j < 32; ++j) {
      double sum = 0.0;
      for (int i = 0; i < 16; ++i) {
        sum += u[j + 32 * i] * (tables::kSynthesisWindowQ16[j + 32 * i] / 65536.0);
      }
      out[j] = sum;
    }
  }

 private:
  std::vector<double> v_ = std::vector<double>(1024, 0.0);
};

TEST(SynthesisFilter, MatchesTheStandardFilterBankAtItsExactScale) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> level(-1.0, 1.0);
  SynthesisFilter filter;
  DirectSynthesis direct;
  double peakError = 0.0;
  double peakOutput = 0.0;
  for (int slot = 0; slot < 40; ++slot) {
    double subbands[32];
    for (double& s : subbands) s = level(random);
    double ours[64];
    double expected[32];
    filter.synthesize(subbands, ours, 2);  // stride 2: every other value
    direct.run(subbands, expected);
    for (int j = 0; j < 32; ++j) {
      peakError = std::max(peakError, std::abs(ours[2 * j] - expected[j]));
      peakOutput = std::max(peakOutput, std::abs(expected[j]));
    }
  }
  EXPECT_GT(peakOutput, 0.5);
  // A 32767/32768 window scale alone would leave errors near 3e-5 x peak.
  EXPECT_LT(peakError, 1e-12);
}

TEST(SynthesisFilter, ResetStartsFromSilence) {
  SynthesisFilter filter;
  double loud[32];
  for (int k = 0; k < 32; ++k) loud[k] = 1.0;
  double out[32];
  for (int i = 0; i < 5; ++i) filter.synthesize(loud, out, 1);
  filter.reset();
  const double silent[32] = {};
  filter.synthesize(silent, out, 1);
  for (double v : out) EXPECT_EQ(v, 0.0);
}

}  // namespace
}  // namespace morbex::test
