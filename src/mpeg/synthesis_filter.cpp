#include "mpeg/synthesis_filter.h"

#include <cmath>
#include <cstring>

#include "mpeg/mpeg_tables.h"

namespace morbex {

namespace {

// Two doubles in one SSE2 register (GCC and Clang vector extension).
typedef double Pair __attribute__((vector_size(16)));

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
// multiplications instead of N^2. T is double, or Pair for two channels at once.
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

// Four doubles (GCC and Clang vector extension): one AVX register, or two SSE2 ones. Lane by
// lane the arithmetic is the same either way, so every machine computes identical samples.
typedef double Quad __attribute__((vector_size(32)));

// out[j * stride] = sum over the 16 rows of row[i][j] x window[32 i + j], j = 0..31, with the
// sums of eight outputs held in registers. No fused multiply-add: AVX without FMA.
inline __attribute__((always_inline)) void windowSumsBody(const double* const rows[16],
                                                          const double* window, double* out,
                                                          int stride) {
  for (int j = 0; j < 32; j += 8) {
    Quad a = {0.0, 0.0, 0.0, 0.0};
    Quad b = {0.0, 0.0, 0.0, 0.0};
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      const double* w = window + 32 * i + j;
      const double* r = rows[i] + j;
      // Unaligned loads through memcpy (a Quad-returning helper would change the ABI).
      Quad r0, r1, w0, w1;
      __builtin_memcpy(&r0, r, sizeof(Quad));
      __builtin_memcpy(&r1, r + 4, sizeof(Quad));
      __builtin_memcpy(&w0, w, sizeof(Quad));
      __builtin_memcpy(&w1, w + 4, sizeof(Quad));
      a += r0 * w0;
      b += r1 * w1;
    }
    double* o = out + j * stride;
    for (int n = 0; n < 4; ++n) {
      o[n * stride] = a[n];
      o[(n + 4) * stride] = b[n];
    }
  }
}

__attribute__((target("avx"))) void windowSumsAvx(const double* const rows[16],
                                                  const double* window, double* out, int stride) {
  windowSumsBody(rows, window, out, stride);
}

void windowSumsPlain(const double* const rows[16], const double* window, double* out,
                     int stride) {
  windowSumsBody(rows, window, out, stride);
}

using WindowSumsFn = void (*)(const double* const*, const double*, double*, int);

// Chosen once, on first use. Not an ifunc: a resolver runs while the program is still being
// relocated, before a sanitizer runtime is ready, and ThreadSanitizer builds crash there.
void windowSums(const double* const rows[16], const double* window, double* out, int stride) {
  static const WindowSumsFn chosen = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") ? &windowSumsAvx : &windowSumsPlain;
  }();
  chosen(rows, window, out, stride);
}

}  // namespace

void SynthesisFilter::reset() {
  std::memset(v_, 0, sizeof(v_));
  slot_ = 0;
  synthesisTables();
}

namespace {

// V[i] = cos((16 + i)(2k + 1) pi / 64) . S, i = 0..63, expressed through the 32 DCT values of
// the subband samples S; lane selects the channel when T is a Pair.
template <typename T>
inline void fillSlot(double* v, const T* dct, int lane) {
  auto at = [&](int k) {
    if constexpr (sizeof(T) == sizeof(double)) {
      (void)lane;
      return double(dct[k]);
    } else {
      return dct[k][lane];
    }
  };
  for (int i = 0; i < 16; ++i) v[i] = at(i + 16);
  v[16] = 0.0;
  for (int i = 17; i < 48; ++i) v[i] = -at(48 - i);
  for (int i = 48; i < 64; ++i) v[i] = -at(i - 48);
}

}  // namespace

double* SynthesisFilter::nextSlot() {
  slot_ = (slot_ + 15) & 15;
  return v_[slot_];
}

void SynthesisFilter::windowOutput(double* out, int stride) const {
  // The 16 most recent slots of V, alternately their first and second halves.
  const double* rows[16];
  for (int i = 0; i < 8; ++i) {
    rows[2 * i] = v_[(slot_ + 2 * i) & 15];
    rows[2 * i + 1] = v_[(slot_ + 2 * i + 1) & 15] + 32;
  }
  windowSums(rows, synthesisTables().window, out, stride);
}

void SynthesisFilter::synthesize(const double subbands[32], double* out, int stride) {
  double dct[32];
  fastDct<32>(subbands, dct, synthesisTables().dctFactor);
  fillSlot(nextSlot(), dct, 0);
  windowOutput(out, stride);
}

void SynthesisFilter::synthesizeStereo(SynthesisFilter& left, SynthesisFilter& right,
                                       const double leftSubbands[32],
                                       const double rightSubbands[32], double* out) {
  // One DCT for both channels, each lane of a Pair carrying one of them.
  Pair both[32];
  for (int k = 0; k < 32; ++k) both[k] = Pair{leftSubbands[k], rightSubbands[k]};
  Pair dct[32];
  fastDct<32>(both, dct, synthesisTables().dctFactor);
  fillSlot(left.nextSlot(), dct, 0);
  fillSlot(right.nextSlot(), dct, 1);
  left.windowOutput(out, 2);
  right.windowOutput(out + 1, 2);
}

}  // namespace morbex
