#include "mpeg/layer3_hybrid_transform.h"

#include <cmath>

#include "mpeg/simd_level.h"
#include "mpeg/simd_vectors.h"

namespace morbex {

namespace {

// The transforms' constants, built once (function-local static: thread-safe).
struct HybridTables {
  // The 36-point IMDCT as an 18-point DCT-IV (see imdct36): the pre-scale of its inputs, the
  // odd-half factors of the 18-point DCT-II split, and the 9-point DCT-II kernel on the
  // symmetric sums (even outputs) and differences (odd outputs) of its inputs.
  // Held in eight copies each (simd::Splat): the transforms multiply whole vectors by them.
  simd::Splat imdctPreScale[18];
  simd::Splat imdctOddScale[9];
  simd::Splat dct9Even[5][4];
  simd::Splat dct9Odd[4][4];
  simd::Splat longWindow[4][36];
  double imdctShort[12][6];
  double shortWindow[12];

  HybridTables() {
    for (int k = 0; k < 18; ++k) imdctPreScale[k].set(0.5 / std::cos(M_PI * (2 * k + 1) / 72.0));
    for (int k = 0; k < 9; ++k) imdctOddScale[k].set(0.5 / std::cos(M_PI * (2 * k + 1) / 36.0));
    for (int k = 0; k < 4; ++k) {
      for (int m = 0; m < 5; ++m) dct9Even[m][k].set(std::cos(M_PI * (2 * m) * (2 * k + 1) / 18.0));
      for (int m = 0; m < 4; ++m)
        dct9Odd[m][k].set(std::cos(M_PI * (2 * m + 1) * (2 * k + 1) / 18.0));
    }
    for (int i = 0; i < 36; ++i) longWindow[0][i].set(std::sin(M_PI / 36.0 * (i + 0.5)));
    for (int i = 0; i < 36; ++i) {
      double start;
      if (i < 18)
        start = std::sin(M_PI / 36.0 * (i + 0.5));
      else if (i < 24)
        start = 1.0;
      else if (i < 30)
        start = std::sin(M_PI / 12.0 * (i - 18 + 0.5));
      else
        start = 0.0;
      longWindow[1][i].set(start);
      longWindow[3][35 - i].set(start);  // the stop window mirrors the start window
      longWindow[2][i].set(0.0);
    }
    for (int i = 0; i < 12; ++i) {
      shortWindow[i] = std::sin(M_PI / 12.0 * (i + 0.5));
      for (int k = 0; k < 6; ++k)
        imdctShort[i][k] = std::cos(M_PI / 24.0 * (2 * i + 7) * (2 * k + 1));
    }
  }
};

const HybridTables& hybridTables() {
  static const HybridTables instance;
  return instance;
}

// out[m] = sum over k of x[k] cos(m (2k + 1) pi / 18), m = 0..8. Inputs k and 8 - k share
// their cosines up to the sign (-1)^m, and the middle input counts only for even m (+-1).
template <typename T>
MORBEX_SIMD_INLINE void dct9(const HybridTables& t, const T* x, T* out) {
  T sum[4], diff[4];
  for (int k = 0; k < 4; ++k) {
    sum[k] = x[k] + x[8 - k];
    diff[k] = x[k] - x[8 - k];
  }
  for (int m = 0; m < 5; ++m) {
    const simd::Splat* c = t.dct9Even[m];
    const T part = sum[0] * simd::broadcast<T>(c[0]) + sum[1] * simd::broadcast<T>(c[1]) +
                   sum[2] * simd::broadcast<T>(c[2]) + sum[3] * simd::broadcast<T>(c[3]);
    out[2 * m] = (m & 1) ? part - x[4] : part + x[4];
  }
  for (int m = 0; m < 4; ++m) {
    const simd::Splat* c = t.dct9Odd[m];
    out[2 * m + 1] = diff[0] * simd::broadcast<T>(c[0]) + diff[1] * simd::broadcast<T>(c[1]) +
                     diff[2] * simd::broadcast<T>(c[2]) + diff[3] * simd::broadcast<T>(c[3]);
  }
}

// The 36-point IMDCT y[i] = sum over k of in[k] cos(pi / 72 (2i + 19)(2k + 1)) through the
// 18-point DCT-IV c[n] (the same sum with 2n + 1 in place of 2i + 19): y[i] = c[i + 9] for
// i < 9 and y[18 + i] = -c[8 - i], the other 18 outputs following by symmetry. The DCT-IV is
// the 18-point DCT-II W of in[k] / (2 cos((2k + 1) pi / 72)) with c[n] = W[n] + W[n + 1], and
// that DCT-II splits into two 9-point ones. Writes y[0..8] to low and y[18..26] to high.
template <typename T>
MORBEX_SIMD_INLINE void imdct36(const HybridTables& t, const T* in, T* low, T* high) {
  T u[18];
#pragma GCC unroll 18
  for (int k = 0; k < 18; ++k) u[k] = in[k] * simd::broadcast<T>(t.imdctPreScale[k]);
  T sum[9], diff[9];
#pragma GCC unroll 9
  for (int k = 0; k < 9; ++k) {
    sum[k] = u[k] + u[17 - k];
    diff[k] = (u[k] - u[17 - k]) * simd::broadcast<T>(t.imdctOddScale[k]);
  }
  T even[9], odd[9];
  dct9(t, sum, even);
  dct9(t, diff, odd);
  T w[18];
  for (int m = 0; m < 8; ++m) {
    w[2 * m] = even[m];
    w[2 * m + 1] = odd[m] + odd[m + 1];
  }
  w[16] = even[8];
  w[17] = odd[8];
  for (int i = 0; i < 8; ++i) low[i] = w[i + 9] + w[i + 10];
  low[8] = w[17];  // w[18] is 0
  for (int i = 0; i < 9; ++i) high[i] = -(w[8 - i] + w[9 - i]);
}

using simd::kLanes;

// The 18 lines of kLanes<V> neighbouring subbands from sb on, one subband a lane.
template <typename V>
MORBEX_SIMD_INLINE void loadSubbands(const double* x, int sb, V* in) {
  constexpr int W = kLanes<V>;
  const double* base = x + 18 * sb;
  int k0 = 0;
  // Unrolled in full: left as loops, GCC copied the blocks through the stack in 16-byte
  // halves and read them back as whole AVX2 vectors, a stalled store-to-load forwarding per
  // vector (a fifth of the AVX2 transform's time).
#pragma GCC unroll 18
  for (; k0 + W <= 18; k0 += W) {
    V block[W];
#pragma GCC unroll 8
    for (int l = 0; l < W; ++l) simd::load(block[l], base + 18 * l + k0);
    simd::transpose(block);
#pragma GCC unroll 8
    for (int k = 0; k < W; ++k) in[k0 + k] = block[k];
  }
  for (; k0 < 18; ++k0) {
    if constexpr (W == 1) {
      in[k0] = base[k0];
    } else {
      V lanes = V{};
      for (int l = 0; l < W; ++l) lanes[l] = base[18 * l + k0];
      in[k0] = lanes;
    }
  }
}

// One group of kLanes<V> neighbouring subbands from sb on: the IMDCT (three 12-point
// transforms for short blocks, with `win` unused), the window and the overlap-add: out gets
// the first half of the windowed outputs plus the overlap, the overlap keeps the second half.
template <typename V, bool Short>
MORBEX_SIMD_INLINE void transformSubbands(const HybridTables& t, const double* x, int sb,
                                          const simd::Splat* win, double (*overlap)[32],
                                          double (*out)[32]) {
  V in[18];
  loadSubbands(x, sb, in);
  if constexpr (Short) {
    // Three 12-point transforms at offsets 6, 12 and 18 of the 36 windowed outputs z, each
    // output the sum from zero of the windows that reach it, in the order of the windows.
    // Computed six outputs at a time as they are stored: as an array of 36 the outputs lay on
    // the stack, cleared first, and were read back from there.
    auto windowed = [&](int w, int i) {
      V sum = V{};
      for (int k = 0; k < 6; ++k) sum += t.imdctShort[i][k] * in[3 * k + w];
      return V(sum * t.shortWindow[i]);
    };
    for (int i = 0; i < 6; ++i) {
      V prev;
      simd::load(prev, &overlap[i][sb]);
      simd::store(&out[i][sb], V(V{} + prev));  // z[0..5] are zero
      simd::load(prev, &overlap[6 + i][sb]);
      simd::store(&out[6 + i][sb], V(V(V{} + windowed(0, i)) + prev));
      simd::load(prev, &overlap[12 + i][sb]);
      const V z12 = V(V{} + windowed(0, 6 + i)) + windowed(1, i);
      simd::store(&out[12 + i][sb], V(z12 + prev));
    }
    for (int i = 0; i < 6; ++i) {
      simd::store(&overlap[i][sb], V(V(V{} + windowed(1, 6 + i)) + windowed(2, i)));
      simd::store(&overlap[6 + i][sb], V(V{} + windowed(2, 6 + i)));
      simd::store(&overlap[12 + i][sb], V{});  // z[30..35] are zero
    }
  } else {
    V low[9], high[9];
    imdct36(t, in, low, high);
    // y[0..8] (low) and y[18..26] (high) give the other outputs by symmetry: y[17 - i] =
    // -y[i], y[35 - i] = y[18 + i]. Windowed and overlapped as they come: through arrays of
    // the 36 windowed values, the compiler kept those on the stack and the overlap-add
    // waited on their loads (a fifth of the transform's time at SSE2).
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i) {
      const int j = 17 - i;
      V prevI, prevJ;
      simd::load(prevI, &overlap[i][sb]);
      simd::load(prevJ, &overlap[j][sb]);
      simd::store(&out[i][sb], V(low[i] * simd::broadcast<V>(win[i]) + prevI));
      simd::store(&out[j][sb], V(-low[i] * simd::broadcast<V>(win[j]) + prevJ));
      simd::store(&overlap[i][sb], V(high[i] * simd::broadcast<V>(win[18 + i])));
      simd::store(&overlap[j][sb], V(high[i] * simd::broadcast<V>(win[35 - i])));
    }
  }
}

// Subbands begin..end-1, all of one kind and window, in groups as wide as Widest allows.
template <typename Widest, bool Short>
MORBEX_SIMD_INLINE void transformRun(const HybridTables& t, const double* x, int begin, int end,
                                     const simd::Splat* win, double (*overlap)[32],
                                     double (*out)[32]) {
  int sb = begin;
  if constexpr (kLanes<Widest> >= 8) {
    for (; sb + 8 <= end; sb += 8) transformSubbands<simd::V8, Short>(t, x, sb, win, overlap, out);
  }
  if constexpr (kLanes<Widest> >= 4) {
    for (; sb + 4 <= end; sb += 4) transformSubbands<simd::V4, Short>(t, x, sb, win, overlap, out);
  }
  if constexpr (kLanes<Widest> >= 2) {
    for (; sb + 2 <= end; sb += 2) transformSubbands<simd::V2, Short>(t, x, sb, win, overlap, out);
  }
  for (; sb < end; ++sb) transformSubbands<double, Short>(t, x, sb, win, overlap, out);
}

template <typename Widest>
MORBEX_SIMD_INLINE void transformGranule(const HybridTables& t, const HybridRun& r) {
  const int longEnd = r.longSubbands < r.limit ? r.longSubbands : r.limit;
  const simd::Splat* lowWindow = t.longWindow[r.lowWindowType];
  const simd::Splat* win = t.longWindow[r.windowType];
  int sb = 0;
  if (lowWindow != win) {
    sb = longEnd < 2 ? longEnd : 2;
    transformRun<Widest, false>(t, r.x, 0, sb, lowWindow, r.overlap, r.out);
  }
  transformRun<Widest, false>(t, r.x, sb, longEnd, win, r.overlap, r.out);
  if (longEnd < r.limit)
    transformRun<Widest, true>(t, r.x, longEnd, r.limit, nullptr, r.overlap, r.out);
}

void transformGranuleScalar(const HybridTables& t, const HybridRun& r) {
  transformGranule<double>(t, r);
}

void transformGranuleSse2(const HybridTables& t, const HybridRun& r) {
  transformGranule<simd::V2>(t, r);
}

__attribute__((target("avx2"))) void transformGranuleAvx2(const HybridTables& t,
                                                          const HybridRun& r) {
  transformGranule<simd::V4>(t, r);
}

__attribute__((target("avx512f"))) void transformGranuleAvx512(const HybridTables& t,
                                                               const HybridRun& r) {
  transformGranule<simd::V8>(t, r);
}

}  // namespace

void transformHybridGranule(const HybridRun& run) {
  const HybridTables& t = hybridTables();
  switch (activeSimdLevel()) {
    case SimdLevel::kScalar:
      transformGranuleScalar(t, run);
      break;
    case SimdLevel::kSse2:
      transformGranuleSse2(t, run);
      break;
    case SimdLevel::kAvx2:
      transformGranuleAvx2(t, run);
      break;
    case SimdLevel::kAvx512:
      transformGranuleAvx512(t, run);
      break;
  }
}

}  // namespace morbex
