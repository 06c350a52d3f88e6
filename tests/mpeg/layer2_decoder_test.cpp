// Hand-made layer II frames: every table, stereo mode and version against libmpg123, and the
// behaviours that a real encoder rarely shows (reserved scale factors, shared joint-stereo
// samples, cut frames).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "layer2_test_support.h"

namespace morbex {
namespace {

using namespace morbex::test::layer2;

struct FrameRecipe {
  int version = 1;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG 2.5
  int bitrateIndex = 10;
  int rateBits = 0;
  int mode = 0;
  int modeExtension = 0;
  bool crc = false;
};

uint32_t headerWord(const FrameRecipe& r) {
  const uint32_t version = r.version == 1 ? 3u : r.version == 2 ? 2u : 0u;
  return 0xFFE00000u | version << 19 | 2u << 17 | (r.crc ? 0u : 1u) << 16 |
         uint32_t(r.bitrateIndex) << 12 | uint32_t(r.rateBits) << 10 | uint32_t(r.mode) << 6 |
         uint32_t(r.modeExtension) << 4;
}

// Fixed content of one frame, chosen freely within the frame's bit budget.
struct FrameContent {
  uint8_t allocation[2][32] = {};
  uint8_t selection[2][32] = {};
  uint8_t scaleFactor[2][32][3] = {};
  uint32_t codes[12][2][32][3] = {};  // [granule][channel][subband][sample or word]
};

// Writes a frame (header included) with the given content, zero-filled to its length.
std::vector<uint8_t> writeFrame(const FrameRecipe& r, const FrameContent& c) {
  MpegFrameHeader h;
  EXPECT_TRUE(h.parse(headerWord(r)));
  const Layer2FrameLayout layout = Layer2Decoder::frameLayout(h);
  const Layer2AllocTable& table = kLayer2AllocTables[layout.allocTable];
  const int channels = h.channels;
  BitWriter w;
  w.put(headerWord(r), 32);
  if (r.crc) w.put(0xBEEF, 16);  // never checked
  for (int sb = 0; sb < layout.subbandLimit; ++sb)
    for (int ch = 0; ch < (sb < layout.jointStereoBound ? channels : 1); ++ch)
      w.put(c.allocation[ch][sb], table.subbands[sb].allocationBits);
  for (int sb = 0; sb < layout.subbandLimit; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (c.allocation[ch][sb]) w.put(c.selection[ch][sb], 2);
  static constexpr int kSent[4][3] = {{0, 1, 2}, {0, 2, -1}, {0, -1, -1}, {0, 1, -1}};
  for (int sb = 0; sb < layout.subbandLimit; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (c.allocation[ch][sb])
        for (int part : kSent[c.selection[ch][sb]])
          if (part >= 0) w.put(c.scaleFactor[ch][sb][part], 6);
  for (int g = 0; g < 12; ++g)
    for (int sb = 0; sb < layout.subbandLimit; ++sb)
      for (int ch = 0; ch < (sb < layout.jointStereoBound ? channels : 1); ++ch) {
        const int a = c.allocation[ch][sb];
        if (!a) continue;
        const Layer2Quantizer& q = table.quantizers[table.subbands[sb].quantizerBase + a - 1];
        for (int n = 0; n < (q.offset > 0 ? 1 : 3); ++n) w.put(c.codes[g][ch][sb][n], q.bits);
      }
  std::vector<uint8_t> bytes = w.bytes();
  EXPECT_LE(bytes.size(), size_t(h.frameLength()));
  bytes.resize(size_t(h.frameLength()), 0);
  return bytes;
}

// Random content that fits the frame: allocations are dropped from the top subband down until
// the bits do. Scale factors stay at or above 12 so that the sum of the subbands keeps clear
// of full scale; code words stay valid (no all-ones samples, no group beyond L^3).
FrameContent randomContent(const FrameRecipe& r, std::mt19937& rng) {
  MpegFrameHeader h;
  h.parse(headerWord(r));
  const Layer2FrameLayout layout = Layer2Decoder::frameLayout(h);
  const Layer2AllocTable& table = kLayer2AllocTables[layout.allocTable];
  const int channels = h.channels;
  FrameContent c;
  auto uniform = [&](uint32_t n) { return uint32_t(rng() % n); };
  for (int sb = 0; sb < layout.subbandLimit; ++sb) {
    const uint32_t values = 1u << table.subbands[sb].allocationBits;
    for (int ch = 0; ch < channels; ++ch) {
      if (sb >= layout.jointStereoBound && ch == 1) {
        c.allocation[1][sb] = c.allocation[0][sb];
      } else {
        c.allocation[ch][sb] = uniform(4) == 0 ? 0 : uint8_t(uniform(values));
      }
      c.selection[ch][sb] = uint8_t(uniform(4));
      for (auto& sf : c.scaleFactor[ch][sb]) sf = uint8_t(12 + uniform(51));
    }
  }
  auto frameBits = [&]() {
    size_t bits = 32 + (r.crc ? 16 : 0);
    static constexpr int kSentCount[4] = {3, 2, 1, 2};
    for (int sb = 0; sb < layout.subbandLimit; ++sb) {
      const int coded = sb < layout.jointStereoBound ? channels : 1;
      bits += size_t(coded * table.subbands[sb].allocationBits);
      for (int ch = 0; ch < channels; ++ch) {
        const int a = c.allocation[ch][sb];
        if (!a) continue;
        bits += 2 + 6 * size_t(kSentCount[c.selection[ch][sb]]);
        if (ch < coded) {
          const Layer2Quantizer& q = table.quantizers[table.subbands[sb].quantizerBase + a - 1];
          bits += 12 * size_t(q.bits) * (q.offset > 0 ? 1 : 3);
        }
      }
    }
    return bits;
  };
  for (int sb = layout.subbandLimit - 1; sb >= 0 && frameBits() > size_t(h.frameLength()) * 8; --sb)
    c.allocation[0][sb] = c.allocation[1][sb] = 0;
  for (int g = 0; g < 12; ++g)
    for (int sb = 0; sb < layout.subbandLimit; ++sb)
      for (int ch = 0; ch < channels; ++ch) {
        const int a = c.allocation[ch][sb];
        if (!a) continue;
        const Layer2Quantizer& q = table.quantizers[table.subbands[sb].quantizerBase + a - 1];
        for (int n = 0; n < 3; ++n)
          c.codes[g][ch][sb][n] = q.offset > 0 ? uniform(uint32_t(q.offset * q.offset * q.offset))
                                               : uniform((1u << q.bits) - 1);
      }
  return c;
}

struct OracleCase {
  const char* name;
  FrameRecipe recipe;
};

void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.name; }

class Layer2HandMadeFrames : public ::testing::TestWithParam<OracleCase> {};

// Eight frames of random content per case, decoded by us and by libmpg123.
TEST_P(Layer2HandMadeFrames, MatchLibmpg123) {
  const FrameRecipe& r = GetParam().recipe;
  std::mt19937 rng(12345u + uint32_t(headerWord(r)));
  std::vector<uint8_t> stream;
  for (int f = 0; f < 8; ++f) {
    const std::vector<uint8_t> frame = writeFrame(r, randomContent(r, rng));
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  const Decoded ours = decodeWithLayer2Decoder(stream);
  const Decoded peer = decodeWithMpg123(stream);
  ASSERT_EQ(ours.frames, 8);
  ASSERT_EQ(ours.silencedFrames, 0);
  ASSERT_EQ(peer.channels, ours.channels);
  ASSERT_EQ(peer.values.size(), ours.values.size());
  const ErrorLsb e = compareLsb(ours.values, peer.values, ours.values.size());
  double energy = 0.0;
  for (double v : ours.values) energy += v * v;
  EXPECT_GT(energy, 0.0);
  EXPECT_LE(e.rms, 0.01);
  EXPECT_LE(e.peak, 0.5);
  std::printf("%s: RMS %.5f LSB, peak %.4f LSB over %zu values\n", GetParam().name, e.rms, e.peak,
              e.count);
}

// MPEG-1 rate bits: 0 44.1, 1 48, 2 32 kHz; MPEG-2: 22.05, 24, 16; MPEG 2.5: 11.025, 12, 8.
const OracleCase kOracleCases[] = {
    {"table1_44k_stereo", {1, 10, 0, 0, 0, false}},
    {"table2_44k_stereo", {1, 3, 0, 0, 0, false}},
    {"table0_48k_stereo", {1, 10, 1, 0, 0, false}},
    {"table3_32k_mono", {1, 1, 2, 3, 0, false}},
    {"table3_32k_stereo", {1, 4, 2, 0, 0, false}},
    {"table0_44k_mono", {1, 4, 0, 3, 0, false}},
    {"table2_48k_mono", {1, 2, 1, 3, 0, false}},
    {"dual_channel_48k", {1, 12, 1, 2, 0, false}},
    {"crc_32k_stereo", {1, 10, 2, 0, 0, true}},
    {"joint_bound4", {1, 11, 0, 1, 0, false}},
    {"joint_bound8", {1, 12, 0, 1, 1, true}},
    {"joint_bound12", {1, 13, 0, 1, 2, false}},
    {"joint_bound16", {1, 14, 1, 1, 3, false}},
    {"joint_bound_past_table2", {1, 4, 0, 1, 3, false}},
    {"joint_table3", {1, 3, 2, 1, 1, false}},
    {"mpeg2_24k_stereo", {2, 14, 1, 0, 0, false}},
    {"mpeg2_22k_joint", {2, 10, 0, 1, 1, false}},
    {"mpeg2_16k_mono", {2, 6, 2, 3, 0, true}},
    {"mpeg25_12k_stereo", {25, 8, 1, 0, 0, false}},
    {"mpeg25_8k_mono", {25, 3, 2, 3, 0, false}},
};

INSTANTIATE_TEST_SUITE_P(Layer2, Layer2HandMadeFrames, ::testing::ValuesIn(kOracleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One subband of one channel set by hand; everything else silent.
FrameContent singleSubband(int sb, int allocation, int scaleFactorLeft, int scaleFactorRight) {
  FrameContent c;
  c.allocation[0][sb] = c.allocation[1][sb] = uint8_t(allocation);
  c.selection[0][sb] = c.selection[1][sb] = 2;  // one scale factor for the frame
  for (int part = 0; part < 3; ++part) {
    c.scaleFactor[0][sb][part] = uint8_t(scaleFactorLeft);
    c.scaleFactor[1][sb][part] = uint8_t(scaleFactorRight);
  }
  for (int g = 0; g < 12; ++g)
    for (int ch = 0; ch < 2; ++ch)
      for (int n = 0; n < 3; ++n) c.codes[g][ch][sb][n] = uint32_t(3 + (g * 5 + n * 3) % 9);
  return c;
}

struct Frame {
  int produced = 0;
  std::vector<double> values;
};

Frame decodeOne(const FrameRecipe& r, const std::vector<uint8_t>& bytes) {
  MpegFrameHeader h;
  h.parse(headerWord(r));
  Layer2Decoder decoder;
  SynthesisFilter filters[2];
  Frame f;
  f.values.assign(1152 * 2, 7.0);
  f.produced = decoder.decodeFrame(h, bytes.data(), bytes.size(), filters, f.values.data());
  f.values.resize(1152 * size_t(h.channels));
  return f;
}

double peakOf(const std::vector<double>& v, int channel, int channels) {
  double peak = 0.0;
  for (size_t i = size_t(channel); i < v.size(); i += size_t(channels)) peak = std::max(peak, std::fabs(v[i]));
  return peak;
}

TEST(Layer2Frames, ScaleFactor63SilencesItsSubband) {
  // 44.1 kHz stereo 192k: subband 5, allocation 5 (31 levels) in both channels.
  const FrameRecipe r{1, 10, 0, 0, 0, false};
  const Frame loud = decodeOne(r, writeFrame(r, singleSubband(5, 5, 20, 63)));
  ASSERT_EQ(loud.produced, 1152);
  EXPECT_GT(peakOf(loud.values, 0, 2), 1e-3);
  EXPECT_EQ(peakOf(loud.values, 1, 2), 0.0);

  // Each selection value spreads its transmitted indices over the three thirds of the frame;
  // silent thirds at the front leave the (causal) filter bank's output exactly 0.
  struct Case {
    int selection;
    int parts[3];
    size_t silentSamples;
  };
  const Case cases[] = {{0, {63, 20, 20}, 384}, {0, {63, 63, 20}, 768}, {1, {63, 63, 20}, 768},
                        {2, {63, 63, 63}, 1152}, {3, {63, 20, 20}, 384}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.selection);
    FrameContent c = singleSubband(5, 5, 20, 20);
    c.selection[0][5] = uint8_t(k.selection);
    for (int part = 0; part < 3; ++part) c.scaleFactor[0][5][part] = uint8_t(k.parts[part]);
    const Frame f = decodeOne(r, writeFrame(r, c));
    ASSERT_EQ(f.produced, 1152);
    double after = 0.0;
    for (size_t t = 0; t < 1152; ++t) {
      if (t < k.silentSamples) ASSERT_EQ(f.values[2 * t], 0.0) << t;
      else after = std::max(after, std::fabs(f.values[2 * t]));
    }
    if (k.silentSamples < 1152) {
      EXPECT_GT(after, 1e-3);
    }
    EXPECT_GT(peakOf(f.values, 1, 2), 1e-3);
  }
}

TEST(Layer2Frames, JointStereoSubbandsShareSamplesWithTheirOwnScaleFactors) {
  // Joint stereo, bound 4: subband 10 is coded once; the right channel's scale factor is 6
  // steps (a factor 4) smaller than the left's.
  const FrameRecipe r{1, 10, 0, 1, 0, false};
  const Frame f = decodeOne(r, writeFrame(r, singleSubband(10, 3, 14, 20)));
  ASSERT_EQ(f.produced, 1152);
  ASSERT_GT(peakOf(f.values, 0, 2), 1e-3);
  for (size_t i = 0; i < f.values.size(); i += 2)
    ASSERT_NEAR(f.values[i + 1] * 4.0, f.values[i], 1e-12) << i;
}

TEST(Layer2Frames, InvalidGroupCodesAreSilenceWhateverEarlierGranulesHeld) {
  // 44.1 kHz stereo 192k: subband 1, allocation 1 (3 levels, one grouped word a granule).
  // Granules 4 to 11 carry words beyond 3^3 in one frame, the word of three zero samples
  // (1 + 3 + 9) in the other: the same samples, whatever granules 0 to 3 left behind.
  const FrameRecipe r{1, 10, 0, 0, 0, false};
  FrameContent invalid = singleSubband(1, 1, 20, 20);
  FrameContent zeros = invalid;
  for (int g = 4; g < 12; ++g) {
    for (int ch = 0; ch < 2; ++ch) {
      invalid.codes[g][ch][1][0] = 31;
      zeros.codes[g][ch][1][0] = 13;
    }
  }
  const Frame a = decodeOne(r, writeFrame(r, invalid));
  const Frame b = decodeOne(r, writeFrame(r, zeros));
  ASSERT_EQ(a.produced, 1152);
  ASSERT_EQ(b.produced, 1152);
  EXPECT_GT(peakOf(b.values, 0, 2), 1e-3);
  for (size_t i = 0; i < a.values.size(); ++i) ASSERT_EQ(a.values[i], b.values[i]) << i;
}

TEST(Layer2Frames, CutOrDamagedFramesReadOnlyTheirBytes) {
  std::mt19937 rng(7);
  const FrameRecipe recipes[] = {{1, 14, 1, 1, 3, true}, {1, 1, 2, 3, 0, false}, {2, 14, 1, 0, 0, false}};
  for (const FrameRecipe& r : recipes) {
    const std::vector<uint8_t> whole = writeFrame(r, randomContent(r, rng));
    for (size_t length : {size_t(4), size_t(5), size_t(6), size_t(11), whole.size() / 2, whole.size() - 1}) {
      // A heap block of exactly `length` bytes, so that the sanitizer sees any read past it.
      std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(length));
      cut.shrink_to_fit();
      const Frame f = decodeOne(r, cut);
      EXPECT_EQ(f.produced, 1152) << length;
      for (double v : f.values) ASSERT_TRUE(std::isfinite(v));
    }
    // All-ones bodies: the largest allocations, invalid group codes and scale factor 63.
    std::vector<uint8_t> ones(whole.size(), 0xFF);
    std::copy(whole.begin(), whole.begin() + 4, ones.begin());
    const Frame f = decodeOne(r, ones);
    EXPECT_EQ(f.produced, 1152);
    for (double v : f.values) ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(decodeOne(r, std::vector<uint8_t>(whole.begin(), whole.begin() + 3)).produced, 0);
  }
}

}  // namespace
}  // namespace morbex
