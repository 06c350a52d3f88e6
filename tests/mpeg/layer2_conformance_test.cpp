// The ISO layer II compliance streams against their reference decodes, and the damaged
// layer II frames of the robustness set.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "decode_support.h"
#include "frame_walk.h"
#include "layer2_test_support.h"
#include "test_paths.h"

namespace morbex {
namespace {

using namespace morbex::test::layer2;

struct ComplianceStream {
  const char* name;
  int channels;
  int sampleRate;
  bool hasOrig24;
};

constexpr ComplianceStream kStreams[] = {
    {"l2-fl10", 2, 32000, true}, {"l2-fl11", 2, 44100, true},    {"l2-fl13", 1, 32000, true},
    {"l2-fl16", 2, 48000, true}, {"l2-test32", 2, 24000, false},
};

void PrintTo(const ComplianceStream& s, std::ostream* os) { *os << s.name; }

class Layer2Compliance : public ::testing::TestWithParam<ComplianceStream> {};

TEST_P(Layer2Compliance, MatchesReferenceDecodes) {
  MORBEX_REQUIRE_VECTORS();
  const ComplianceStream& s = GetParam();
  const std::filesystem::path dir = morbex::test::vectorsDir();
  const Decoded ours = decodeWithLayer2Decoder(readFile(dir / (std::string(s.name) + ".bit")));
  ASSERT_GT(ours.frames, 0);
  EXPECT_EQ(ours.channels, s.channels);
  EXPECT_EQ(ours.sampleRate, s.sampleRate);
  EXPECT_EQ(ours.silencedFrames, 0);
  ASSERT_EQ(ours.values.size(), size_t(ours.frames) * 1152 * size_t(s.channels));

  // The decoder object, fed in 4096-byte chunks, gives the same samples, every frame of them.
  const std::vector<uint8_t> stream = readFile(dir / (std::string(s.name) + ".bit"));
  for (size_t chunk : {size_t(4096), size_t(333)}) {
    const morbex::test::DecodedStream object = morbex::test::decodeWithMpegDecoder(stream, chunk);
    EXPECT_FALSE(object.failed);
    EXPECT_EQ(object.channels, s.channels);
    ASSERT_EQ(object.samples.size(), ours.values.size()) << "chunk " << chunk;
    for (size_t i = 0; i < ours.values.size(); ++i)
      ASSERT_EQ(object.samples[i], ours.values[i]) << "value " << i << ", chunk " << chunk;
  }

  // 16-bit reference: rounded output within one step, tiny RMS. The references run on for the
  // synthesis filter's ring-out after the last frame; past that they are silence.
  const std::vector<int16_t> ref16 = readPcm16(dir / (std::string(s.name) + ".pcm"));
  const size_t overlap16 = std::min(ref16.size(), ours.values.size());
  ASSERT_GT(overlap16, ours.values.size() / 2);
  double sum = 0.0;
  int peak = 0;
  for (size_t i = 0; i < overlap16; ++i) {
    const int d = toPcm16(ours.values[i]) - ref16[i];
    sum += double(d) * d;
    peak = std::max(peak, std::abs(d));
  }
  const double rms16 = std::sqrt(sum / double(overlap16));
  EXPECT_LE(rms16, 0.06) << s.name;
  EXPECT_LE(peak, 1) << s.name;
  const size_t ringOut = 512 * size_t(s.channels);
  for (size_t i = overlap16 + ringOut; i < ref16.size(); ++i)
    ASSERT_EQ(ref16[i], 0) << "padding at " << i;
  RecordProperty("rms16", std::to_string(rms16));
  std::printf("%s: %d frames, 16-bit RMS %.4f LSB, max %d LSB\n", s.name, ours.frames, rms16, peak);

  if (!s.hasOrig24) return;
  const Pcm ref24 = readWav(dir / "orig24" / (std::string(s.name) + ".wav"));
  ASSERT_EQ(ref24.channels, s.channels);
  ASSERT_EQ(ref24.sampleRate, s.sampleRate);
  const size_t overlap24 = std::min(ref24.values.size(), ours.values.size());
  ASSERT_GT(overlap24, ours.values.size() / 2);
  const ErrorLsb e = compareLsb(ours.values, ref24.values, overlap24);
  EXPECT_LE(e.rms, 0.003) << s.name << " peak " << e.peak;
  for (size_t i = overlap24 + ringOut; i < ref24.values.size(); ++i)
    ASSERT_EQ(ref24.values[i], 0.0) << "padding at " << i;
  RecordProperty("rms24", std::to_string(e.rms));
  std::printf("%s: 24-bit RMS %.5f LSB, peak %.4f LSB\n", s.name, e.rms, e.peak);
}

INSTANTIATE_TEST_SUITE_P(Iso, Layer2Compliance, ::testing::ValuesIn(kStreams),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// Over-allocation, reserved scale factors and wrong CRC words must decode or silence within
// the frame's bytes (the address sanitizer build checks the reads), never grow the output
// beyond frames x 1152 x channels, and never produce non-finite values.
TEST(Layer2Robustness, DamagedFramesStayInBounds) {
  MORBEX_REQUIRE_VECTORS();
  const std::filesystem::path dir = morbex::test::vectorsDir() / "robustness";
  for (const char* name : {"ILL2_center2", "ILL2_dual", "ILL2_mono", "ILL2_overalloc1",
                           "ILL2_overalloc2", "ILL2_scf63", "ILL2_wrongcrc"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> stream = readFile(dir / (std::string(name) + ".bit"));
    ASSERT_FALSE(stream.empty());
    // Each frame exactly as long as its header says and no byte more, so that any read past
    // the frame hits the sanitizer's redzone.
    int frames = 0;
    Layer2Decoder decoder;
    SynthesisFilter filters[2];
    std::vector<double> out(1152 * 2);
    for (const test::FrameSpan& span : test::walkFramesSkippingJunk(
             stream, [](const MpegFrameHeader& header) { return header.layer == 2; })) {
      const MpegFrameHeader& header = span.header;
      std::vector<uint8_t> frame(stream.begin() + long(span.offset),
                                 stream.begin() + long(span.end()));
      const int produced =
          decoder.decodeFrame(header, frame.data(), frame.size(), filters, out.data());
      EXPECT_TRUE(produced == 0 || produced == 1152);
      for (size_t i = 0; i < 1152 * size_t(header.channels); ++i)
        ASSERT_TRUE(std::isfinite(out[i])) << "frame " << frames;
      ++frames;
    }
    EXPECT_GT(frames, 0);
  }
}

// Through the decoder object: damaged frames decode or turn into silence of full length.
// ILL2_overalloc2 holds one frame followed by junk, so the look-ahead drops it; cut to its
// frame alone it decodes. (ILL2_layer1 holds layer I frames only: a layer I stream, tested
// with layer I.)
TEST(Layer2Robustness, DecoderObjectKeepsWholeFramesOnDamagedStreams) {
  MORBEX_REQUIRE_VECTORS();
  struct Case {
    const char* name;
    size_t length;  // bytes fed, 0 for the whole file
    size_t frames;  // frames the object emits (decoded or silenced)
  };
  const Case cases[] = {
      {"ILL2_center2", 0, 1},    {"ILL2_dual", 0, 1},
      {"ILL2_layer3", 0, 10},    {"ILL2_mono", 0, 1},          {"ILL2_overalloc1", 0, 1},
      {"ILL2_overalloc2", 0, 0}, {"ILL2_overalloc2", 1152, 1}, {"ILL2_scf63", 0, 1},
      {"ILL2_wrongcrc", 0, 1},
  };
  const std::filesystem::path dir = morbex::test::vectorsDir() / "robustness";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " length " + std::to_string(c.length));
    std::vector<uint8_t> stream = readFile(dir / (std::string(c.name) + ".bit"));
    ASSERT_FALSE(stream.empty());
    if (c.length) stream.resize(c.length);
    const morbex::test::DecodedStream object = morbex::test::decodeWithMpegDecoder(stream);
    EXPECT_FALSE(object.failed);
    EXPECT_FALSE(object.stalled);
    if (c.frames == 0) {
      EXPECT_EQ(object.channels, 0);
      EXPECT_TRUE(object.samples.empty());
      continue;
    }
    ASSERT_GT(object.channels, 0);
    EXPECT_EQ(object.samples.size(), c.frames * 1152 * size_t(object.channels));
    for (double v : object.samples) ASSERT_TRUE(std::isfinite(v));
  }
}

}  // namespace
}  // namespace morbex
