#include "mpeg/synthesis_filter.h"

#include <cmath>
#include <cstring>

#include "mpeg/mpeg_tables.h"

namespace morbex {

namespace {

// 1 / (2 cos((2k + 1) pi / 2N)) for the odd half of each stage of the fast DCT, N = 32, 16,
// 8, 4, 2 at offsets 0, 16, 24, 28, 30.
constexpr int dctFactorOffset(int n) { return n == 32 ? 0 : n == 16 ? 16 : n == 8 ? 24 : n == 4 ? 28 : 30; }

struct SynthesisTables {
  alignas(64) double dctFactor[32];
  // D[i] x 32768 x 1/32768: the standard's window at the exact output scale, with the 1/32768
  // factor folded in (a power of two, so the product is exact). A 32767 factor would leave
  // every sample 0.003 % low.
  alignas(64) double window[512];

  SynthesisTables() {
    for (int n = 32; n >= 2; n /= 2) {
      for (int k = 0; k < n / 2; ++k)
        dctFactor[dctFactorOffset(n) + k] = 0.5 / std::cos((2 * k + 1) * M_PI / (2.0 * n));
    }
    for (int i = 0; i < 512; ++i) window[i] = tables::kSynthesisWindowQ16[i] / 2.0 * (1.0 / 32768.0);
  }
};

const SynthesisTables& synthesisTables() {
  static const SynthesisTables instance;  // thread-safe one-time construction
  return instance;
}

// X[m] = sum over k of x[k] cos(m (2k + 1) pi / 2N), by the even/odd split: the even outputs
// are the half-size DCT of x[k] + x[N-1-k], the odd ones the sums of neighbouring outputs of
// the half-size DCT of (x[k] - x[N-1-k]) / (2 cos((2k + 1) pi / 2N)). About N/2 log2 N
// multiplications instead of N^2.
template <int N>
__attribute__((always_inline)) inline void fastDct(const double* x, double* out, const double* factors) {
  if constexpr (N == 1) {
    out[0] = x[0];
  } else {
    constexpr int H = N / 2;
    const double* f = factors + dctFactorOffset(N);
    double sum[H], diff[H], even[H], odd[H];
    for (int k = 0; k < H; ++k) {
      sum[k] = x[k] + x[N - 1 - k];
      diff[k] = (x[k] - x[N - 1 - k]) * f[k];
    }
    fastDct<H>(sum, even, factors);
    fastDct<H>(diff, odd, factors);
    for (int m = 0; m < H - 1; ++m) {
      out[2 * m] = even[m];
      out[2 * m + 1] = odd[m] + odd[m + 1];
    }
    out[N - 2] = even[H - 1];
    out[N - 1] = odd[H - 1];
  }
}

// Two doubles in one SSE2 register (GCC and Clang vector extension).
typedef double Pair __attribute__((vector_size(16)));

inline Pair loadPair(const double* p) {
  Pair v;
  __builtin_memcpy(&v, p, sizeof(v));
  return v;
}

}  // namespace

void SynthesisFilter::reset() {
  std::memset(v_, 0, sizeof(v_));
  slot_ = 0;
  synthesisTables();
}

void SynthesisFilter::synthesize(const double subbands[32], double* out, int stride) {
  const SynthesisTables& t = synthesisTables();
  double c[32];
  fastDct<32>(subbands, c, t.dctFactor);
  slot_ = (slot_ + 15) & 15;
  double* v = v_[slot_];
  // V[i] = cos((16 + i)(2k + 1) pi / 64) . S, expressed through the 32 DCT values.
  for (int i = 0; i < 16; ++i) v[i] = c[i + 16];
  v[16] = 0.0;
  for (int i = 17; i < 48; ++i) v[i] = -c[48 - i];
  for (int i = 48; i < 64; ++i) v[i] = -c[i - 48];

  // out[j] = sum over the 16 most recent slots of V (alternately their first and second
  // halves) times the window; four outputs at a time, the sums kept in registers.
  const double* rows[16];
  for (int i = 0; i < 8; ++i) {
    rows[2 * i] = v_[(slot_ + 2 * i) & 15];
    rows[2 * i + 1] = v_[(slot_ + 2 * i + 1) & 15] + 32;
  }
  for (int j = 0; j < 32; j += 8) {
    Pair a = {0.0, 0.0}, b = {0.0, 0.0}, c = {0.0, 0.0}, d = {0.0, 0.0};
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      const double* w = t.window + 32 * i + j;
      const double* r = rows[i] + j;
      a += loadPair(r) * loadPair(w);
      b += loadPair(r + 2) * loadPair(w + 2);
      c += loadPair(r + 4) * loadPair(w + 4);
      d += loadPair(r + 6) * loadPair(w + 6);
    }
    double* o = out + j * stride;
    o[0] = a[0];
    o[stride] = a[1];
    o[2 * stride] = b[0];
    o[3 * stride] = b[1];
    o[4 * stride] = c[0];
    o[5 * stride] = c[1];
    o[6 * stride] = d[0];
    o[7 * stride] = d[1];
  }
}

}  // namespace morbex
