#include "mpeg/synthesis_filter.h"

#include <cmath>
#include <cstring>

#include "mpeg/mpeg_tables.h"
#include "mpeg/simd_level.h"
#include "mpeg/simd_vectors.h"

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
// multiplications instead of N^2. T is double, or a vector of independent transforms.
template <int N, typename T>
__attribute__((always_inline)) inline void fastDct(const T* x, T* out, const double* factors) {
  if constexpr (N == 1) {
    out[0] = x[0];
  } else {
    constexpr int H = N / 2;
    const double* f = factors + dctFactorOffset(N);
    T sum[H], diff[H], even[H], odd[H];
#pragma GCC unroll 16
    for (int k = 0; k < H; ++k) {
      sum[k] = x[k] + x[N - 1 - k];
      diff[k] = (x[k] - x[N - 1 - k]) * f[k];
    }
    fastDct<H>(sum, even, factors);
    fastDct<H>(diff, odd, factors);
#pragma GCC unroll 16
    for (int m = 0; m < H - 1; ++m) {
      out[2 * m] = even[m];
      out[2 * m + 1] = odd[m] + odd[m + 1];
    }
    out[N - 2] = even[H - 1];
    out[N - 1] = odd[H - 1];
  }
}

}  // namespace

void SynthesisFilter::reset() {
  std::memset(v_, 0, sizeof(v_));
  slot_ = 0;
  synthesisTables();
}

double* SynthesisFilter::nextSlot() {
  slot_ = (slot_ + 15) & 15;
  return v_[slot_];
}

void SynthesisFilter::recentRows(const double* rows[16]) const {
  // The 16 most recent slots of V, alternately their first and second halves.
  for (int i = 0; i < 8; ++i) {
    rows[2 * i] = v_[(slot_ + 2 * i) & 15];
    rows[2 * i + 1] = v_[(slot_ + 2 * i + 1) & 15] + 32;
  }
}

namespace {

using simd::kLanes;

// V[i] = cos((16 + i)(2k + 1) pi / 64) . S, i = 0..63, expressed through the 32 DCT values
// of the subband samples S: V[0..15] = dct[16..31], V[16] = 0, V[17..47] = -dct[31..1],
// V[48..63] = -dct[0..15]. dct[32] must be readable (its value is not used).
template <typename V>
MORBEX_SIMD_INLINE void fillSlot(double* v, const double* dct) {
  constexpr int W = kLanes<V>;
  for (int i = 0; i < 16; i += W) {
    V a, b;
    simd::load(a, dct + 16 + i);
    simd::store(v + i, a);
    simd::load(b, dct + i);
    simd::store(v + 48 + i, V(-b));
  }
  // V[16 + m] = -dct[32 - m] for m = 0..31, taken in reversed blocks; V[16] is set after.
  for (int m = 0; m < 32; m += W) {
    V a;
    simd::load(a, dct + 32 - m - (W - 1));
    simd::reverse(a);
    simd::store(v + 16 + m, V(-a));
  }
  v[16] = 0.0;
}

// out[j] = sum over the 16 rows of row[i][j] x window[32 i + j], j = 0..31, each sum taken
// from 0 in row order. Both channels at once when Stereo (the window is loaded once
// for both), written interleaved; else one channel, written contiguously. `Pass` outputs per
// channel are summed together, in as many registers as the level holds.
template <typename V, int Pass, bool Stereo>
MORBEX_SIMD_INLINE void windowSums(const double* const left[16], const double* const right[16],
                                   const double* window, double* out) {
  constexpr int W = kLanes<V>;
  constexpr int A = Pass / W;
  for (int j0 = 0; j0 < 32; j0 += Pass) {
    V l[A], r[A];
    for (int a = 0; a < A; ++a) l[a] = r[a] = V{};
    // Not unrolled: unrolled, the compiler loads every row and window block ahead and spills
    // them to the stack.
#pragma GCC unroll 1
    for (int i = 0; i < 16; ++i) {
      const double* w = window + 32 * i + j0;
#pragma GCC unroll 32
      for (int a = 0; a < A; ++a) {
        V wv, lv;
        simd::load(wv, w + a * W);
        simd::load(lv, left[i] + j0 + a * W);
        l[a] += lv * wv;
        if constexpr (Stereo) {
          V rv;
          simd::load(rv, right[i] + j0 + a * W);
          r[a] += rv * wv;
        }
      }
    }
    for (int a = 0; a < A; ++a) {
      if constexpr (Stereo) simd::storeInterleaved(out + 2 * (j0 + a * W), l[a], r[a]);
      else simd::store(out + j0 + a * W, l[a]);
    }
  }
}

// Up to this many time slots are transformed at once before their window sums.
constexpr int kSlotsPerChunk = 8;

// The DCTs of kLanes<V> transforms, each lane one of them: in[t] holds 32 subband samples,
// out[t] receives 32 values. Every loop has a fixed count, so that the whole block stays in
// registers.
template <typename V>
MORBEX_SIMD_INLINE void dctLanes(const double* const* in, double* const* out,
                                 const double* factors) {
  constexpr int W = kLanes<V>;
  V x[32];
#pragma GCC unroll 32
  for (int k0 = 0; k0 < 32; k0 += W) {
    V block[W];
#pragma GCC unroll 8
    for (int t = 0; t < W; ++t) simd::load(block[t], in[t] + k0);
    simd::transpose(block);
#pragma GCC unroll 8
    for (int t = 0; t < W; ++t) x[k0 + t] = block[t];
  }
  V d[32];
  fastDct<32>(x, d, factors);
#pragma GCC unroll 32
  for (int k0 = 0; k0 < 32; k0 += W) {
    V block[W];
#pragma GCC unroll 8
    for (int t = 0; t < W; ++t) block[t] = d[k0 + t];
    simd::transpose(block);
#pragma GCC unroll 8
    for (int t = 0; t < W; ++t) simd::store(out[t] + k0, block[t]);
  }
}

// The whole filter bank on `slots` time slots of one or two channels. V is the vector of the
// transforms (double: the scalar reference), Pass the window outputs summed at once.
template <typename V, int Pass>
MORBEX_SIMD_INLINE void synthesizeBlockBody(SynthesisFilter* filters, int channels,
                                            const double* const subbands[2], int slots,
                                            double* out) {
  constexpr int W = kLanes<V>;
  const SynthesisTables& tables = synthesisTables();
  // 33 values a slot: fillSlot reads one past the DCT's 32.
  alignas(64) double dct[2][kSlotsPerChunk][33];
  alignas(64) double unused[32];
  for (int s0 = 0; s0 < slots; s0 += kSlotsPerChunk) {
    const int n = slots - s0 < kSlotsPerChunk ? slots - s0 : kSlotsPerChunk;
    // The transforms of the chunk, slot by slot; lanes past the last one repeat it into
    // `unused`.
    const double* in[2 * kSlotsPerChunk + W];
    double* result[2 * kSlotsPerChunk + W];
    int count = 0;
    for (int s = 0; s < n; ++s) {
      for (int ch = 0; ch < channels; ++ch) {
        in[count] = subbands[ch] + 32 * (s0 + s);
        result[count] = dct[ch][s];
        ++count;
      }
    }
    for (int t = count; t % W; ++t) {
      in[t] = in[count - 1];
      result[t] = unused;
    }
    for (int t = 0; t < count; t += W) dctLanes<V>(in + t, result + t, tables.dctFactor);
    for (int s = 0; s < n; ++s) {
      const double* rows[2][16];
      for (int ch = 0; ch < channels; ++ch) {
        fillSlot<V>(filters[ch].nextSlot(), dct[ch][s]);
        filters[ch].recentRows(rows[ch]);
      }
      double* samples = out + size_t(s0 + s) * 32 * size_t(channels);
      if (channels == 2) windowSums<V, Pass, true>(rows[0], rows[1], tables.window, samples);
      else windowSums<V, Pass, false>(rows[0], nullptr, tables.window, samples);
    }
  }
}

void synthesizeBlockScalar(SynthesisFilter* filters, int channels, const double* const subbands[2],
                           int slots, double* out) {
  synthesizeBlockBody<double, 32>(filters, channels, subbands, slots, out);
}

void synthesizeBlockSse2(SynthesisFilter* filters, int channels, const double* const subbands[2],
                         int slots, double* out) {
  synthesizeBlockBody<simd::V2, 8>(filters, channels, subbands, slots, out);
}

__attribute__((target("avx2"))) void synthesizeBlockAvx2(SynthesisFilter* filters, int channels,
                                                         const double* const subbands[2],
                                                         int slots, double* out) {
  synthesizeBlockBody<simd::V4, 16>(filters, channels, subbands, slots, out);
}

__attribute__((target("avx512f"))) void synthesizeBlockAvx512(SynthesisFilter* filters,
                                                              int channels,
                                                              const double* const subbands[2],
                                                              int slots, double* out) {
  synthesizeBlockBody<simd::V8, 32>(filters, channels, subbands, slots, out);
}

}  // namespace

void SynthesisFilter::synthesizeBlock(SynthesisFilter* filters, int channels,
                                      const double* const subbands[2], int slots, double* out) {
  switch (activeSimdLevel()) {
    case SimdLevel::kScalar: return synthesizeBlockScalar(filters, channels, subbands, slots, out);
    case SimdLevel::kSse2: return synthesizeBlockSse2(filters, channels, subbands, slots, out);
    case SimdLevel::kAvx2: return synthesizeBlockAvx2(filters, channels, subbands, slots, out);
    case SimdLevel::kAvx512: return synthesizeBlockAvx512(filters, channels, subbands, slots, out);
  }
}

void SynthesisFilter::synthesize(const double subbands[32], double* out, int stride) {
  const double* const in[2] = {subbands, nullptr};
  double samples[32];
  synthesizeBlock(this, 1, in, 1, samples);
  for (int j = 0; j < 32; ++j) out[j * stride] = samples[j];
}

}  // namespace morbex
