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
constexpr int dctFactorOffset(int n) {
  return n == 32 ? 0 : n == 16 ? 16 : n == 8 ? 24 : n == 4 ? 28 : 30;
}

struct SynthesisTables {
  simd::Splat dctFactor[32];  // in eight copies: the DCT multiplies whole vectors by them
  // D[i] x 32768 x 1/32768: the standard's window at the exact output scale, with the 1/32768
  // factor folded in (a power of two, so the product is exact). A 32767 factor would leave
  // every sample 0.003 % low.
  alignas(64) double window[512];
  // The window as the sums use it, row r at 32 r: its values 0..15 for outputs 0..15, and at
  // 16 + j the value of output 32 - j, negated on even rows (the antisymmetric first halves
  // of V), so that one stored V value serves both outputs; 16 + 0 is 0 (no output 32). Odd
  // rows are negated whole: they meet the second halves of V, which the filter keeps with
  // their sign flipped (V[32..48] are negated DCT values, stored as the DCT values), and a
  // product with the negated factor equals the negated product, bit for bit.
  alignas(64) double paired[16][32];
  double middle[16];  // value 16 of each row, for output 16 (used on odd rows only), negated
  simd::Splat middleSplat[16];  // the same in eight copies, for two slots' sums at once

  SynthesisTables() {
    for (int n = 32; n >= 2; n /= 2) {
      for (int k = 0; k < n / 2; ++k)
        dctFactor[dctFactorOffset(n) + k].set(0.5 / std::cos((2 * k + 1) * M_PI / (2.0 * n)));
    }
    for (int i = 0; i < 512; ++i)
      window[i] = tables::kSynthesisWindowQ16[i] / 2.0 * (1.0 / 32768.0);
    for (int r = 0; r < 16; ++r) {
      const double* w = window + 32 * r;
      const double sign = (r & 1) ? -1.0 : 1.0;
      for (int j = 0; j < 16; ++j) paired[r][j] = sign * w[j];
      paired[r][16] = 0.0;
      for (int j = 1; j < 16; ++j) paired[r][16 + j] = -w[32 - j];
      middle[r] = -w[16];
      middleSplat[r].set(middle[r]);
    }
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
__attribute__((always_inline)) inline void fastDct(const T* x, T* out, const simd::Splat* factors) {
  if constexpr (N == 1) {
    out[0] = x[0];
  } else {
    constexpr int H = N / 2;
    const simd::Splat* f = factors + dctFactorOffset(N);
    T sum[H], diff[H], even[H], odd[H];
#pragma GCC unroll 16
    for (int k = 0; k < H; ++k) {
      sum[k] = x[k] + x[N - 1 - k];
      diff[k] = (x[k] - x[N - 1 - k]) * simd::broadcast<T>(f[k]);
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
  std::memset(ring_, 0, sizeof(ring_));
  std::memset(middle_, 0, sizeof(middle_));
  slot_ = 0;
  synthesisTables();
}

int SynthesisFilter::advance() {
  slot_ = slot_ == 0 ? kPositions - 1 : slot_ - 1;
  return slot_;
}

namespace {

using simd::kLanes;

// V[i] = cos((16 + i)(2k + 1) pi / 64) . S, i = 0..63, expressed through the 32 DCT values
// of the subband samples S: V[0..15] = dct[16..31], V[16] = 0, V[17..47] = -dct[31..1],
// V[48..63] = -dct[0..15]. Stores what the filter keeps of it (V[0..15], and V[32..48]
// negated: dct[16..0]) as its newest slot, at both places of the ring.
template <typename V>
MORBEX_SIMD_INLINE void fillSlot(SynthesisFilter& filter, const double* dct) {
  constexpr int W = kLanes<V>;
  const int slot = filter.advance();
  double* first = filter.slotRow(slot);
  double* copy = filter.slotRow(slot + SynthesisFilter::kPositions);
  for (int i = 0; i < 16; i += W) {
    V a;
    simd::load(a, dct + 16 + i);
    simd::store(first + i, a);
    simd::store(copy + i, a);
  }
  // -V[32 + j] = dct[16 - j] for j = 0..15, taken in reversed blocks.
  for (int j = 0; j < 16; j += W) {
    V b;
    simd::load(b, dct + 17 - j - W);
    simd::reverse(b);
    simd::store(first + 16 + j, b);
    simd::store(copy + 16 + j, b);
  }
  *filter.slotMiddle(slot) = *filter.slotMiddle(slot + SynthesisFilter::kPositions) = dct[0];
}

// out[j] = sum over the 16 rows of row[i][j] x window[32 i + j], j = 0..31, each sum taken
// from 0 in row order, where row i is the first half of the i-th most recent slot of V for
// even i, its second half for odd i. Outputs j and 32 - j (j = 1..15) read the same stored
// value, exactly negated on even rows: one load serves both, and the sign sits in the
// window (the product of the negated value equals the product with the negated factor).
// Output 16 reads value 16, which is 0 on every even row: its sum adds the odd rows only,
// the same value since a sum started from +0 is never -0 and so adding a zero leaves it.
// Both channels at once when Stereo (the window loaded once for both), written
// interleaved, else one written contiguously; G vectors of V values a channel at a time.
// With Slots = 2 the sums of the two most recent slots at once (the window loaded once for
// both): the older one's samples written first, the newer one's right after them.
template <typename V, int G, bool Stereo, int Slots = 1>
MORBEX_SIMD_INLINE void windowSums(SynthesisFilter* filters, const SynthesisTables& tables,
                                   double* out) {
  const double* const window = tables.paired[0];
  const double* const middleWindow = tables.middle;
  constexpr int W = kLanes<V>;
  constexpr int J = G * W;
  constexpr int C = Stereo ? 2 : 1;
  constexpr int T = Slots;
  static_assert(16 % J == 0 && (T == 1 || T == 2));
  // rows[t][c]: the newest slot of output t (t = T - 1 the most recent) in channel c.
  const double* rows[T][C];
  const double* middle[T][C];
  for (int c = 0; c < C; ++c) {
    for (int t = 0; t < T; ++t) {
      const int position = filters[c].newest() + (T - 1 - t);
      rows[t][c] = filters[c].slotRow(position);
      middle[t][c] = filters[c].slotMiddle(position);
    }
  }
  for (int j0 = 0; j0 < 16; j0 += J) {
    V direct[T][C][G], mirrored[T][C][G];
    for (int t = 0; t < T; ++t)
      for (int c = 0; c < C; ++c)
        for (int g = 0; g < G; ++g) direct[t][c][g] = mirrored[t][c][g] = V{};
          // Two rows a step: the even row is the first half of its slot (stored values 0..15),
          // the odd one the second half of the next slot (values 16..31). Not unrolled further:
          // unrolled, the compiler loads rows and window blocks ahead and spills them.
#pragma GCC unroll 1
    for (int p = 0; p < 8; ++p) {
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) {
        const double* w = window + 32 * (2 * p + h) + j0;
        const int at = 64 * p + 48 * h + j0;
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g) {
          V wd, wm;
          simd::load(wd, w + g * W);
          simd::load(wm, w + 16 + g * W);
          simd::inRegister(wd);
          simd::inRegister(wm);
#pragma GCC unroll 2
          for (int t = 0; t < T; ++t) {
#pragma GCC unroll 2
            for (int c = 0; c < C; ++c) {
              V x;
              simd::load(x, rows[t][c] + at + g * W);

              direct[t][c][g] += x * wd;
              mirrored[t][c][g] += x * wm;
            }
          }
        }
      }
    }
    for (int t = 0; t < T; ++t) {
      double* const samples = out + 32 * C * t;
      for (int g = 0; g < G; ++g) {
        const int j = j0 + g * W;
        if constexpr (Stereo && W == 2) {
          // mirrored lanes hold outputs 32 - j and 31 - j: their halves interleaved by
          // channel are the sample pairs of those outputs, without reversing the lanes first.
          simd::storeInterleaved(samples + 2 * j, direct[t][0][g], direct[t][1][g]);
          simd::store(samples + 2 * (31 - j),
                      V(__builtin_shufflevector(mirrored[t][0][g], mirrored[t][1][g], 1, 3)));
          if (j > 0) {
            simd::store(samples + 2 * (32 - j),
                        V(__builtin_shufflevector(mirrored[t][0][g], mirrored[t][1][g], 0, 2)));
          }
          continue;
        }
        // mirrored lanes j..j+W-1 hold outputs 32-j..33-j-W: reversed, they start at 33-j-W.
        const int m = 33 - j - W;
        if constexpr (Stereo) {
          simd::storeInterleaved(samples + 2 * j, direct[t][0][g], direct[t][1][g]);
          if (j > 0) {
            simd::storeInterleavedReversed(samples + 2 * m, mirrored[t][0][g], mirrored[t][1][g]);
          } else if constexpr (W > 1) {
            // The last lane would be output 32, which does not exist.
            simd::storeInterleavedReversed(samples + 2 * m, mirrored[t][0][g], mirrored[t][1][g],
                                           2 * (W - 1));
          }
          continue;
        }
        simd::reverse(mirrored[t][0][g]);
        simd::store(samples + j, direct[t][0][g]);
        if (j > 0) {
          simd::store(samples + m, mirrored[t][0][g]);
        } else if constexpr (W > 1) {
          double lanes[W];
          simd::store(lanes, mirrored[t][0][g]);
          std::memcpy(samples + m, lanes, sizeof(double) * (W - 1));
        }
      }
    }
  }
  if constexpr (T == 2) {
    // The older slot's middle values follow the newer one's: lane 0 the newer slot's sum,
    // lane 1 the older one's.
    for (int c = 0; c < C; ++c) {
      simd::V2 sum{};
      for (int p = 0; p < 8; ++p) {
        simd::V2 v;
        simd::load(v, middle[1][c] + 2 * p + 1);
        sum += v * simd::broadcast<simd::V2>(tables.middleSplat[2 * p + 1]);
      }
      out[32 * C + (Stereo ? 32 + c : 16)] = sum[0];
      out[Stereo ? 32 + c : 16] = sum[1];
    }
  } else {
    for (int c = 0; c < C; ++c) {
      double sum = 0.0;
      for (int p = 0; p < 8; ++p) sum += middle[0][c][2 * p + 1] * middleWindow[2 * p + 1];
      out[Stereo ? 32 + c : 16] = sum;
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
                                 const simd::Splat* factors) {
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

// Two lanes (SSE2), two channels: the DCT of one time slot of both channels, lane c channel c,
// stored straight into the filters' newest slots, with what fillSlot stores (the same values:
// copies and exact negations), without the round trip through a buffer of DCT values.
MORBEX_SIMD_INLINE void dctIntoSlotsFrom(SynthesisFilter* filters, const simd::V2 (&x)[32],
                                         const simd::Splat* factors) {
  using simd::V2;
  V2 d[32];
  fastDct<32>(x, d, factors);
  double* first[2];
  double* copy[2];
  for (int c = 0; c < 2; ++c) {
    const int slot = filters[c].advance();
    first[c] = filters[c].slotRow(slot);
    copy[c] = filters[c].slotRow(slot + SynthesisFilter::kPositions);
    *filters[c].slotMiddle(slot) = *filters[c].slotMiddle(slot + SynthesisFilter::kPositions) =
        d[0][c];
  }
  // V[0..15] = dct[16..31]; -V[32 + j] = dct[16 - j], j = 0..15.
#pragma GCC unroll 8
  for (int i = 0; i < 16; i += 2) {
    V2 rows[2] = {d[16 + i], d[17 + i]};
    simd::transpose(rows);
    V2 mirrored[2] = {d[16 - i], d[15 - i]};
    simd::transpose(mirrored);
    for (int c = 0; c < 2; ++c) {
      simd::store(first[c] + i, rows[c]);
      simd::store(copy[c] + i, rows[c]);
      simd::store(first[c] + 16 + i, mirrored[c]);
      simd::store(copy[c] + 16 + i, mirrored[c]);
    }
  }
}

MORBEX_SIMD_INLINE void dctIntoSlots(SynthesisFilter* filters, const double* left,
                                     const double* right, const simd::Splat* factors) {
  using simd::V2;
  V2 x[32];
#pragma GCC unroll 16
  for (int k = 0; k < 32; k += 2) {
    V2 block[2];
    simd::load(block[0], left + k);
    simd::load(block[1], right + k);
    simd::transpose(block);
    x[k] = block[0];
    x[k + 1] = block[1];
  }
  dctIntoSlotsFrom(filters, x, factors);
}

// Four lanes (AVX2), two channels: the DCTs of two time slots of both channels, lane 2 t + c
// slot t channel c, stored straight into the filters' two newest slots as dctIntoSlots does.
MORBEX_SIMD_INLINE void dctIntoTwoSlotsFrom(SynthesisFilter* filters, const simd::V4 (&x)[32],
                                            const simd::Splat* factors) {
  using simd::V4;
  V4 d[32];
  fastDct<32>(x, d, factors);
  double* first[4];
  double* copy[4];
  for (int t = 0; t < 2; ++t) {
    for (int c = 0; c < 2; ++c) {
      const int lane = 2 * t + c;
      const int position = filters[c].advance();
      first[lane] = filters[c].slotRow(position);
      copy[lane] = filters[c].slotRow(position + SynthesisFilter::kPositions);
      *filters[c].slotMiddle(position) =
          *filters[c].slotMiddle(position + SynthesisFilter::kPositions) = d[0][lane];
    }
  }
  // V[0..15] = dct[16..31]; -V[32 + j] = dct[16 - j], j = 0..15: each a transpose of four
  // DCT values, the mirrored ones taken in falling order.
#pragma GCC unroll 4
  for (int i = 0; i < 16; i += 4) {
    V4 rows[4] = {d[16 + i], d[17 + i], d[18 + i], d[19 + i]};
    simd::transpose(rows);
    V4 mirrored[4] = {d[16 - i], d[15 - i], d[14 - i], d[13 - i]};
    simd::transpose(mirrored);
#pragma GCC unroll 4
    for (int lane = 0; lane < 4; ++lane) {
      simd::store(first[lane] + i, rows[lane]);
      simd::store(copy[lane] + i, rows[lane]);
      simd::store(first[lane] + 16 + i, mirrored[lane]);
      simd::store(copy[lane] + 16 + i, mirrored[lane]);
    }
  }
}

MORBEX_SIMD_INLINE void dctIntoTwoSlots(SynthesisFilter* filters, const double* const subbands[2],
                                        int slot, const simd::Splat* factors) {
  using simd::V4;
  const double* in[4];
  for (int t = 0; t < 2; ++t)
    for (int c = 0; c < 2; ++c) in[2 * t + c] = subbands[c] + 32 * (slot + t);
  V4 x[32];
#pragma GCC unroll 8
  for (int k0 = 0; k0 < 32; k0 += 4) {
    V4 block[4];
#pragma GCC unroll 4
    for (int lane = 0; lane < 4; ++lane) simd::load(block[lane], in[lane] + k0);
    simd::transpose(block);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) x[k0 + i] = block[i];
  }
  dctIntoTwoSlotsFrom(filters, x, factors);
}

// Two stereo slots a step from the layout of slot pairs (SynthesisFilter::synthesizePairedSlots):
// each DCT input vector is one load, the lanes already those of the transforms above.
template <typename V>
MORBEX_SIMD_INLINE void synthesizePairedBody(SynthesisFilter* filters, const double* lanes,
                                             int slots, double* out) {
  const SynthesisTables& tables = synthesisTables();
  for (int s = 0; s < slots; s += 2) {
    const double* pair = lanes + 64 * s;
    if constexpr (kLanes<V> == 2) {
      for (int t = 0; t < 2; ++t) {
        V x[32];
#pragma GCC unroll 32
        for (int k = 0; k < 32; ++k) simd::load(x[k], pair + 4 * k + 2 * t);
        dctIntoSlotsFrom(filters, x, tables.dctFactor);
      }
    } else {
      V x[32];
#pragma GCC unroll 32
      for (int k = 0; k < 32; ++k) simd::load(x[k], pair + 4 * k);
      dctIntoTwoSlotsFrom(filters, x, tables.dctFactor);
    }
    windowSums<V, 1, true, 2>(filters, tables, out + size_t(s) * 64);
  }
}

// The whole filter bank on `slots` time slots of one or two channels. V is the vector of the
// transforms (double: the scalar reference); the window sums take G vectors of a stereo
// channel at a time, twice as many of a mono one, and PG of each channel of two stereo slots.
template <typename V, int G, int PG>
MORBEX_SIMD_INLINE void synthesizeBlockBody(SynthesisFilter* filters, int channels,
                                            const double* const subbands[2], int slots,
                                            double* out) {
  constexpr int W = kLanes<V>;
  const SynthesisTables& tables = synthesisTables();
  alignas(64) double dct[2][kSlotsPerChunk][32];
  alignas(64) double unused[32];
  if constexpr (W == 2) {
    if (channels == 2) {
      int s = 0;
      for (; s + 2 <= slots; s += 2) {
        dctIntoSlots(filters, subbands[0] + 32 * s, subbands[1] + 32 * s, tables.dctFactor);
        dctIntoSlots(filters, subbands[0] + 32 * (s + 1), subbands[1] + 32 * (s + 1),
                     tables.dctFactor);
        windowSums<V, PG, true, 2>(filters, tables, out + size_t(s) * 64);
      }
      if (s < slots) {
        dctIntoSlots(filters, subbands[0] + 32 * s, subbands[1] + 32 * s, tables.dctFactor);
        windowSums<V, G, true>(filters, tables, out + size_t(s) * 64);
      }
      return;
    }
  }
  int start = 0;
  if constexpr (W == 4) {
    if (channels == 2) {
      int s = 0;
      for (; s + 2 <= slots; s += 2) {
        dctIntoTwoSlots(filters, subbands, s, tables.dctFactor);
        windowSums<V, PG, true, 2>(filters, tables, out + size_t(s) * 64);
      }
      // An odd count: the last slot through the chunks below.
      start = s;
    }
  }
  for (int s0 = start; s0 < slots; s0 += kSlotsPerChunk) {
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
    int s = 0;
    if (channels == 2) {
      // Two slots at a time (a mono one as many values a channel as a stereo one), then the
      // last one of an odd count.
      for (; s + 2 <= n; s += 2) {
        for (int t = 0; t < 2; ++t)
          for (int ch = 0; ch < 2; ++ch) fillSlot<V>(filters[ch], dct[ch][s + t]);
        windowSums<V, PG, true, 2>(filters, tables, out + size_t(s0 + s) * 64);
      }
    } else if constexpr (W <= 4) {
      // (AVX-512 takes a mono slot at a time: paired, it measured a tenth slower.)
      constexpr int MP = 2 * PG * W <= 16 ? 2 * PG : PG;
      for (; s + 2 <= n; s += 2) {
        fillSlot<V>(filters[0], dct[0][s]);
        fillSlot<V>(filters[0], dct[0][s + 1]);
        windowSums<V, MP, false, 2>(filters, tables, out + size_t(s0 + s) * 32);
      }
    }
    for (; s < n; ++s) {
      for (int ch = 0; ch < channels; ++ch) fillSlot<V>(filters[ch], dct[ch][s]);
      double* samples = out + size_t(s0 + s) * 32 * size_t(channels);
      if (channels == 2) {
        windowSums<V, G, true>(filters, tables, samples);
      } else {
        constexpr int M = 2 * G * W <= 16 ? 2 * G : G;
        windowSums<V, M, false>(filters, tables, samples);
      }
    }
  }
}

void synthesizeBlockScalar(SynthesisFilter* filters, int channels, const double* const subbands[2],
                           int slots, double* out) {
  synthesizeBlockBody<double, 8, 8>(filters, channels, subbands, slots, out);
}

void synthesizeBlockSse2(SynthesisFilter* filters, int channels, const double* const subbands[2],
                         int slots, double* out) {
  synthesizeBlockBody<simd::V2, 2, 1>(filters, channels, subbands, slots, out);
}

__attribute__((target("avx2"))) void synthesizeBlockAvx2(SynthesisFilter* filters, int channels,
                                                         const double* const subbands[2], int slots,
                                                         double* out) {
  synthesizeBlockBody<simd::V4, 2, 1>(filters, channels, subbands, slots, out);
}

__attribute__((target("avx512f"))) void synthesizeBlockAvx512(SynthesisFilter* filters,
                                                              int channels,
                                                              const double* const subbands[2],
                                                              int slots, double* out) {
  synthesizeBlockBody<simd::V8, 2, 1>(filters, channels, subbands, slots, out);
}

void synthesizePairedSse2(SynthesisFilter* filters, const double* lanes, int slots, double* out) {
  synthesizePairedBody<simd::V2>(filters, lanes, slots, out);
}

__attribute__((target("avx2"))) void synthesizePairedAvx2(SynthesisFilter* filters,
                                                          const double* lanes, int slots,
                                                          double* out) {
  synthesizePairedBody<simd::V4>(filters, lanes, slots, out);
}

}  // namespace

bool SynthesisFilter::takesPairedSlots() {
  const SimdLevel level = activeSimdLevel();
  return level == SimdLevel::kSse2 || level == SimdLevel::kAvx2;
}

void SynthesisFilter::synthesizePairedSlots(SynthesisFilter* filters, const double* lanes,
                                            int slots, double* out) {
  switch (activeSimdLevel()) {
    case SimdLevel::kSse2:
      return synthesizePairedSse2(filters, lanes, slots, out);
    case SimdLevel::kAvx2:
      return synthesizePairedAvx2(filters, lanes, slots, out);
    case SimdLevel::kScalar:
    case SimdLevel::kAvx512:
      break;
  }
  // The plain layout, [channel][slot][subband].
  constexpr int kMaxSlots = 12;
  double plain[2][kMaxSlots][32];
  for (int s = 0; s < slots && s < kMaxSlots; ++s)
    for (int k = 0; k < 32; ++k)
      for (int c = 0; c < 2; ++c) plain[c][s][k] = lanes[128 * (s / 2) + 4 * k + 2 * (s % 2) + c];
  const double* const subbands[2] = {plain[0][0], plain[1][0]};
  synthesizeBlock(filters, 2, subbands, slots < kMaxSlots ? slots : kMaxSlots, out);
}

void SynthesisFilter::synthesizeBlock(SynthesisFilter* filters, int channels,
                                      const double* const subbands[2], int slots, double* out) {
  switch (activeSimdLevel()) {
    case SimdLevel::kScalar:
      return synthesizeBlockScalar(filters, channels, subbands, slots, out);
    case SimdLevel::kSse2:
      return synthesizeBlockSse2(filters, channels, subbands, slots, out);
    case SimdLevel::kAvx2:
      return synthesizeBlockAvx2(filters, channels, subbands, slots, out);
    case SimdLevel::kAvx512:
      return synthesizeBlockAvx512(filters, channels, subbands, slots, out);
  }
}

void SynthesisFilter::synthesize(const double subbands[32], double* out, int stride) {
  const double* const in[2] = {subbands, nullptr};
  double samples[32];
  synthesizeBlock(this, 1, in, 1, samples);
  for (int j = 0; j < 32; ++j) out[j * stride] = samples[j];
}

}  // namespace morbex
