// Layer I: the ISO/IEC 11172-4 layer I streams against their references and libmpg123,
// streams made at test time at every sample rate and mode against libmpg123, the fields a
// frame may not hold, and the rule that one stream never changes layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "decode_support.h"
#include "layer1_frames.h"
#include "layer2_test_support.h"
#include "mpeg/layer1_decoder.h"
#include "test_paths.h"

namespace morbex {
namespace {

using namespace morbex::test::layer2;
using morbex::test::DecodedStream;
using morbex::test::decodeWithMpegDecoder;
using morbex::test::Layer1StreamLayout;
using morbex::test::makeLayer1Stream;

struct ComplianceStream {
  const char* name;
  int channels;
  int sampleRate;
};

constexpr ComplianceStream kStreams[] = {
    {"l1-fl1", 2, 32000}, {"l1-fl2", 2, 44100}, {"l1-fl3", 2, 48000},
    {"l1-fl4", 1, 32000}, {"l1-fl5", 2, 48000},
};

void PrintTo(const ComplianceStream& s, std::ostream* os) { *os << s.name; }

class Layer1Compliance : public ::testing::TestWithParam<ComplianceStream> {};

// The reference is the decoder's raw output from sample 0, zero-padded past the stream.
TEST_P(Layer1Compliance, MatchesReferenceDecodes) {
  MORBEX_REQUIRE_VECTORS();
  const ComplianceStream& s = GetParam();
  const std::filesystem::path dir = morbex::test::vectorsDir();
  const std::vector<uint8_t> stream = readFile(dir / (std::string(s.name) + ".bit"));
  ASSERT_FALSE(stream.empty());
  const DecodedStream ours = decodeWithMpegDecoder(stream);
  EXPECT_FALSE(ours.failed);
  EXPECT_FALSE(ours.stalled);
  EXPECT_EQ(ours.channels, s.channels);
  EXPECT_EQ(ours.sampleRate, s.sampleRate);
  ASSERT_FALSE(ours.samples.empty());
  ASSERT_EQ(ours.samples.size() % (384 * size_t(s.channels)), 0u);
  // Fed in odd chunks, the same values.
  const DecodedStream chunked = decodeWithMpegDecoder(stream, 333);
  EXPECT_TRUE(chunked.samples == ours.samples);

  const std::vector<int16_t> ref16 = readPcm16(dir / (std::string(s.name) + ".pcm"));
  const size_t overlap = std::min(ref16.size(), ours.samples.size());
  ASSERT_EQ(overlap, ours.samples.size());
  double sum = 0.0;
  int peak = 0;
  for (size_t i = 0; i < overlap; ++i) {
    const int d = toPcm16(ours.samples[i]) - ref16[i];
    sum += double(d) * d;
    peak = std::max(peak, std::abs(d));
  }
  const double rms16 = std::sqrt(sum / double(overlap));
  // The layer II streams' marks.
  EXPECT_LE(rms16, 0.06) << s.name;
  EXPECT_LE(peak, 1) << s.name;
  // Past the synthesis filter's ring-out the reference is silence.
  const size_t ringOut = 512 * size_t(s.channels);
  for (size_t i = overlap + ringOut; i < ref16.size(); ++i)
    ASSERT_EQ(ref16[i], 0) << "padding at " << i;

  // libmpg123 decodes the same stream to the same samples, aligned from sample 0.
  const Decoded peer = decodeWithMpg123(stream);
  ASSERT_EQ(peer.channels, s.channels);
  ASSERT_EQ(peer.values.size(), ours.samples.size());
  const ErrorLsb e = compareLsb(ours.samples, peer.values, ours.samples.size());
  EXPECT_LE(e.rms, 0.01);
  EXPECT_LE(e.peak, 0.5);
  RecordProperty("rms16", std::to_string(rms16));
  std::printf(
      "%s: %zu frames, 16-bit RMS %.4f LSB, max %d LSB; libmpg123 RMS %.5f LSB, peak %.4f\n",
      s.name, ours.samples.size() / (384 * size_t(s.channels)), rms16, peak, e.rms, e.peak);
}

INSTANTIATE_TEST_SUITE_P(Iso, Layer1Compliance, ::testing::ValuesIn(kStreams),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

struct MadeCase {
  const char* name;
  Layer1StreamLayout layout;
};

// Every sample rate of the three versions, every mode and joint-stereo bound, with and
// without CRC, at bitrates from the lowest to the highest of each table.
const MadeCase kMadeCases[] = {
    {"mpeg1_44k_stereo_384", {3, 0, 12, 0, 0, false, 40, 1}},
    {"mpeg1_48k_joint4_448", {3, 1, 14, 1, 0, false, 40, 2}},
    {"mpeg1_32k_joint8_crc_192", {3, 2, 6, 1, 1, true, 40, 3}},
    {"mpeg1_44k_joint12_256", {3, 0, 8, 1, 2, false, 40, 4}},
    {"mpeg1_48k_joint16_320", {3, 1, 10, 1, 3, false, 40, 5}},
    {"mpeg1_32k_mono_32", {3, 2, 1, 3, 0, false, 40, 6}},
    {"mpeg1_44k_dual_crc_416", {3, 0, 13, 2, 0, true, 40, 7}},
    {"mpeg2_22k_stereo_256", {2, 0, 14, 0, 0, false, 40, 8}},
    {"mpeg2_24k_joint8_crc_128", {2, 1, 8, 1, 1, true, 40, 9}},
    {"mpeg2_16k_mono_32", {2, 2, 1, 3, 0, false, 40, 10}},
    {"mpeg25_11k_stereo_64", {0, 0, 4, 0, 0, false, 40, 11}},
    {"mpeg25_12k_mono_48", {0, 1, 2, 3, 0, true, 40, 12}},
    {"mpeg25_8k_joint4_96", {0, 2, 6, 1, 0, false, 40, 13}},
};

void PrintTo(const MadeCase& c, std::ostream* os) { *os << c.name; }

class Layer1MadeStreams : public ::testing::TestWithParam<MadeCase> {};

TEST_P(Layer1MadeStreams, MatchLibmpg123) {
  const MadeCase& c = GetParam();
  const std::vector<uint8_t> stream = makeLayer1Stream(c.layout);
  const DecodedStream ours = decodeWithMpegDecoder(stream);
  const int channels = c.layout.mode == 3 ? 1 : 2;
  EXPECT_FALSE(ours.failed);
  EXPECT_EQ(ours.channels, channels);
  EXPECT_EQ(ours.sampleRate, test::layer1SampleRate(c.layout));
  ASSERT_EQ(ours.samples.size(), size_t(c.layout.frames) * 384 * size_t(channels));
  const Decoded peer = decodeWithMpg123(stream);
  ASSERT_EQ(peer.channels, channels);
  ASSERT_EQ(peer.sampleRate, test::layer1SampleRate(c.layout));
  ASSERT_EQ(peer.values.size(), ours.samples.size());
  const ErrorLsb e = compareLsb(ours.samples, peer.values, ours.samples.size());
  double loudest = 0.0;
  for (double v : ours.samples) loudest = std::max(loudest, std::fabs(v));
  EXPECT_GT(loudest, 0.05);  // the frames carry signal, not silence
  EXPECT_LE(e.rms, 0.01);
  EXPECT_LE(e.peak, 0.5);
  std::printf("%s: RMS %.5f LSB, peak %.4f LSB against libmpg123\n", c.name, e.rms, e.peak);
}

INSTANTIATE_TEST_SUITE_P(Made, Layer1MadeStreams, ::testing::ValuesIn(kMadeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The forbidden allocation makes a frame unreadable: it plays as a frame of silence and the
// frames after it decode as without it; the reserved scale factor silences its subband only.
TEST(Layer1Decoder, ForbiddenFieldsSilenceWhatTheyCover) {
  Layer1StreamLayout layout{3, 0, 12, 0, 0, false, 6, 21};
  const std::vector<uint8_t> stream = makeLayer1Stream(layout);
  const DecodedStream clean = decodeWithMpegDecoder(stream);
  ASSERT_EQ(clean.samples.size(), 6u * 384 * 2);

  std::vector<uint8_t> forbidden = stream;
  const size_t third = 2 * (forbidden.size() / 6);
  forbidden[third + 4] |= 0xF0;  // subband 0 of channel 0: allocation 15
  const DecodedStream damaged = decodeWithMpegDecoder(forbidden);
  ASSERT_EQ(damaged.samples.size(), clean.samples.size());
  const size_t frameValues = 384 * 2;
  for (size_t i = 2 * frameValues; i < 3 * frameValues; ++i) ASSERT_EQ(damaged.samples[i], 0.0);
  EXPECT_TRUE(std::equal(damaged.samples.begin(), damaged.samples.begin() + 2 * frameValues,
                         clean.samples.begin()));
  // The frames after it start from silent history: once the 15 slots a sample reaches back
  // over lie past the silent frame, the samples are the clean stream's again.
  const size_t healed = 4 * frameValues + 3 * 32 * 2;
  EXPECT_FALSE(std::equal(damaged.samples.begin() + 3 * frameValues,
                          damaged.samples.begin() + long(healed),
                          clean.samples.begin() + 3 * frameValues));
  EXPECT_TRUE(std::equal(damaged.samples.begin() + long(healed), damaged.samples.end(),
                         clean.samples.begin() + long(healed)));

  // A frame of two channels, subband 0 allocated in channel 0 only, with scale factor 63.
  test::layer2::BitWriter w;
  w.put(0xFFFFC004, 32);  // MPEG-1 layer I, 384 kbit/s, 44.1 kHz, stereo, 416 bytes
  for (int sb = 0; sb < 32; ++sb) w.put(sb == 0 ? 14u : 0u, 4), w.put(0, 4);
  w.put(63, 6);
  for (int slot = 0; slot < 12; ++slot) w.put(0x7FFF - 1, 15);
  std::vector<uint8_t> frame = w.bytes();
  frame.resize(416, 0);
  MpegFrameHeader header;
  ASSERT_TRUE(header.parse(readHeaderWord(frame.data())));
  SynthesisFilter filters[2];
  std::vector<double> out(384 * 2, 1.0);
  ASSERT_EQ(
      Layer1Decoder::decodeBody(header, frame.data() + 4, frame.size() - 4, filters, out.data()),
      384);
  for (double v : out) ASSERT_EQ(v, 0.0);
}

// One stream never changes layer: layer I frames behind a layer II stream of the same rate
// and channels are no frames of it, nor layer II frames behind a layer I stream. The damaged
// layer II stream of the robustness set that holds only layer I frames is a layer I stream.
TEST(Layer1Decoder, OneStreamNeverChangesLayer) {
  MORBEX_REQUIRE_VECTORS();
  const std::filesystem::path dir = morbex::test::vectorsDir();
  const std::vector<uint8_t> layer2 = readFile(dir / "l2-fl13.bit");  // 32 kHz mono
  const std::vector<uint8_t> layer1 = readFile(dir / "l1-fl4.bit");   // 32 kHz mono
  ASSERT_FALSE(layer2.empty());
  ASSERT_FALSE(layer1.empty());
  const DecodedStream alone2 = decodeWithMpegDecoder(layer2);
  const DecodedStream alone1 = decodeWithMpegDecoder(layer1);
  for (bool layer2First : {true, false}) {
    SCOPED_TRACE(layer2First ? "layer II, then layer I" : "layer I, then layer II");
    std::vector<uint8_t> joined = layer2First ? layer2 : layer1;
    const std::vector<uint8_t>& behind = layer2First ? layer1 : layer2;
    joined.insert(joined.end(), behind.begin(), behind.end());
    const DecodedStream both = decodeWithMpegDecoder(joined);
    EXPECT_TRUE(both.samples == (layer2First ? alone2 : alone1).samples);
  }

  const std::vector<uint8_t> illegal = readFile(dir / "robustness" / "ILL2_layer1.bit");
  ASSERT_FALSE(illegal.empty());
  const DecodedStream decoded = decodeWithMpegDecoder(illegal);
  EXPECT_EQ(decoded.channels, 2);
  EXPECT_EQ(decoded.samples.size(), 3u * 384 * 2);
  const Decoded peer = decodeWithMpg123(illegal);
  ASSERT_EQ(peer.values.size(), decoded.samples.size());
  EXPECT_LE(compareLsb(decoded.samples, peer.values, peer.values.size()).peak, 0.5);
}

}  // namespace
}  // namespace morbex
