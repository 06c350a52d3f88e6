// Free-format streams: the length measured from the first frames, and LAME's free-format
// streams decoded like libmpg123 decodes them, whole and fed in small pieces.

#include "mpeg/free_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "decode_support.h"
#include "lame_support.h"
#include "mpeg/mpeg_decoder_api.h"
#include "mpeg/mpeg_frame_header.h"

namespace morbex::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFree = 0xFFFB0064;         // MPEG-1 layer III 44.1 kHz, free format
constexpr uint32_t kFreeLayer1 = 0xFFFF0004;   // MPEG-1 layer I 44.1 kHz, free format
constexpr uint32_t kOtherStream = 0xFFFB0464;  // 48 kHz
constexpr uint32_t kPadding = 0x200;

// A frame of length bytes (zero payload) with the header word; with word 0, length bytes of
// zeros.
void putFrame(Bytes& out, uint32_t word, size_t length) {
  const size_t at = out.size();
  out.resize(at + length, 0);
  for (size_t i = 0; word != 0 && i < 4 && i < length; ++i)
    out[at + i] = uint8_t(word >> (24 - 8 * i));
}

TEST(FreeFormat, MeasuresTheLengthFromTheFirstFrames) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool atEnd;
    int length;
  };
  auto frames = [](std::initializer_list<std::pair<uint32_t, size_t>> list) {
    Bytes out;
    for (const auto& [word, length] : list) putFrame(out, word, length);
    return out;
  };
  Bytes falseHeaderInside = frames({{kFree, 500}, {kFree, 500}, {kFree, 500}});
  // A header of the stream inside the first frame, whose third does not stand where its
  // length would put it.
  std::memcpy(falseHeaderInside.data() + 100, "\xFF\xFB\x00\x64", 4);
  Bytes taggedBehind = frames({{kFree, 500}, {kFree, 500}});
  const char tag[] = "TAG";
  taggedBehind.insert(taggedBehind.end(), tag, tag + 3);
  taggedBehind.resize(taggedBehind.size() + 125, 0);
  const Case cases[] = {
      {"three frames", frames({{kFree, 500}, {kFree, 500}, {kFree, 500}}), true, 500},
      {"padded first frame", frames({{kFree | kPadding, 501}, {kFree, 500}, {kFree, 500}}), true,
       500},
      {"padded second frame", frames({{kFree, 500}, {kFree | kPadding, 501}, {kFree, 500}}), true,
       500},
      {"layer I pads a slot",
       frames({{kFreeLayer1 | kPadding, 104}, {kFreeLayer1, 100}, {kFreeLayer1, 100}}), true, 100},
      {"a false header inside", falseHeaderInside, true, 500},
      {"two frames to the end", frames({{kFree, 500}, {kFree, 500}}), true, 500},
      {"two frames, more to come", frames({{kFree, 500}, {kFree, 500}}), false, -1},
      {"a tag behind the second", taggedBehind, true, 500},
      {"the third off its place", frames({{kFree, 500}, {kFree, 500}, {0, 3}, {kFree, 500}}), true,
       0},
      {"another stream behind", frames({{kFree, 500}, {kOtherStream, 500}, {kFree, 500}}), true, 0},
      {"one frame", frames({{kFree, 500}}), true, 0},
      {"one frame, more to come", frames({{kFree, 500}}), false, -1},
      {"the longest", frames({{kFree, 2880}, {kFree, 2880}, {kFree, 2880}}), true, 2880},
      {"too long", frames({{kFree, 2881}, {kFree, 2881}, {kFree, 2881}}), true, 0},
      {"too short", frames({{kFree, 15}, {kFree, 15}, {kFree, 15}}), true, 0},
      {"not free format", frames({{0xFFFB9064, 417}, {0xFFFB9064, 417}}), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly the bytes given, so that the address sanitizer sees a read past them.
    const Bytes given = c.bytes;
    EXPECT_EQ(measureFreeFormatLength(given.data(), given.size(), c.atEnd), c.length);
  }
  // The bytes it may ask for always settle it.
  Bytes noise(kFreeFormatMeasureBytes, 0x11);
  std::memcpy(noise.data(), "\xFF\xFB\x00\x64", 4);
  EXPECT_EQ(measureFreeFormatLength(noise.data(), noise.size(), false), 0);
}

// The host's decoder object asks for the bytes the measure needs: fed only while it wants
// input, a stream of the longest frames decodes as the stream decoder decodes it.
TEST(FreeFormat, TheDecoderObjectAsksForWhatTheMeasureNeeds) {
  LameSettings s;
  s.sampleRate = 32000;
  s.kbps = 640;
  s.freeFormat = true;
  const Bytes stream = encodeWithLame(makeTestSignal(32000, 2, 1.0), s);
  ASSERT_EQ(measureFreeFormatLength(stream.data(), stream.size(), true), 2880);
  std::unique_ptr<MpegDecoderApi> api(createMpegDecoderApi());
  ASSERT_TRUE(api);
  size_t fed = 0;
  std::vector<double> out;
  for (int guard = 0; guard < 100000; ++guard) {
    while (api->wantsInput() && fed < stream.size()) {
      const int n = int(std::min<size_t>(1000, stream.size() - fed));
      ASSERT_NE(api->addInput(stream.data() + fed, n), nullptr);
      fed += size_t(n);
    }
    ASSERT_EQ(api->decode(), 0);
    int count = 0;
    const double* values = api->getOutput(&count);
    if (count > 0) {
      out.insert(out.end(), values, values + count);
      api->consumeOutput(count);
    } else if (fed >= stream.size()) {
      break;
    }
  }
  EXPECT_TRUE(api->isSynchronised());
  EXPECT_TRUE(out == decodeWithMpegDecoder(stream).samples);
  EXPECT_FALSE(out.empty());
}

struct FreeCase {
  const char* name;
  int rate;
  int channels;
  int kbps;
};

class FreeFormatOracle : public ::testing::TestWithParam<FreeCase> {};

// Our raw output is libmpg123's, after the information frame LAME writes in front (which it
// does not output), fed whole or 333 bytes at a time, behind junk that holds a free-format
// header of the stream too.
TEST_P(FreeFormatOracle, MatchesLibmpg123) {
  const FreeCase& c = GetParam();
  LameSettings s;
  s.sampleRate = c.rate;
  s.channels = c.channels;
  s.mode = c.channels == 1 ? MONO : JOINT_STEREO;
  s.kbps = c.kbps;
  s.freeFormat = true;
  // Long enough for the measure's look-ahead from the junk's header (the decoder object is
  // not told where its input ends).
  const Bytes encoded = encodeWithLame(makeTestSignal(c.rate, c.channels, 3.0), s);
  ASSERT_GT(encoded.size(), 1000u);
  ASSERT_TRUE(isFreeFormatWord(readHeaderWord(encoded.data())));
  const int length = measureFreeFormatLength(encoded.data(), encoded.size(), true);
  ASSERT_GT(length, 0);
  MpegFrameHeader first;
  ASSERT_TRUE(first.parse(readHeaderWord(encoded.data()), length));
  const uint8_t* tag = encoded.data() + 4 + first.sideInfoLength(true);
  const bool infoFrame = std::memcmp(tag, "Info", 4) == 0;
  const size_t frameValues = infoFrame ? size_t(first.samplesPerFrame()) * size_t(c.channels) : 0;

  constexpr size_t kJunk = 300;
  Bytes stream(kJunk + encoded.size(), 0x5A);
  std::memcpy(stream.data() + 40, encoded.data(), 4);
  std::memcpy(stream.data() + kJunk, encoded.data(), encoded.size());
  const DecodedStream ours = decodeWithMpegDecoder(stream);
  EXPECT_FALSE(ours.failed);
  EXPECT_FALSE(ours.stalled);
  EXPECT_EQ(ours.sampleRate, c.rate);
  const DecodedStream pieces = decodeWithMpegDecoder(stream, 333);
  EXPECT_FALSE(pieces.stalled);
  EXPECT_TRUE(pieces.samples == ours.samples);

  const ReferenceDecode reference = decodeWithMpg123(encoded);
  ASSERT_EQ(reference.channels, c.channels);
  ASSERT_EQ(ours.samples.size(), reference.samples.size() + frameValues);
  double peak = 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < reference.samples.size(); ++i) {
    const double d = (ours.samples[i + frameValues] - reference.samples[i]) * 32768.0;
    peak = std::max(peak, std::fabs(d));
    sum += d * d;
  }
  const double rms = std::sqrt(sum / double(reference.samples.size()));
  EXPECT_LE(rms, 0.01);
  EXPECT_LE(peak, 0.5);
  std::printf("%s: frames of %d bytes, RMS %.5f LSB, peak %.4f LSB against libmpg123\n", c.name,
              length, rms, peak);
}

const FreeCase kFreeCases[] = {
    {"mpeg1_44k_200", 44100, 2, 200}, {"mpeg1_48k_640", 48000, 2, 640},
    {"mpeg1_32k_640", 32000, 2, 640}, {"mpeg1_32k_mono_56", 32000, 1, 56},
    {"mpeg2_22k_100", 22050, 2, 100}, {"mpeg2_16k_mono_24", 16000, 1, 24},
    {"mpeg25_8k_40", 8000, 2, 40},
};

INSTANTIATE_TEST_SUITE_P(Lame, FreeFormatOracle, ::testing::ValuesIn(kFreeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morbex::test
