#include "mpeg/layer3_decoder.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "mpeg/huffman_decoder.h"
#include "mpeg/layer3_hybrid_transform.h"
#include "mpeg/mpeg_tables.h"
#include "mpeg/simd_level.h"
#include "mpeg/simd_vectors.h"

namespace morbex {

namespace {

constexpr double kSqrtHalf = 0.7071067811865476;
constexpr int kGainTableSize = 378;
constexpr int kPowerTableSize = 8207;

// The process-wide layer III tables, built once (function-local static: thread-safe).
struct Layer3Tables {
  double gain[kGainTableSize];
  double power[kPowerTableSize];
  double cs[8];
  double ca[8];
  double intensityMpeg1[7][2];      // [position][left, right]
  double intensityMpeg2[2][32][2];  // [intensity scale][position][left, right]

  Layer3Tables() {
    for (int i = 0; i < kGainTableSize; ++i) gain[i] = std::pow(2.0, -0.25 * (i - 46));
    for (int i = 0; i < kPowerTableSize; ++i) power[i] = std::pow(double(i), 4.0 / 3.0);
    for (int i = 0; i < 8; ++i) {
      const double c = tables::kAliasCoefficients[i];
      const double root = std::sqrt(1.0 + c * c);
      cs[i] = 1.0 / root;
      ca[i] = c / root;
    }
    for (int pos = 0; pos < 7; ++pos) {
      if (pos == 6) {
        intensityMpeg1[pos][0] = 1.0;
        intensityMpeg1[pos][1] = 0.0;
      } else {
        const double ratio = std::tan(pos * M_PI / 12.0);
        intensityMpeg1[pos][0] = ratio / (1.0 + ratio);
        intensityMpeg1[pos][1] = 1.0 / (1.0 + ratio);
      }
    }
    for (int scale = 0; scale < 2; ++scale) {
      const double io = scale == 0 ? std::pow(2.0, -0.25) : std::pow(2.0, -0.5);
      for (int pos = 0; pos < 32; ++pos) {
        double left = 1.0, right = 1.0;
        if (pos & 1)
          left = std::pow(io, (pos + 1) / 2);
        else if (pos)
          right = std::pow(io, pos / 2);
        intensityMpeg2[scale][pos][0] = left;
        intensityMpeg2[scale][pos][1] = right;
      }
    }
  }
};

const Layer3Tables& layer3Tables() {
  static const Layer3Tables instance;
  return instance;
}

inline double gainFor(const Layer3Tables& t, int x, int globalGain) {
  const int index = x - globalGain + 256;
  if (index >= 0 && index < kGainTableSize) return t.gain[index];
  return std::pow(2.0, -0.25 * (x - globalGain + 210));
}

// |v|^(4/3) x gain with the sign of v. The sign goes in as a bit, not a branch: signs of the
// decoded values are as good as random, and a mispredicted branch a line costs more than the
// rest of the work. The same value as negating the product.
inline double requantizeValue(const Layer3Tables& t, int v, double gain) {
  const uint32_t negative = uint32_t(v) >> 31;
  const int magnitude = int((uint32_t(v) ^ (0u - negative)) + negative);
  const double product = t.power[magnitude] * gain;
  uint64_t bits;
  std::memcpy(&bits, &product, sizeof(bits));
  bits ^= uint64_t(negative) << 63;
  double result;
  std::memcpy(&result, &bits, sizeof(result));
  return result;
}

// requantizeValue on four lines at once (SSE2, every x86-64 processor): the magnitudes and
// signs four integers a vector, the products two lines a vector. Each lane computes what
// requantizeValue computes.
inline void requantizeFour(const Layer3Tables& t, const int* q, double gain, double* out) {
  typedef int32_t I4 __attribute__((vector_size(16)));
  typedef int64_t L2 __attribute__((vector_size(16)));
  I4 v;
  std::memcpy(&v, q, sizeof(v));
  const I4 negative = v >> 31;  // all ones for a negative value
  const I4 magnitude = (v ^ negative) - negative;
  const simd::V2 low = {t.power[magnitude[0]], t.power[magnitude[1]]};
  const simd::V2 high = {t.power[magnitude[2]], t.power[magnitude[3]]};
  const simd::V2 scale = {gain, gain};
  const L2 signBit = {INT64_MIN, INT64_MIN};
  const L2 lowSign = L2(__builtin_shufflevector(negative, negative, 0, 0, 1, 1)) & signBit;
  const L2 highSign = L2(__builtin_shufflevector(negative, negative, 2, 2, 3, 3)) & signBit;
  simd::store(out, simd::V2(L2(low * scale) ^ lowSign));
  simd::store(out + 2, simd::V2(L2(high * scale) ^ highSign));
}

// Fields of up to 32 bits, each read from a window loaded once for many of them (see
// BitReader::window), not through a call with its tests of the end per field: the same values,
// zeros past the end, and finish() leaves the reader where reading them one by one would
// (past the end: overrun).
class WindowedFields {
 public:
  explicit WindowedFields(BitReader& reader)
      : reader_(reader), pos_(reader.bitPosition()), window_(reader.window(pos_)) {}

  uint32_t read(int bits) {
    if (used_ + bits > kSureBits) {
      pos_ += size_t(used_);
      window_ = reader_.window(pos_);
      used_ = 0;
    }
    const uint32_t value = bits > 0 ? uint32_t((window_ << used_) >> (64 - bits)) : 0;
    used_ += bits > 0 ? bits : 0;
    return value;
  }

  void finish() { reader_.seek(pos_ + size_t(used_)); }

 private:
  static constexpr int kSureBits = 57;  // of a window, the block's for certain
  BitReader& reader_;
  size_t pos_;
  uint64_t window_;
  int used_ = 0;
};

void readGranuleInfo(WindowedFields& r, Layer3GranuleInfo& gi, const MpegFrameHeader& h) {
  const int16_t* longBounds = tables::kSfbLong[h.sampleRateIndex];
  const int scfsi = gi.scfsi;
  gi = Layer3GranuleInfo();
  gi.scfsi = scfsi;
  gi.part23Length = int(r.read(12));
  gi.bigValues = int(r.read(9));
  if (gi.bigValues > 288) gi.bigValues = 288;
  gi.globalGain = int(r.read(8));
  gi.scalefacCompress = int(r.read(h.isLsf ? 9 : 4));
  gi.windowSwitching = int(r.read(1));
  if (gi.windowSwitching) {
    gi.blockType = int(r.read(2));
    gi.mixedBlockFlag = int(r.read(1));
    gi.tableSelect[0] = int(r.read(5));
    gi.tableSelect[1] = int(r.read(5));
    gi.tableSelect[2] = 0;
    for (int w = 0; w < 3; ++w) gi.subblockGain[w] = int(r.read(3));
    if (!h.isLsf) {
      gi.region1Start = 36;
    } else if (h.isMpeg25) {
      gi.region1Start = (gi.blockType == 2 && !gi.mixedBlockFlag) ? longBounds[6] : longBounds[8];
    } else {
      gi.region1Start = gi.blockType == 2 ? 36 : 54;
    }
    gi.region2Start = 576;
  } else {
    for (int i = 0; i < 3; ++i) gi.tableSelect[i] = int(r.read(5));
    const int region0 = int(r.read(4));
    const int region1 = int(r.read(3));
    gi.region1Start = longBounds[region0 + 1];
    const int second = region0 + region1 + 2;
    gi.region2Start = longBounds[second > 22 ? 22 : second];
  }
  if (!h.isLsf) gi.preflag = int(r.read(1));
  gi.scalefacScale = int(r.read(1));
  gi.count1TableSelect = int(r.read(1));
}

bool isShortBlock(const Layer3GranuleInfo& gi) { return gi.windowSwitching && gi.blockType == 2; }

}  // namespace

void Layer3Decoder::reset() {
  sideInfo_ = Layer3SideInfo();
  std::memset(scalefacLong_, 0, sizeof(scalefacLong_));
  std::memset(scalefacShort_, 0, sizeof(scalefacShort_));
  std::memset(intensityLimitLong_, 0, sizeof(intensityLimitLong_));
  std::memset(intensityLimitShort_, 0, sizeof(intensityLimitShort_));
  intensityScale_ = 0;
  maxLine_[0] = maxLine_[1] = 0;
  std::memset(overlap_, 0, sizeof(overlap_));
  layer3Tables();
  huffmanQuadLookup(0);
}

bool Layer3Decoder::readSideInfo(BitReader& reader, const MpegFrameHeader& h) {
  sideInfo_ = Layer3SideInfo();
  WindowedFields r(reader);
  const int channels = h.channels;
  if (!h.isLsf) {
    sideInfo_.mainDataBegin = int(r.read(9));
    sideInfo_.privateBits = int(r.read(channels == 1 ? 5 : 3));
    for (int ch = 0; ch < channels; ++ch) {
      sideInfo_.granules[0][ch].scfsi = -1;
      sideInfo_.granules[1][ch].scfsi = int(r.read(4));
    }
    for (int gr = 0; gr < 2; ++gr) {
      for (int ch = 0; ch < channels; ++ch) readGranuleInfo(r, sideInfo_.granules[gr][ch], h);
    }
  } else {
    sideInfo_.mainDataBegin = int(r.read(8));
    sideInfo_.privateBits = int(r.read(channels == 1 ? 1 : 2));
    for (int ch = 0; ch < channels; ++ch) readGranuleInfo(r, sideInfo_.granules[0][ch], h);
  }
  r.finish();
  return !reader.overrun();
}

int Layer3Decoder::mainDataBits(const MpegFrameHeader& header) const {
  const int granules = header.isLsf ? 1 : 2;
  int bits = 0;
  for (int g = 0; g < granules; ++g) {
    for (int ch = 0; ch < header.channels; ++ch) bits += sideInfo_.granules[g][ch].part23Length;
  }
  return bits;
}

int Layer3Decoder::readScalefactorsMpeg1(BitReader& reader, const Layer3GranuleInfo& gi, int ch,
                                         int gr) {
  WindowedFields r(reader);
  const int slen1 = tables::kSlenMpeg1[gi.scalefacCompress][0];
  const int slen2 = tables::kSlenMpeg1[gi.scalefacCompress][1];
  int* sl = scalefacLong_[ch];
  int(*ss)[3] = scalefacShort_[ch];
  int bits = 0;
  if (isShortBlock(gi)) {
    int firstShort = 0;
    if (gi.mixedBlockFlag) {
      for (int sfb = 0; sfb < 8; ++sfb) sl[sfb] = int(r.read(slen1));
      bits += 8 * slen1;
      firstShort = 3;
    }
    for (int sfb = firstShort; sfb < 6; ++sfb) {
      for (int w = 0; w < 3; ++w) ss[sfb][w] = int(r.read(slen1));
    }
    bits += 3 * (6 - firstShort) * slen1;
    for (int sfb = 6; sfb < 12; ++sfb) {
      for (int w = 0; w < 3; ++w) ss[sfb][w] = int(r.read(slen2));
    }
    bits += 18 * slen2;
    ss[12][0] = ss[12][1] = ss[12][2] = 0;
    r.finish();
    return bits;
  }
  static constexpr int kGroupStart[5] = {0, 6, 11, 16, 21};
  for (int g = 0; g < 4; ++g) {
    // Granule 1 may reuse granule 0's factors group by group.
    if (gr == 1 && gi.scfsi > 0 && (gi.scfsi & (8 >> g))) continue;
    const int slen = g < 2 ? slen1 : slen2;
    for (int sfb = kGroupStart[g]; sfb < kGroupStart[g + 1]; ++sfb) sl[sfb] = int(r.read(slen));
    bits += (kGroupStart[g + 1] - kGroupStart[g]) * slen;
  }
  sl[21] = 0;
  r.finish();
  return bits;
}

int Layer3Decoder::readScalefactorsLsf(BitReader& reader, Layer3GranuleInfo& gi, int ch,
                                       const MpegFrameHeader& h) {
  const bool intensityRight = ch == 1 && h.mode == 1 && (h.modeExtension & 1);
  int slen[4] = {0, 0, 0, 0};
  int row;
  const int sfc = gi.scalefacCompress;
  gi.preflag = 0;
  if (!intensityRight) {
    if (sfc < 400) {
      slen[0] = (sfc >> 4) / 5;
      slen[1] = (sfc >> 4) % 5;
      slen[2] = (sfc % 16) >> 2;
      slen[3] = sfc % 4;
      row = 0;
    } else if (sfc < 500) {
      const int s = sfc - 400;
      slen[0] = (s >> 2) / 5;
      slen[1] = (s >> 2) % 5;
      slen[2] = s % 4;
      row = 1;
    } else {
      const int s = sfc - 500;
      slen[0] = s / 3;
      slen[1] = s % 3;
      row = 2;
      gi.preflag = 1;
    }
  } else {
    intensityScale_ = sfc & 1;
    const int i = sfc >> 1;
    if (i < 180) {
      slen[0] = i / 36;
      slen[1] = (i % 36) / 6;
      slen[2] = (i % 36) % 6;
      row = 3;
    } else if (i < 244) {
      const int s = i - 180;
      slen[0] = (s % 64) >> 4;
      slen[1] = (s % 16) >> 2;
      slen[2] = s % 4;
      row = 4;
    } else {
      const int s = i - 244;
      slen[0] = s / 3;
      slen[1] = s % 3;
      row = 5;
    }
  }
  const int block = isShortBlock(gi) ? (gi.mixedBlockFlag ? 2 : 1) : 0;
  const uint8_t* counts = tables::kNrOfSfbBlock[row][block];
  int values[40];
  int limits[40];
  int n = 0;
  int bits = 0;
  WindowedFields r(reader);
  for (int part = 0; part < 4; ++part) {
    for (int k = 0; k < counts[part] && n < 40; ++k) {
      values[n] = int(r.read(slen[part]));
      limits[n] = (1 << slen[part]) - 1;
      ++n;
    }
    bits += counts[part] * slen[part];
  }
  r.finish();
  for (int k = n; k < 40; ++k) values[k] = limits[k] = 0;

  int* sl = scalefacLong_[ch];
  int(*ss)[3] = scalefacShort_[ch];
  int k = 0;
  if (block == 0) {
    for (int sfb = 0; sfb < 21; ++sfb, ++k) {
      sl[sfb] = values[k];
      intensityLimitLong_[sfb] = limits[k];
    }
    sl[21] = 0;
    intensityLimitLong_[21] = intensityLimitLong_[20];
  } else {
    int firstShort = 0;
    if (block == 2) {
      for (int sfb = 0; sfb < 6; ++sfb, ++k) {
        sl[sfb] = values[k];
        intensityLimitLong_[sfb] = limits[k];
      }
      firstShort = 3;
    }
    for (int sfb = firstShort; sfb < 12; ++sfb) {
      for (int w = 0; w < 3; ++w, ++k) ss[sfb][w] = values[k];
      intensityLimitShort_[sfb] = limits[k - 1];
    }
    ss[12][0] = ss[12][1] = ss[12][2] = 0;
    intensityLimitShort_[12] = intensityLimitShort_[11];
  }
  return bits;
}

namespace {

// A non-zero value takes its sign from the next bit of `bits` (after `used` bits); returns the
// bits taken (0 or 1). Branch-free: whether a value is zero is not predictable.
inline int applySign(int& value, uint64_t bits, int used) {
  const int present = value != 0;
  const int negative = int((bits << used) >> 63) & present;
  value = (value ^ -negative) + negative;
  return present;
}

}  // namespace

// The bits of a BitReader window that are sure to be the block's (the rest may be zeros).
constexpr int kWindowSureBits = 57;
// The first of the tables an encoder takes for values of 32 and more.
constexpr int kFirstEscapeHeavyTable = 25;

namespace {

// One value's escape (with 15) and sign from the front of c, without a branch; c loses the
// bits taken and `used` grows by their count.
inline int takeEscapeAndSign(int value, uint64_t& c, int linbits, int& used) {
  const int escape = -int(value == 15);
  value += int(c >> (64 - linbits)) & escape;
  const int escapeBits = linbits & escape;
  c <<= escapeBits;
  const int present = value != 0;
  const int negative = int(c >> 63) & present;
  c <<= present;
  used += escapeBits + present;
  return (value ^ -negative) + negative;
}

}  // namespace

int Layer3Decoder::decodeHuffman(BitReader& r, const Layer3GranuleInfo& gi, size_t end, int* out) {
  const int bigEnd = gi.bigValues * 2;
  const int regionEnd[3] = {gi.region1Start < bigEnd ? gi.region1Start : bigEnd,
                            gi.region2Start < bigEnd ? gi.region2Start : bigEnd, bigEnd};
  int i = 0;
  for (int region = 0; region < 3; ++region) {
    const int limit = regionEnd[region];
    if (i >= limit) continue;
    const int table = gi.tableSelect[region];
    const HuffmanLookup* lookup = huffmanPairLookup(table);
    if (!lookup) {
      for (; i < limit; ++i) out[i] = 0;
      continue;
    }
    const int linbits = tables::kHuffmanTables[table].linbits;
    const HuffmanFastPair* fast = huffmanFastPairs(table);
    const HuffmanFastPair* codes = huffmanCodePairs(table);
    // One window serves several pairs: the fast lookups shift the bits they took out of
    // `cur` and only reload once fewer than kHuffmanFastBits sure bits are left, so the
    // chain from one pair to the next is a shift, a lookup and a shift. A pair through the
    // tree reloads first: the longest code (19 bits), two escapes of up to 13 bits and two
    // signs take at most 47 of a window's 57 sure bits.
    size_t pos = r.bitPosition();
    uint64_t cur = r.window(pos);
    int used = 0;  // bits of cur taken since it was loaded at pos
    if (table >= kFirstEscapeHeavyTable) {
      // Values of 32 and more (linbits 5 and up): escapes are common and as good as random,
      // and a branch on them costs more than taking every pair's escapes and signs without
      // one. The code word from one lookup (the tree for the few longer than the lookup).
      const int reloadAbove = kWindowSureBits - (kHuffmanFastBits + 2 * (linbits + 1));
      for (; i < limit; i += 2) {
        if (used > reloadAbove) {
          pos += size_t(used);
          cur = r.window(pos);
          used = 0;
        }
        const HuffmanFastPair e = codes[cur >> (64 - kHuffmanFastBits)];
        int x = e.x();
        int y = e.y();
        int length = e.length();
        if (!length) {
          pos += size_t(used);
          cur = r.window(pos);
          used = 0;
          const uint32_t v = lookup->decode(cur, &length);
          x = int(v >> 4);
          y = int(v & 15);
        }
        uint64_t c = length == e.length() ? e.skip(cur) : cur << length;
        used += length;
        out[i] = takeEscapeAndSign(x, c, linbits, used);
        out[i + 1] = takeEscapeAndSign(y, c, linbits, used);
        cur = c;
      }
      r.seek(pos + size_t(used));
      continue;
    }
    for (; i < limit; i += 2) {
      if (used > kWindowSureBits - kHuffmanFastBits) {
        pos += size_t(used);
        cur = r.window(pos);
        used = 0;
      }
      // Most pairs, signs included, lie within the first bits: one lookup.
      const HuffmanFastPair f = fast[cur >> (64 - kHuffmanFastBits)];
      if (f.length()) {
        out[i] = f.x();
        out[i + 1] = f.y();
        cur = f.skip(cur);
        used += f.length();
        continue;
      }
      // An escape, or signs past the lookup's bits: the code word from the window as it is
      // (its bits are sure), the window reloaded only if the escapes and signs might not be.
      const HuffmanFastPair e = codes[cur >> (64 - kHuffmanFastBits)];
      if (e.length()) {
        uint64_t bits = e.skip(cur);
        used += e.length();
        if (used > kWindowSureBits - 2 * (linbits + 1)) {
          pos += size_t(used);
          bits = r.window(pos);
          used = 0;
        }
        if (linbits) {
          out[i] = takeEscapeAndSign(e.x(), bits, linbits, used);
          out[i + 1] = takeEscapeAndSign(e.y(), bits, linbits, used);
          cur = bits;
          continue;
        }
        int x = e.x();
        int y = e.y();
        int taken = applySign(x, bits, 0);
        taken += applySign(y, bits, taken);
        out[i] = x;
        out[i + 1] = y;
        cur = bits << taken;
        used += taken;
        continue;
      }
      pos += size_t(used);
      const uint64_t bits = r.window(pos);
      int taken = 0;
      const uint32_t v = lookup->decode(bits, &taken);
      int x = int(v >> 4);
      int y = int(v & 15);
      if (linbits && x == 15) {
        x += int((bits << taken) >> (64 - linbits));
        taken += linbits;
      }
      taken += applySign(x, bits, taken);
      if (linbits && y == 15) {
        y += int((bits << taken) >> (64 - linbits));
        taken += linbits;
      }
      taken += applySign(y, bits, taken);
      out[i] = x;
      out[i + 1] = y;
      pos += size_t(taken);
      cur = r.window(pos);
      used = 0;
    }
    r.seek(pos + size_t(used));
  }
  if (r.bitPosition() > end) return -1;

  const HuffmanFastQuad* fastQuad = huffmanFastQuads(gi.count1TableSelect);
  // As the reader does, a position past the end of the data stays one bit past it.
  const size_t pastEnd = r.sizeBits() + 1;
  // Every window decodes in one lookup (a quadruple's code is at most 6 bits, its signs 4),
  // so a loaded window serves quadruples until fewer than kHuffmanFastBits sure bits are left.
  static_assert(kHuffmanFastBits >= 10, "a count1 code word with its signs in every window");
  size_t base = r.bitPosition();
  uint64_t cur = r.window(base);
  int used = 0;  // bits of cur taken since it was loaded at base
  size_t pos = base;
  while (i + 4 <= 576 && pos < end) {
    if (used > kWindowSureBits - kHuffmanFastBits) {
      base = pos;
      cur = r.window(base);
      used = 0;
    }
    const HuffmanFastQuad& f = fastQuad[cur >> (64 - kHuffmanFastBits)];
    size_t next = pos + f.length();
    if (next > pastEnd) next = pastEnd;
    // A quadruple that runs past the granule's end is not part of it.
    if (next > end) break;
    out[i] = f.value(0);
    out[i + 1] = f.value(1);
    out[i + 2] = f.value(2);
    out[i + 3] = f.value(3);
    i += 4;
    cur = f.skip(cur);
    used += f.length();
    pos = next;
  }
  r.seek(pos);
  return i;
}

void Layer3Decoder::requantize(const Layer3GranuleInfo& gi, int ch, int count, int sri,
                               GranuleScratch& scratch) {
  const Layer3Tables& t = layer3Tables();
  const int16_t* longBounds = tables::kSfbLong[sri];
  const int16_t* shortBounds = tables::kSfbShort[sri];
  double* xr = scratch.spectrum[ch];
  const int* q = scratch.quantized;
  const int shift = 1 + gi.scalefacScale;
  int maxLine = 0;

  if (!isShortBlock(gi)) {
    // Every decoded line is written (power[0] is 0, so zeros need no test), the rest cleared.
    int line = 0;
    for (int sfb = 0; sfb < 22 && line < count; ++sfb) {
      const int hi = longBounds[sfb + 1] < count ? longBounds[sfb + 1] : count;
      const int x = (scalefacLong_[ch][sfb] + gi.preflag * tables::kPretab[sfb]) << shift;
      const double gain = gainFor(t, x, gi.globalGain);
      for (; line + 4 <= hi; line += 4) requantizeFour(t, q + line, gain, xr + line);
      for (; line < hi; ++line) xr[line] = requantizeValue(t, q[line], gain);
    }
    // Lines past the last band (none for the standard's tables) stay silent.
    std::memset(xr + line, 0, sizeof(double) * size_t(576 - line));
    for (int i = line - 1; i >= 0; --i) {
      if (q[i]) {
        maxLine = i + 1;
        break;
      }
    }
    maxLine_[ch] = maxLine;
    return;
  }

  std::memset(xr, 0, sizeof(scratch.spectrum[ch]));

  int line = 0;
  int firstShort = 0;
  if (gi.mixedBlockFlag) {
    const int mixedEnd = shortBounds[3] * 3;
    for (int sfb = 0; sfb < 22 && longBounds[sfb] < mixedEnd; ++sfb) {
      const int lo = longBounds[sfb];
      int hi = longBounds[sfb + 1] < mixedEnd ? longBounds[sfb + 1] : mixedEnd;
      if (hi > count) hi = count;
      const int x = (scalefacLong_[ch][sfb] + gi.preflag * tables::kPretab[sfb]) << shift;
      const double gain = gainFor(t, x, gi.globalGain);
      // Zeros give +0, as the cleared spectrum holds: no test a line.
      for (int i = lo; i < hi; ++i) {
        xr[i] = requantizeValue(t, q[i], gain);
        if (q[i]) maxLine = i + 1;
      }
    }
    line = mixedEnd;
    firstShort = 3;
  }
  for (int sfb = firstShort; sfb < 13 && line < count; ++sfb) {
    const int lo = shortBounds[sfb];
    const int width = shortBounds[sfb + 1] - lo;
    for (int w = 0; w < 3 && line < count; ++w) {
      const int x = (scalefacShort_[ch][sfb][w] << shift) + 8 * gi.subblockGain[w];
      const double gain = gainFor(t, x, gi.globalGain);
      const int n = width < count - line ? width : count - line;
      for (int f = 0; f < n; ++f) {
        const int v = q[line + f];
        const int dest = 3 * (lo + f) + w;
        xr[dest] = requantizeValue(t, v, gain);
        if (v && dest + 1 > maxLine) maxLine = dest + 1;
      }
      line += width;
    }
  }
  maxLine_[ch] = maxLine;
}

void Layer3Decoder::processStereo(int gr, const MpegFrameHeader& h, GranuleScratch& scratch) {
  if (h.channels != 2 || h.mode != 1) return;
  const bool midSide = (h.modeExtension & 2) != 0;
  const bool intensity = (h.modeExtension & 1) != 0;
  double* left = scratch.spectrum[0];
  double* right = scratch.spectrum[1];
  int limit = maxLine_[0] > maxLine_[1] ? maxLine_[0] : maxLine_[1];

  if (!intensity) {
    if (midSide) {
      for (int i = 0; i < limit; ++i) {
        const double m = left[i];
        const double s = right[i];
        left[i] = (m + s) * kSqrtHalf;
        right[i] = (m - s) * kSqrtHalf;
      }
    }
    maxLine_[0] = maxLine_[1] = limit;
    return;
  }

  const Layer3Tables& t = layer3Tables();
  const Layer3GranuleInfo& gi = sideInfo_.granules[gr][1];
  const int sri = h.sampleRateIndex;
  const int16_t* longBounds = tables::kSfbLong[sri];
  const int16_t* shortBounds = tables::kSfbShort[sri];
  bool coded[576];
  std::memset(coded, 0, sizeof(coded));
  const int* sl = scalefacLong_[1];
  const int(*ss)[3] = scalefacShort_[1];
  const bool lsf = h.isLsf != 0;

  // Reconstructs one band from the left channel; a position the band cannot hold leaves the
  // band to the normal stereo processing.
  auto applyBand = [&](int first, int count, int stride, int position, int positionLimit) {
    double kl, kr;
    if (lsf) {
      if (position == positionLimit || position < 0 || position > 31) return;
      kl = t.intensityMpeg2[intensityScale_][position][0];
      kr = t.intensityMpeg2[intensityScale_][position][1];
    } else {
      if (position < 0 || position >= 7) return;
      kl = t.intensityMpeg1[position][0];
      kr = t.intensityMpeg1[position][1];
    }
    for (int n = 0, i = first; n < count; ++n, i += stride) {
      const double v = left[i];
      left[i] = v * kl;
      right[i] = v * kr;
      coded[i] = true;
    }
  };

  auto longBandsFrom = [&](int startBand, int endLine) {
    for (int sfb = startBand; sfb < 22 && longBounds[sfb] < endLine; ++sfb) {
      const int src = sfb < 21 ? sfb : 20;
      const int hi = longBounds[sfb + 1] < endLine ? longBounds[sfb + 1] : endLine;
      applyBand(longBounds[sfb], hi - longBounds[sfb], 1, sl[src],
                lsf ? intensityLimitLong_[src] : -1);
    }
  };
  auto firstLongBandAbove = [&](int lastLine) {  // lastLine: one past the last non-zero
    int sfb = 0;
    while (sfb < 22 && longBounds[sfb + 1] < lastLine) ++sfb;
    return lastLine == 0 ? 0 : sfb + 1;
  };

  if (!isShortBlock(gi)) {
    longBandsFrom(firstLongBandAbove(maxLine_[1]), 576);
  } else {
    const int firstShort = gi.mixedBlockFlag ? 3 : 0;
    bool shortPartEmpty = true;
    for (int w = 0; w < 3; ++w) {
      int start = firstShort;
      for (int sfb = 12; sfb >= firstShort; --sfb) {
        bool nonZero = false;
        for (int l = shortBounds[sfb]; l < shortBounds[sfb + 1] && !nonZero; ++l) {
          nonZero = right[3 * l + w] != 0.0;
        }
        if (nonZero) {
          start = sfb + 1;
          shortPartEmpty = false;
          break;
        }
      }
      for (int sfb = start; sfb < 13; ++sfb) {
        const int src = sfb < 12 ? sfb : 11;
        applyBand(3 * shortBounds[sfb] + w, shortBounds[sfb + 1] - shortBounds[sfb], 3, ss[src][w],
                  lsf ? intensityLimitShort_[src] : -1);
      }
    }
    if (gi.mixedBlockFlag && shortPartEmpty) {
      const int mixedEnd = shortBounds[3] * 3;
      int last = 0;
      for (int i = 0; i < mixedEnd; ++i) {
        if (right[i] != 0.0) last = i + 1;
      }
      longBandsFrom(firstLongBandAbove(last), mixedEnd);
    }
  }

  // Intensity-coded bands fill the right channel up to the left channel's extent.
  limit = 576;
  if (midSide) {
    for (int i = 0; i < limit; ++i) {
      if (coded[i]) continue;
      const double m = left[i];
      const double s = right[i];
      left[i] = (m + s) * kSqrtHalf;
      right[i] = (m - s) * kSqrtHalf;
    }
  }
  int maxLine = 0;
  for (int i = 575; i >= 0; --i) {
    if (left[i] != 0.0 || right[i] != 0.0) {
      maxLine = i + 1;
      break;
    }
  }
  maxLine_[0] = maxLine_[1] = maxLine;
}

void Layer3Decoder::hybridSynthesis(const Layer3GranuleInfo& gi, int ch, int sri,
                                    GranuleScratch& scratch) {
  const Layer3Tables& t = layer3Tables();
  double* x = scratch.spectrum[ch];
  double(*overlap)[32] = overlap_[ch];
  double(*out)[32] = scratch.hybridOut[ch];
  const bool shortBlocks = isShortBlock(gi);
  const int mixedEnd = tables::kSfbShort[sri][3] * 3;
  const int longSubbands = !shortBlocks ? 32 : (gi.mixedBlockFlag ? mixedEnd / 18 : 0);

  int limit = (maxLine_[ch] + 17) / 18;  // subbands holding non-zero values
  // Alias reduction between long subbands; the butterflies at the top boundary spread into
  // the next subband, which then needs its transform as well.
  int aliasBoundaries = longSubbands - 1;
  if (aliasBoundaries > limit) aliasBoundaries = limit;
  if (aliasBoundaries > 31) aliasBoundaries = 31;
  // Two butterflies a vector (SSE2, every x86-64 processor): each lane computes what one
  // butterfly computes. a is line -1 - i of the boundary, b line i.
  // The coefficients are loaded once into registers: read from the tables inside the loop,
  // they were read again after every store to the spectrum, which might have changed them.
  using simd::V2;
  V2 cs[4], ca[4];
  for (int k = 0; k < 4; ++k) {
    simd::load(cs[k], t.cs + 2 * k);
    simd::load(ca[k], t.ca + 2 * k);
  }
  for (int sb = 1; sb <= aliasBoundaries; ++sb) {
    double* lower = x + 18 * sb;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const int i = 2 * k;
      V2 a, b;
      simd::load(a, lower - 2 - i);
      simd::reverse(a);
      simd::load(b, lower + i);
      V2 newA = a * cs[k] - b * ca[k];
      simd::reverse(newA);
      simd::store(lower - 2 - i, newA);
      simd::store(lower + i, V2(b * cs[k] + a * ca[k]));
    }
  }
  if (aliasBoundaries + 1 > limit) limit = aliasBoundaries + 1;
  if (limit > 32) limit = 32;

  // The window of the long subbands: the two lowest subbands of a mixed block use the normal
  // window, whatever the block type.
  int type = gi.windowSwitching ? gi.blockType : 0;
  if (type == 2) type = 0;
  transformHybridGranule({x, limit, longSubbands, gi.mixedBlockFlag ? 0 : type, type, overlap, out});
  // Above the transformed subbands the output is the overlap alone, which then falls to zero;
  // a time slot at a time, along the rows as they lie in memory.
  for (int i = 0; i < 18; ++i) {
    for (int sb = limit; sb < 32; ++sb) {
      out[i][sb] = overlap[i][sb];
      overlap[i][sb] = 0.0;
    }
  }
  // Odd subbands of odd time slots change sign, a pair of subbands a vector.
  for (int i = 1; i < 18; i += 2) {
    for (int s = 0; s < 32; s += 2) {
      V2 v;
      simd::load(v, &out[i][s]);
      simd::store(&out[i][s], V2(__builtin_shufflevector(v, -v, 0, 3)));
    }
  }
}

int Layer3Decoder::decodeMainData(BitReader& r, const MpegFrameHeader& h,
                                  SynthesisFilter* synthesis, double* output) {
  const int channels = h.channels;
  const int granules = h.isLsf ? 1 : 2;
  const int sri = h.sampleRateIndex;
  int written = 0;
  GranuleScratch scratch;
  for (int gr = 0; gr < granules; ++gr) {
    for (int ch = 0; ch < channels; ++ch) {
      Layer3GranuleInfo& gi = sideInfo_.granules[gr][ch];
      const size_t start = r.bitPosition();
      const size_t end = start + size_t(gi.part23Length);
      const int part2 =
          h.isLsf ? readScalefactorsLsf(r, gi, ch, h) : readScalefactorsMpeg1(r, gi, ch, gr);
      int count = 0;
      if (part2 <= gi.part23Length) {
        count = decodeHuffman(r, gi, end, scratch.quantized);
        if (count < 0) return -1;
      }
      // A granule whose factors over-run its length keeps a silent spectrum.
      r.seek(end);
      requantize(gi, ch, count, sri, scratch);
    }
    processStereo(gr, h, scratch);
    for (int ch = 0; ch < channels; ++ch)
      hybridSynthesis(sideInfo_.granules[gr][ch], ch, sri, scratch);
    const double* const subbands[2] = {scratch.hybridOut[0][0], scratch.hybridOut[1][0]};
    SynthesisFilter::synthesizeBlock(synthesis, channels, subbands, 18,
                                     output + size_t(gr) * 576 * size_t(channels));
    written += 576 * channels;
  }
  return written;
}

}  // namespace morbex
