// Streams we encode with libmp3lame, decoded by us and by libmpg123 (float output, gapless
// trimming off). libmpg123 does not output LAME's information frame, which we decode as a
// frame of silence, so its sample i is our sample i + one frame (when the stream has one).

#include <gtest/gtest.h>

#include <cstdio>

#include "decode_support.h"
#include "frame_walk.h"
#include "lame_support.h"
#include "mpeg/layer3_decoder.h"

namespace morbex::test {
namespace {

struct OracleCase {
  const char* name;
  LameSettings settings;
};

// Rows that pass LameRate::kVbr give 0 for kbps and set quality instead; the CBR and ABR rows give
// kbps and leave quality at its default of 4.
LameSettings make(int rate, int channels, MPEG_mode mode, LameRate kind, int kbps,
                  int quality = 4) {
  LameSettings s;
  s.sampleRate = rate;
  s.channels = channels;
  s.mode = mode;
  s.rate = kind;
  s.kbps = kbps;
  s.vbrQuality = quality;
  return s;
}

// Granules coded with short windows (block type 2) in the stream.
int countShortGranules(const std::vector<uint8_t>& stream) {
  int count = 0;
  Layer3Decoder decoder;
  for (const FrameSpan& frame : walkFrames(stream)) {
    const MpegFrameHeader& h = frame.header;
    // Side information starts behind the 4 header bytes, or 2 bytes later when a CRC stands
    // between them. No main data is read, so counting needs no bit reservoir.
    BitReader reader(stream.data() + frame.offset + 4 + (h.hasCrc ? 2 : 0),
                     size_t(h.sideInfoLength(false)));
    decoder.readSideInfo(reader, h);
    // A low sampling frequency frame (MPEG-2 and 2.5) carries one granule, an MPEG-1 frame two.
    for (int gr = 0; gr < (h.isLsf ? 1 : 2); ++gr) {
      for (int ch = 0; ch < h.channels; ++ch) {
        const Layer3GranuleInfo& gi = decoder.sideInfo().granules[gr][ch];
        // The block type means something only with window switching on. Channels count separately,
        // so a stereo granule with short windows in both adds two.
        if (gi.windowSwitching && gi.blockType == 2) ++count;
      }
    }
  }
  return count;
}

// Rates from 32000 up are MPEG-1, 16000 to 24000 MPEG-2, and below that MPEG-2.5.
const OracleCase kOracleCases[] = {
    {"cbr128_joint_44k", make(44100, 2, JOINT_STEREO, LameRate::kCbr, 128)},
    {"cbr192_stereo_44k", make(44100, 2, STEREO, LameRate::kCbr, 192)},
    {"cbr64_mono_44k", make(44100, 1, MONO, LameRate::kCbr, 64)},
    {"vbr2_joint_48k", make(48000, 2, JOINT_STEREO, LameRate::kVbr, 0, 2)},
    {"cbr320_joint_48k", make(48000, 2, JOINT_STEREO, LameRate::kCbr, 320)},
    {"abr96_joint_32k", make(32000, 2, JOINT_STEREO, LameRate::kAbr, 96)},
    {"mpeg2_cbr64_joint_22k", make(22050, 2, JOINT_STEREO, LameRate::kCbr, 64)},
    {"mpeg2_vbr5_stereo_24k", make(24000, 2, STEREO, LameRate::kVbr, 0, 5)},
    {"mpeg2_cbr32_mono_16k", make(16000, 1, MONO, LameRate::kCbr, 32)},
    {"mpeg25_cbr32_joint_11k", make(11025, 2, JOINT_STEREO, LameRate::kCbr, 32)},
    {"mpeg25_vbr4_mono_12k", make(12000, 1, MONO, LameRate::kVbr, 0, 4)},
    {"mpeg25_abr16_joint_8k", make(8000, 2, JOINT_STEREO, LameRate::kAbr, 16)},
};

class Layer3Oracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(Layer3Oracle, MatchesLibmpg123) {
  const OracleCase& c = GetParam();
  const LameSettings& s = c.settings;
  const auto pcm = makeTestSignal(s.sampleRate, s.channels, 2.0);
  const auto stream = encodeWithLame(pcm, s);
  // Also keeps the header and tag reads below inside the buffer.
  ASSERT_GT(stream.size(), 1000u);

  MpegFrameHeader first;
  ASSERT_TRUE(first.parse(readHeaderWord(stream.data())));
  // LAME leaves the information frame out when its frames are too small to hold it.
  const uint8_t* tag = stream.data() + 4 + first.sideInfoLength(true);
  const bool hasInfoFrame = std::memcmp(tag, "Info", 4) == 0 || std::memcmp(tag, "Xing", 4) == 0;
  // Counted in interleaved values: an MPEG-1 stereo frame gives 1152 * 2 = 2304.
  const size_t frameValues =
      hasInfoFrame ? size_t(first.samplesPerFrame()) * size_t(s.channels) : 0;

  const DecodedStream ours = decodeWithMpegDecoder(stream);
  const ReferenceDecode reference = decodeWithMpg123(stream);
  ASSERT_FALSE(ours.failed);
  ASSERT_EQ(ours.channels, s.channels);
  ASSERT_EQ(ours.sampleRate, s.sampleRate);
  ASSERT_EQ(reference.channels, s.channels);
  // Guarantees a non-empty reference, so the mean below never divides by zero, even when
  // frameValues is 0.
  ASSERT_GT(reference.samples.size(), frameValues * 10);
  // Equal counts once the information frame is set aside.
  ASSERT_EQ(ours.samples.size(), reference.samples.size() + frameValues);
  for (size_t i = 0; i < frameValues; ++i) ASSERT_EQ(ours.samples[i], 0.0);

  double sumSquares = 0.0;
  double peak = 0.0;
  double level = 0.0;
  for (size_t i = 0; i < reference.samples.size(); ++i) {
    // Scales full scale 1.0 to 16-bit steps, so a difference of 1/32768 counts as 1 LSB. The equal
    // counts asserted above keep the shifted index in range.
    const double diff = (ours.samples[i + frameValues] - reference.samples[i]) * 32768.0;
    sumSquares += diff * diff;
    peak = std::max(peak, std::abs(diff));
    level = std::max(level, std::abs(reference.samples[i]));
  }
  const double rms = std::sqrt(sumSquares / double(reference.samples.size()));
  const int shortGranules = countShortGranules(stream);
  std::printf(
      "[ oracle ] %-24s %7zu values  rms %.5f LSB  peak %.4f LSB  (signal peak %.3f, "
      "%d short granules)\n",
      c.name, reference.samples.size(), rms, peak, level, shortGranules);
  // Makes sure the short-window path is really exercised at the MPEG-1 rates; at lower rates the
  // count is only printed.
  if (s.sampleRate >= 32000) {
    EXPECT_GT(shortGranules, 0);
  }
  // Two silent decodes would agree perfectly, so the reference must carry a real signal.
  EXPECT_GT(level, 0.3);
  // 0.01 LSB is about 3e-7 of full scale, far below what 16-bit rounding would hide.
  EXPECT_LE(rms, 0.01);
  EXPECT_LE(peak, 0.5);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(LameEncodes, Layer3Oracle, ::testing::ValuesIn(kOracleCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morbex::test
