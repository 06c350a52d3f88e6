#include "mpeg/synthesis_filter.h"

#include <cmath>
#include <cstring>

#include "mpeg/mpeg_tables.h"

namespace morbex {

namespace {

struct SynthesisTables {
  // cos(m (2k + 1) pi / 64) for m, k in 0..31: the DCT from which the 64 V values follow.
  alignas(64) double cosine[32][32];
  // D[i] x 32768, the standard's window at the scale that the 1/32768 output factor undoes
  // exactly (a 32767 factor would leave every sample 0.003 % low).
  alignas(64) double window[512];

  SynthesisTables() {
    for (int m = 0; m < 32; ++m) {
      for (int k = 0; k < 32; ++k) cosine[m][k] = std::cos(m * (2 * k + 1) * M_PI / 64.0);
    }
    for (int i = 0; i < 512; ++i) window[i] = tables::kSynthesisWindowQ16[i] / 2.0;
  }
};

const SynthesisTables& synthesisTables() {
  static const SynthesisTables instance;  // thread-safe one-time construction
  return instance;
}

constexpr double kOutputScale = 1.0 / 32768.0;

}  // namespace

void SynthesisFilter::reset() {
  std::memset(v_, 0, sizeof(v_));
  slot_ = 0;
  synthesisTables();
}

void SynthesisFilter::synthesize(const double subbands[32], double* out, int stride) {
  const SynthesisTables& t = synthesisTables();
  double c[32];
  for (int m = 0; m < 32; ++m) {
    double sum = 0.0;
    const double* row = t.cosine[m];
    for (int k = 0; k < 32; ++k) sum += row[k] * subbands[k];
    c[m] = sum;
  }
  slot_ = (slot_ + 15) & 15;
  double* v = v_[slot_];
  // V[i] = cos((16 + i)(2k + 1) pi / 64) . S, expressed through the 32 DCT values.
  for (int i = 0; i < 16; ++i) v[i] = c[i + 16];
  v[16] = 0.0;
  for (int i = 17; i < 48; ++i) v[i] = -c[48 - i];
  for (int i = 48; i < 64; ++i) v[i] = -c[i - 48];

  double acc[32];
  for (int j = 0; j < 32; ++j) acc[j] = 0.0;
  for (int i = 0; i < 8; ++i) {
    const double* even = v_[(slot_ + 2 * i) & 15];
    const double* odd = v_[(slot_ + 2 * i + 1) & 15] + 32;
    const double* d0 = t.window + 64 * i;
    const double* d1 = d0 + 32;
    for (int j = 0; j < 32; ++j) acc[j] += even[j] * d0[j] + odd[j] * d1[j];
  }
  for (int j = 0; j < 32; ++j) out[j * stride] = acc[j] * kOutputScale;
}

}  // namespace morbex
