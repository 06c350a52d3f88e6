// Our own layer II encodes of generated signals (libtwolame), decoded by us and by libmpg123.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "decode_support.h"
#include "frame_walk.h"
#include "layer2_test_support.h"

#ifdef MORBEX_HAVE_TWOLAME
#include <twolame.h>
#endif

namespace morbex {
namespace {

using namespace morbex::test::layer2;

// Generates a test signal for each case, encodes it with libtwolame, then decodes the stream three
// ways and compares the results. The headers are inspected first, so that a case cannot pass on a
// stream of another mode or rate. The direct frame-by-frame decode is the yardstick: the decoder
// object must equal it exactly, libmpg123 only within a small tolerance. Where libtwolame is not
// built in, the cases still exist but report themselves as skipped.
struct EncodeCase {
  const char* name;
  int sampleRate;
  int channels;
  int mode;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  int kbps;
};

// googletest finds this by argument-dependent lookup, so a failing case prints its name instead of
// the raw bytes of the struct.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

// Tones, a sweep and a little noise under a slow envelope; the right channel follows the left
// closely so that joint stereo finds shared subbands worth coding once.
std::vector<float> makeSignal(const EncodeCase& c, int frames) {
  const size_t n = size_t(frames) * 1152;
  std::vector<float> pcm(n * size_t(c.channels));
  uint32_t noise = 0x1234567u;
  const double rate = c.sampleRate;
  for (size_t t = 0; t < n; ++t) {
    const double s = double(t) / rate;
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 1.3 * s);
    // The phase grows with the square of time, so the frequency is 200 Hz plus half a hertz per
    // sample at every rate: after 24 frames (27648 samples) it nears 14 kHz.
    const double sweep = std::sin(2 * M_PI * (200.0 * s + 0.25 * rate * s * s));
    noise = noise * 1664525u + 1013904223u;
    // The top 24 bits of the wrapping 32-bit generator map to [-0.5, 0.5), then to at most 0.02
    // either way.
    const double white = (double(noise >> 8) / double(1 << 24) - 0.5) * 0.04;
    const double left = envelope * (0.3 * std::sin(2 * M_PI * 440.0 * s) + 0.15 * sweep) +
                        0.1 * std::sin(2 * M_PI * 3100.0 * s) + white;
    pcm[t * size_t(c.channels)] = float(left);
    if (c.channels == 2) {
      const double right = 0.8 * left + 0.05 * std::sin(2 * M_PI * 660.0 * s) +
                           (c.mode == 2 ? 0.2 * std::sin(2 * M_PI * 5000.0 * s) : 0.0);
      pcm[t * 2 + 1] = float(right);
    }
  }
  return pcm;
}

#ifdef MORBEX_HAVE_TWOLAME
// An empty result means that setup or encoding failed; the caller asserts on it.
std::vector<uint8_t> encode(const EncodeCase& c, const std::vector<float>& pcm) {
  std::vector<uint8_t> out;
  twolame_options* opts = twolame_init();
  if (!opts) return out;
  twolame_set_num_channels(opts, c.channels);
  twolame_set_in_samplerate(opts, c.sampleRate);
  twolame_set_out_samplerate(opts, c.sampleRate);
  twolame_set_version(opts, c.sampleRate < 32000 ? TWOLAME_MPEG2 : TWOLAME_MPEG1);
  twolame_set_bitrate(opts, c.kbps);
  static constexpr TWOLAME_MPEG_mode kModes[4] = {TWOLAME_STEREO, TWOLAME_JOINT_STEREO,
                                                  TWOLAME_DUAL_CHANNEL, TWOLAME_MONO};
  twolame_set_mode(opts, kModes[c.mode]);
  twolame_set_verbosity(opts, 0);
  // Parameters take effect here, so every setter has to come before this call.
  if (twolame_init_params(opts) == 0) {
    std::vector<uint8_t> buffer(1 << 20);
    // The encoder counts samples per channel: 55296 interleaved stereo floats are 27648 samples.
    const int samples = int(pcm.size() / size_t(c.channels));
    const int written = twolame_encode_buffer_float32_interleaved(
        opts, pcm.data(), samples, buffer.data(), int(buffer.size()));
    if (written > 0) out.assign(buffer.begin(), buffer.begin() + written);
    // The flush writes out what the encoder still holds. It reuses the buffer, so the first output
    // must already have been copied.
    const int flushed = twolame_encode_flush(opts, buffer.data(), int(buffer.size()));
    if (flushed > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + flushed);
  }
  twolame_close(&opts);
  return out;
}
#endif

class Layer2TwolameEncodes : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Layer2TwolameEncodes, MatchLibmpg123) {
#ifndef MORBEX_HAVE_TWOLAME
  GTEST_SKIP() << "libtwolame not available";
#else
  const EncodeCase& c = GetParam();
  const std::vector<uint8_t> stream = encode(c, makeSignal(c, 24));
  ASSERT_FALSE(stream.empty());

  // The stream really is of the kind the case names.
  std::set<int> modes, bounds;
  bool sharedSubbands = false;
  const std::vector<morbex::test::FrameSpan> frames = morbex::test::walkFrames(stream);
  // Ending exactly at the stream's size rules out a walk that stopped early at a bad header.
  ASSERT_EQ(morbex::test::walkEnd(frames), stream.size()) << "frames end before the stream";
  for (const morbex::test::FrameSpan& frame : frames) {
    const MpegFrameHeader& h = frame.header;
    ASSERT_EQ(h.layer, 2);
    ASSERT_EQ(h.sampleRate(), c.sampleRate);
    modes.insert(h.mode);
    const Layer2FrameLayout layout = Layer2Decoder::frameLayout(h);
    bounds.insert(layout.jointStereoBound);
    // Subbands from the bound up to the limit are coded once for both channels; one frame with
    // such a range is enough to set the flag.
    sharedSubbands |= layout.jointStereoBound < layout.subbandLimit;
  }
  // The mode has to appear at least once, not in every frame, so a joint stereo encode may also
  // contain plain stereo frames.
  EXPECT_EQ(modes.count(c.mode), 1u);
  EXPECT_EQ(sharedSubbands, c.mode == 1);

  const Decoded ours = decodeWithLayer2Decoder(stream);
  const Decoded peer = decodeWithMpg123(stream);
  ASSERT_EQ(ours.channels, c.channels);
  // A silenced frame still adds 1152 zeros per channel, so the size check below could not reveal
  // it.
  ASSERT_EQ(ours.silencedFrames, 0);
  ASSERT_EQ(ours.values.size(), size_t(ours.frames) * 1152 * size_t(c.channels));
  ASSERT_EQ(peer.channels, c.channels);
  // compareLsb indexes both vectors without checking their lengths, so a mismatch has to stop the
  // test here.
  ASSERT_EQ(peer.values.size(), ours.values.size());
  // The decoder object yields the same values, the whole stream of them.
  const morbex::test::DecodedStream object = morbex::test::decodeWithMpegDecoder(stream);
  ASSERT_EQ(object.samples.size(), ours.values.size());
  EXPECT_TRUE(object.samples == ours.values);
  const ErrorLsb e = compareLsb(ours.values, peer.values, ours.values.size());
  // One unit is 1/32768 of full scale, so the peak limit is half a 16-bit step.
  EXPECT_LE(e.rms, 0.01);
  EXPECT_LE(e.peak, 0.5);
  std::string boundList;
  for (int b : bounds) boundList += " " + std::to_string(b);
  std::printf("%s: %d frames, bounds%s, RMS %.5f LSB, peak %.4f LSB\n", c.name, ours.frames,
              boundList.c_str(), e.rms, e.peak);
#endif
}

// Bit rate matters as well as mode: 44.1 kHz stereo at 64 and at 192 kbit/s uses different
// allocation tables.
const EncodeCase kEncodeCases[] = {
    {"mono_32k_64", 32000, 1, 3, 64},     {"stereo_32k_192", 32000, 2, 0, 192},
    {"joint_32k_96", 32000, 2, 1, 96},    {"dual_32k_128", 32000, 2, 2, 128},
    {"mono_44k_96", 44100, 1, 3, 96},     {"stereo_44k_192", 44100, 2, 0, 192},
    {"stereo_44k_64", 44100, 2, 0, 64},   {"joint_44k_128", 44100, 2, 1, 128},
    {"dual_44k_256", 44100, 2, 2, 256},   {"mono_48k_48", 48000, 1, 3, 48},
    {"stereo_48k_256", 48000, 2, 0, 256}, {"joint_48k_160", 48000, 2, 1, 160},
    {"dual_48k_192", 48000, 2, 2, 192},   {"mono_16k_32", 16000, 1, 3, 32},
    {"stereo_22k_96", 22050, 2, 0, 96},   {"joint_24k_64", 24000, 2, 1, 64},
    {"stereo_24k_160", 24000, 2, 0, 160},
};

// The names serve as test name suffixes unchanged, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layer2, Layer2TwolameEncodes, ::testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morbex
