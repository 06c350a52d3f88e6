/*
 * Exercises the MP3 sink from both ends: the settings and samples that reach LAME, and the bytes
 * that end up in the file. One fixture drives a recording LAME whose state is a single static
 * object, which tests clear before each sink whose calls they count; the other renders with the
 * real libmp3lame. A test makes a sink from a record and the host's format, writes blocks and
 * destroys it. Destruction encodes the remainder, flushes LAME and finishes the tags, so checks on
 * the whole file come after the reset. Renders that need a process-wide limit, or that could
 * abort, run in a forked child.
 */
#include "encoder/mp3_sink.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <limits>
#include <memory>

#include "encoder/lame_encoder.h"
#include "encoder_test_support.h"

namespace morbex {
namespace {

using test::Bytes;
using test::recordBytes;
using test::recordingLame;

// The delete goes through the AudioSink base, so the checks made after a reset also depend on the
// base destructor being virtual: without that, Mp3Sink's own closing work would not be reached.
struct SinkDeleter {
  void operator()(AudioSink* sink) const { delete sink; }
};
using SinkPtr = std::unique_ptr<Mp3Sink, SinkDeleter>;

// Fills the record directly instead of through makeMp3EncoderConfig(), so that a case can hold raw
// values such as quality 12 or method 7. The braces fill by position: the argument order has to
// follow the order of the struct's members.
Mp3EncoderConfig fields(int bitrate, int flags, int quality, int method, int vbrQ, int vbrMax,
                        int abrMean) {
  return Mp3EncoderConfig{kMp3ConfigMagic, bitrate, flags, quality, method, vbrQ, vbrMax, abrMean};
}

// A binding to the recording LAME, with every symbol or only the required ones.
class RecordingBinding {
 public:
  explicit RecordingBinding(bool optionalSymbols = true) {
    // FakeLameLoader finds libraries by their exact path and answers null for any other, so this
    // key and the name given to LameSearch below have to stay equal.
    loader_.libraries["libmp3lame.so.0"] =
        optionalSymbols ? test::allLameSymbolSet() : test::requiredLameSymbols();
    binding_ = std::make_unique<LameBinding>(loader_, LameSearch{"libmp3lame.so.0", false});
  }
  LameBinding& binding() { return *binding_; }

 private:
  // Declared before the binding that is built on it: members are destroyed in reverse order, so
  // the binding goes first and its loader is still there.
  test::FakeLameLoader loader_;
  std::unique_ptr<LameBinding> binding_;
};

// Sinks are locals of the test bodies and so die before these members: their closing work still
// finds the binding, the host functions and the folder. HostScope comes first, which gives each
// test cleared records before anything else is set up.
class SinkSettingsTest : public ::testing::Test {
 protected:
  // Every sink made here writes to the same out.mp3, so a second one in a test takes over the
  // first one's file. A refused creation comes back as an empty pointer. The record's real length
  // is passed on, which lets a case hand over a truncated record.
  SinkPtr make(const Bytes& record, int channels, int rate, LameBinding* binding = nullptr) {
    return SinkPtr(Mp3Sink::create(binding ? *binding : lame_.binding(),
                                   dir_.file("out.mp3").c_str(), record.data(),
                                   static_cast<int>(record.size()), channels, rate, false));
  }
  std::string description(Mp3Sink& sink) {
    // The longest text these tests expect, with both sample counts in it, has 106 characters.
    char text[256];
    sink.describeOutput(text, sizeof text);
    return text;
  }
  test::HostScope host_;
  test::TempDir dir_;
  RecordingBinding lame_;
};

// Record and host format in, what LAME is told and what the sink says of itself out.
struct SettingsCase {
  const char* name;
  Bytes record;
  int channels, rate;
  // LAME: in rate, channels, out rate, quality, mode (-1: not set), bitrate, VBR method (-1:
  // not set), VBR quality, ABR mean, VBR max, VBR min, ReplayGain.
  int inRate, lameChannels, outRate, quality, mode, brate, vbr, vbrQ, mean, max, min, gain;
  const char* text;
};

// The sink's text and LAME's settings can differ on purpose. Stereo at 64 kbit/s is encoded at
// 22050 Hz but described as 44100 Hz, and CBR 500 is passed to LAME as 500 but shown as 320. The
// halving cases sit on both sides of the limit: 64 over two channels and 32 over one halve the
// rate, 80 over two does not, and neither does 8 at 24000 Hz.
TEST_F(SinkSettingsTest, RecordsBecomeTheseLameSettings) {
  const Bytes cbr128 = recordBytes(test::cbr(128));
  // Rows are positional: after the record come the host's channels and rate, then LAME's twelve
  // values. The first row reads: 2 channels at 44100 Hz in; rate 44100, 2 channels, out 44100,
  // quality 2, mode 1, bitrate 128; then six times -1 for the VBR, ABR and ReplayGain setters that
  // must not be called. Mode 0 is plain stereo, 1 joint stereo, 3 mono; method 4 is VBR and 3 is
  // ABR.
  const std::vector<SettingsCase> cases = {
      {"the default record", recordBytes(Mp3EncoderConfig{kMp3ConfigMagic}), 2, 44100, 44100, 2,
       44100, 2, 1, 128, -1, -1, -1, -1, -1, -1, "MP3 (lame_enc) 44100Hz 2ch 128kbps CBR q=2"},
      {"a record of 4 bytes is all defaults", Bytes(cbr128.begin(), cbr128.begin() + 4), 2, 44100,
       44100, 2, 44100, 2, 1, 128, -1, -1, -1, -1, -1, -1,
       "MP3 (lame_enc) 44100Hz 2ch 128kbps CBR q=2"},
      {"maximum mode encodes at quality 0",
       recordBytes(makeMp3EncoderConfig({Mp3EncodeMode::kMaximum})), 2, 48000, 48000, 2, 48000, 0,
       1, 320, -1, -1, -1, -1, -1, -1, "MP3 (lame_enc) 48000Hz 2ch 320kbps CBR q=0"},
      {"quality -3 encodes at 2", recordBytes(fields(128, 0, -3, -1, 4, 128, 0)), 2, 44100, 44100,
       2, 44100, 2, 1, 128, -1, -1, -1, -1, -1, -1, "MP3 (lame_enc) 44100Hz 2ch 128kbps CBR q=2"},
      {"quality 12 encodes at 0", recordBytes(fields(128, 0, 12, -1, 4, 128, 0)), 2, 44100, 44100,
       2, 44100, 0, 1, 128, -1, -1, -1, -1, -1, -1, "MP3 (lame_enc) 44100Hz 2ch 128kbps CBR q=0"},
      {"flags 1000 + ReplayGain: plain stereo, analysis on",
       recordBytes(fields(192, 1000 + kMp3ReplayGainFlag, 2, -1, 4, 192, 0)), 2, 44100, 44100, 2,
       44100, 2, 0, 192, -1, -1, -1, -1, -1, 1,
       "MP3 (lame_enc) 44100Hz 2ch 192kbps CBR q=2 [JS=0]"},
      {"flags 1001 is joint stereo", recordBytes(fields(192, 1001, 2, -1, 4, 192, 0)), 2, 44100,
       44100, 2, 44100, 2, 1, 192, -1, -1, -1, -1, -1, -1,
       "MP3 (lame_enc) 44100Hz 2ch 192kbps CBR q=2"},
      {"one channel with flags 1000 is mono, without [JS=0]",
       recordBytes(fields(96, 1000, 2, -1, 4, 96, 0)), 1, 44100, 44100, 1, 44100, 2, 3, 96, -1, -1,
       -1, -1, -1, -1, "MP3 (lame_enc) 44100Hz 1ch 96kbps CBR q=2"},
      {"CBR 500 is asked of LAME, shown as 320", recordBytes(fields(500, 0, 2, -1, 4, 500, 0)), 2,
       44100, 44100, 2, 44100, 2, 1, 500, -1, -1, -1, -1, -1, -1,
       "MP3 (lame_enc) 44100Hz 2ch 320kbps CBR q=2"},
      {"96000 Hz becomes 48000", cbr128, 2, 96000, 48000, 2, 48000, 2, 1, 128, -1, -1, -1, -1, -1,
       -1, "MP3 (lame_enc) 48000Hz 2ch 128kbps CBR q=2"},
      {"44000 Hz becomes 44100", cbr128, 2, 44000, 44100, 2, 44100, 2, 1, 128, -1, -1, -1, -1, -1,
       -1, "MP3 (lame_enc) 44100Hz 2ch 128kbps CBR q=2"},
      {"5000 Hz becomes 8000", recordBytes(test::cbr(32)), 1, 5000, 8000, 1, 8000, 2, 3, 32, -1, -1,
       -1, -1, -1, -1, "MP3 (lame_enc) 8000Hz 1ch 32kbps CBR q=2"},
      {"stereo 64 kbit/s at 44100 is encoded at 22050", recordBytes(test::cbr(64)), 2, 44100, 44100,
       2, 22050, 2, 1, 64, -1, -1, -1, -1, -1, -1, "MP3 (lame_enc) 44100Hz 2ch 64kbps CBR q=2"},
      {"at 80 kbit/s it stays at 44100", recordBytes(test::cbr(80)), 2, 44100, 44100, 2, 44100, 2,
       1, 80, -1, -1, -1, -1, -1, -1, "MP3 (lame_enc) 44100Hz 2ch 80kbps CBR q=2"},
      {"mono 32 kbit/s at 32000 is halved", recordBytes(test::cbr(32)), 1, 32000, 32000, 1, 16000,
       2, 3, 32, -1, -1, -1, -1, -1, -1, "MP3 (lame_enc) 32000Hz 1ch 32kbps CBR q=2"},
      {"below 32000 nothing is halved", recordBytes(test::cbr(8)), 1, 24000, 24000, 1, 24000, 2, 3,
       8, -1, -1, -1, -1, -1, -1, "MP3 (lame_enc) 24000Hz 1ch 8kbps CBR q=2"},
      {"VBR: the default method, min and max, no mean", recordBytes(test::vbr(3, 5)), 2, 44100,
       44100, 2, 44100, 5, 1, 32, 4, 3, -1, 320, 32, -1, "MP3 (lame_enc) 44100Hz 2ch VBR q=5"},
      {"VBR halving looks at the maximum", recordBytes(fields(32, 0, 2, 0, 4, 64, 0)), 2, 48000,
       48000, 2, 24000, 2, 1, 32, 4, 4, -1, 64, 32, -1, "MP3 (lame_enc) 48000Hz 2ch VBR q=2"},
      {"an unknown method is VBR too", recordBytes(fields(32, 0, 2, 7, 1, 320, 0)), 2, 44100, 44100,
       2, 44100, 2, 1, 32, 4, 1, -1, 320, 32, -1, "MP3 (lame_enc) 44100Hz 2ch VBR q=2"},
      {"ABR: the average method and its target", recordBytes(test::abr(160, 7)), 2, 44100, 44100, 2,
       44100, 7, 1, 32, 3, 4, 160, 320, 32, -1, "MP3 (lame_enc) 44100Hz 2ch 160kbps ABR q=7"},
      {"six host channels are encoded as two", cbr128, 6, 48000, 48000, 2, 48000, 2, 1, 128, -1, -1,
       -1, -1, -1, -1, "MP3 (lame_enc) 48000Hz 2ch 128kbps CBR q=2"},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fresh state, a value set by the previous case would hide a setter that was not
    // called in this one. The previous sink died at the end of its iteration, so its closing calls
    // are wiped here too.
    recordingLame() = test::RecordingLameState{};
    SinkPtr sink = make(c.record, c.channels, c.rate);
    ASSERT_NE(sink, nullptr);
    const test::LameCalls& got = recordingLame().calls;
    EXPECT_EQ(got.inRate, c.inRate);
    EXPECT_EQ(got.channels, c.lameChannels);
    EXPECT_EQ(got.outRate, c.outRate);
    EXPECT_EQ(got.quality, c.quality);
    EXPECT_EQ(got.mode, c.mode);
    EXPECT_EQ(got.brate, c.brate);
    EXPECT_EQ(got.vbr, c.vbr);
    EXPECT_EQ(got.vbrQ, c.vbrQ);
    EXPECT_EQ(got.mean, c.mean);
    EXPECT_EQ(got.max, c.max);
    EXPECT_EQ(got.min, c.min);
    EXPECT_EQ(got.replayGain, c.gain);
    EXPECT_EQ(got.initParams, 1);
    EXPECT_EQ(description(*sink), c.text);
    EXPECT_EQ(sink->getChannelCount(), c.lameChannels);
  }
}

// The three records ask for VBR, for ABR, and for VBR with ReplayGain. When the binding lacks
// those functions the sink is still made, and it falls back to a constant bitrate instead of
// refusing.
TEST_F(SinkSettingsTest, WithoutTheOptionalSymbolsVbrAbrAndReplayGainAreSkipped) {
  RecordingBinding minimal(false);
  const std::vector<Mp3EncoderConfig> records = {test::vbr(2), test::abr(128),
                                                 fields(128, kMp3ReplayGainFlag, 2, 0, 2, 320, 0)};
  for (const Mp3EncoderConfig& record : records) {
    recordingLame() = test::RecordingLameState{};
    SinkPtr sink = make(recordBytes(record), 2, 44100, &minimal.binding());
    ASSERT_NE(sink, nullptr);
    const test::LameCalls& got = recordingLame().calls;
    EXPECT_EQ(got.brate, record.bitrateKbps);  // constant, at the record's bitrate
    EXPECT_EQ(got.vbr, -1);
    EXPECT_EQ(got.vbrQ, -1);
    EXPECT_EQ(got.mean, -1);
    EXPECT_EQ(got.max, -1);
    EXPECT_EQ(got.min, -1);
    EXPECT_EQ(got.replayGain, -1);
    // The information frame is requested while the sink is being destroyed, so the count below
    // means something only after this.
    sink.reset();
    EXPECT_EQ(recordingLame().calls.lametags, 0);  // the file is not reopened
  }
}

// The refusals are tried in the order in which setup can fail: no library, no LAME handle,
// rejected parameters, a useless frame size. The file's old content has to survive all four, so
// the file may be opened for writing only once the encoder is ready.
TEST_F(SinkSettingsTest, NoSinkWithoutAnEncoderAndTheFileIsLeftAlone) {
  // The render would report success and leave an empty file: the host is told instead.
  const std::string path = dir_.file("out.mp3");
  test::writeFile(path, Bytes{'k', 'e', 'e', 'p'});
  const Bytes record = recordBytes(test::cbr(128));

  // With no libraries registered, this loader answers null for every path.
  test::FakeLameLoader nowhere;
  LameBinding unavailable(nowhere, LameSearch{"libmp3lame.so.0", false});
  EXPECT_EQ(make(record, 2, 44100, &unavailable), nullptr);

  recordingLame().initReturnsNull = true;
  EXPECT_EQ(make(record, 2, 44100), nullptr);
  // lame_init gave no handle, so there is nothing to close.
  EXPECT_EQ(recordingLame().calls.closes, 0);

  recordingLame() = test::RecordingLameState{};
  recordingLame().initParamsResult = -1;
  EXPECT_EQ(make(record, 2, 44100), nullptr);
  // Here a handle did exist before the parameters were refused, and it has to be given back
  // exactly once.
  EXPECT_EQ(recordingLame().calls.closes, 1);

  recordingLame() = test::RecordingLameState{};
  recordingLame().frameSize = 0;
  EXPECT_EQ(make(record, 2, 44100), nullptr);

  EXPECT_EQ(test::readFile(path), (Bytes{'k', 'e', 'e', 'p'}));
}

TEST_F(SinkSettingsTest, NoSinkWhenTheFileCannotBeCreated) {
  const Bytes record = recordBytes(test::cbr(128));
  // A file in a folder that does not exist, a path that is itself a folder, and an empty name:
  // three different ways for the open to fail.
  for (const std::string& name :
       {dir_.file("missing/out.mp3"), dir_.path().string(), std::string()}) {
    recordingLame() = test::RecordingLameState{};
    EXPECT_EQ(Mp3Sink::create(lame_.binding(), name.c_str(), record.data(), 32, 2, 44100, false),
              nullptr)
        << name;
    // Holds whether the file is opened before or after LAME is set up: either no handle was made
    // (0 and 0) or the one made was closed (1 and 1).
    EXPECT_EQ(recordingLame().calls.closes, recordingLame().calls.inits) << name;
  }
}

// Rate and channel count go in as the host's wish and are overwritten with what the sink can take.
// The answer depends on the question and not on the sink's own 44100 Hz stereo: six channels
// become 2, zero or -4 become 1, and 96000 Hz becomes 48000.
TEST_F(SinkSettingsTest, TheFormatQuestion) {
  SinkPtr sink = make(recordBytes(test::cbr(128)), 2, 44100);
  ASSERT_NE(sink, nullptr);
  struct Case {
    int rate, channels, answeredRate, answeredChannels;
  };
  for (const Case& c : std::vector<Case>{{96000, 6, 48000, 2},
                                         {44000, 2, 44100, 2},
                                         {5000, 1, 8000, 1},
                                         {22050, 0, 22050, 1},
                                         {11025, -4, 11025, 1},
                                         {192000, 3, 48000, 2}}) {
    int rate = c.rate, channels = c.channels;
    EXPECT_EQ(sink->extendedCall(sink::kFormatQuestion, &rate, &channels, nullptr), 1);
    EXPECT_EQ(rate, c.answeredRate);
    EXPECT_EQ(channels, c.answeredChannels);
  }
  // A question with either pointer null, or with another call number, returns 0. The checks at the
  // end show that it also left the value it could reach untouched, so a caller never sees half an
  // answer.
  int rate = 96000, channels = 6;
  EXPECT_EQ(sink->extendedCall(sink::kFormatQuestion, &rate, nullptr, nullptr), 0);
  EXPECT_EQ(sink->extendedCall(sink::kFormatQuestion, nullptr, &channels, nullptr), 0);
  EXPECT_EQ(sink->extendedCall(0x80001, &rate, &channels, nullptr), 0);
  EXPECT_EQ(rate, 96000);
  EXPECT_EQ(channels, 6);
}

// Blocks of the host's size are queued and cut into LAME's frame size. The first 1000 frames give
// one block of 576 and leave 424; 200 more make 624, which gives another 576 and leaves 48 for the
// end.
TEST_F(SinkSettingsTest, SamplesReachLameInFrameSizeBlocksScaledAndWithTheFirstTwoChannels) {
  recordingLame().frameSize = 576;
  SinkPtr sink = make(recordBytes(test::cbr(128)), 6, 48000);
  ASSERT_NE(sink, nullptr);
  // Six planar channels, channel c holding c + i / 1000.
  const int frames = 1000;
  std::vector<std::vector<double>> planes(6, std::vector<double>(frames));
  std::vector<double*> pointers;
  for (int c = 0; c < 6; ++c) {
    // Channel 1 at frame 999 holds 0.01 + 0.00999 = 0.01999. The largest value in any plane is
    // 0.05999, so no sample comes near the clipping limit, and the offset of 0.01 per channel
    // tells the planes apart.
    for (int i = 0; i < frames; ++i) planes[size_t(c)][size_t(i)] = 0.01 * c + i * 1e-5;
    pointers.push_back(planes[size_t(c)].data());
  }
  sink->writeSamples(pointers.data(), frames, 6, 0, 1);
  EXPECT_EQ(recordingLame().calls.blocks, std::vector<int>{576});
  // The offset of 800 counts samples from each channel pointer, so this reads frames 800 to 999 of
  // every plane.
  sink->writeSamples(pointers.data(), 200, 6, 800, 1);  // the last 200 frames again
  EXPECT_EQ(recordingLame().calls.blocks, (std::vector<int>{576, 576}));
  // The length counts every frame handed in, including the 48 still waiting: 1200 / 48000 = 0.025
  // seconds.
  EXPECT_DOUBLE_EQ(sink->getLengthSeconds(), 1200.0 / 48000);
  sink.reset();
  // The rest goes as one short block before LAME's own flush.
  EXPECT_EQ(recordingLame().calls.blocks, (std::vector<int>{576, 576, 48}));
  EXPECT_EQ(recordingLame().calls.flushes, 1);
  const auto& left = recordingLame().calls.left;
  const auto& right = recordingLame().calls.right;
  ASSERT_EQ(left.size(), 1200u);
  // These are the edges: the first and last sample of the first block, the first of the second,
  // the last of the first write, and both ends of the second write. Index 1000 maps back to source
  // frame 800 and index 1199 to 999.
  for (int i : {0, 575, 576, 999, 1000, 1199}) {
    const int source = i < 1000 ? i : 800 + (i - 1000);
    EXPECT_FLOAT_EQ(left[size_t(i)],
                    static_cast<float>(static_cast<float>(source * 1e-5) * 32768.0f))
        << i;
    // The right side must be plane 1; planes 2 to 5 are dropped and not mixed in.
    EXPECT_FLOAT_EQ(right[size_t(i)],
                    static_cast<float>(static_cast<float>(0.01 + source * 1e-5) * 32768.0f))
        << i;
  }
}

TEST_F(SinkSettingsTest, InterleavedBlocksOneHostChannelAndMono) {
  // A stereo sink handed a block of one channel puts it in both.
  SinkPtr stereo = make(recordBytes(test::cbr(128)), 2, 44100);
  std::vector<double> interleaved = {0.1, -0.1, 0.2, -0.2, 0.3, -0.3};
  // In interleaved data each channel's pointer starts at its own first sample, and the spacing of
  // 2 then steps from frame to frame.
  double* channels[2] = {interleaved.data(), interleaved.data() + 1};
  stereo->writeSamples(channels, 3, 2, 0, 2);
  double* one[1] = {interleaved.data()};
  stereo->writeSamples(one, 2, 1, 2, 2);  // frames at 2 and 4: 0.2 and 0.3
  // Five frames are far fewer than the recording LAME's frame size of 1152, so nothing has been
  // encoded until now. The sink must go before the state is cleared below, or its last block would
  // land in the mono case's record.
  stereo.reset();
  const std::vector<float> left = {0.1f * 32768, 0.2f * 32768, 0.3f * 32768, 0.2f * 32768,
                                   0.3f * 32768};
  const std::vector<float> right = {-0.1f * 32768, -0.2f * 32768, -0.3f * 32768, 0.2f * 32768,
                                    0.3f * 32768};
  ASSERT_EQ(recordingLame().calls.left.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(recordingLame().calls.left[i], left[i]) << i;
    EXPECT_FLOAT_EQ(recordingLame().calls.right[i], right[i]) << i;
  }

  recordingLame() = test::RecordingLameState{};
  SinkPtr mono = make(recordBytes(test::cbr(64)), 1, 44100);
  // One channel with spacing 2 reads 0.1, 0.2 and 0.3 and skips the right-hand samples between
  // them.
  mono->writeSamples(channels, 3, 1, 0, 2);
  mono.reset();
  ASSERT_EQ(recordingLame().calls.left.size(), 3u);
  EXPECT_FLOAT_EQ(recordingLame().calls.left[2], 0.3f * 32768);
  EXPECT_EQ(recordingLame().calls.right,
            recordingLame().calls.left);  // LAME gets the one queue twice
}

// Both NaNs and both infinities are set to 0 and counted as non-finite: four. 1e10, -1e300 and
// 1.0000001 lie beyond full scale and are counted as clipped: three. Exactly 1.0 and -1.0 pass
// uncounted, and so does 4.9e-324, which merely rounds to zero as a float.
TEST_F(SinkSettingsTest, NonFiniteSamplesBecomeZeroAndHugeOnesFullScaleAndTheDescriptionSaysSo) {
  SinkPtr sink = make(recordBytes(test::cbr(128)), 1, 44100);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Host sample in, what LAME gets (in its 16-bit scale) out.
  const std::vector<std::pair<double, float>> cases = {
      {0.5, 16384.0f},      {nan, 0.0f},          {-nan, 0.0f},         {inf, 0.0f},
      {-inf, 0.0f},         {1e10, 32768.0f},     {-1e300, -32768.0f},  {1.0, 32768.0f},
      {-1.0, -32768.0f},    {1.0000001, 32768.0f}, {4.9e-324, 0.0f},    {-0.25, -8192.0f}};
  std::vector<double> block;
  for (const auto& c : cases) block.push_back(c.first);
  double* channels[1] = {block.data()};
  sink->writeSamples(channels, static_cast<int>(block.size()), 1, 0, 1);
  EXPECT_EQ(sink->nonFiniteSamples(), 4);
  EXPECT_EQ(sink->clippedSamples(), 3);
  EXPECT_EQ(description(*sink),
            "MP3 (lame_enc) 44100Hz 1ch 128kbps CBR q=2, 4 non-finite samples set to 0, 3 samples "
            "clipped to full scale");
  sink.reset();
  const auto& left = recordingLame().calls.left;
  ASSERT_EQ(left.size(), cases.size());
  // Exact comparison works because each expected value is zero or a power of two, which a float
  // holds without rounding.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(left[i], cases[i].second) << i;
}

// The test signal cannot exceed 0.35 + 0.2 + 0.005 = 0.555 in size, so neither counter moves and
// no suffix may appear in the text.
TEST_F(SinkSettingsTest, AGuardThatChangedNothingLeavesTheDescriptionAsItWas) {
  SinkPtr sink = make(recordBytes(test::cbr(128)), 2, 44100);
  std::vector<double> samples = test::testSignal(2000, 44100, 2);
  double* channels[2] = {samples.data(), samples.data() + 1};
  sink->writeSamples(channels, 2000, 2, 0, 2);
  EXPECT_EQ(description(*sink), "MP3 (lame_enc) 44100Hz 2ch 128kbps CBR q=2");
}

// A zero count, a negative count, a null array and an array of null pointers must each leave the
// length at 0. At the end LAME is still flushed once, but without a block of zero samples before
// it.
TEST_F(SinkSettingsTest, EmptyAndBadBlocksEncodeNothing) {
  SinkPtr sink = make(recordBytes(test::cbr(128)), 2, 44100);
  double sample = 0.5;
  double* channels[2] = {&sample, &sample};
  sink->writeSamples(channels, 0, 2, 0, 1);
  sink->writeSamples(channels, -5, 2, 0, 1);
  sink->writeSamples(nullptr, 10, 2, 0, 1);
  double* none[2] = {nullptr, nullptr};
  sink->writeSamples(none, 10, 2, 0, 1);
  EXPECT_EQ(sink->getLengthSeconds(), 0.0);
  sink.reset();
  EXPECT_TRUE(recordingLame().calls.blocks.empty());
  EXPECT_EQ(recordingLame().calls.flushes, 1);
}

TEST_F(SinkSettingsTest, TheHostsValueNameAndTheReservedSlots) {
  SinkPtr sink = make(recordBytes(test::cbr(128)), 2, 44100);
  EXPECT_EQ(sink->getHostValue(), 0.0);
  sink->setHostValue(-12.5);
  EXPECT_EQ(sink->getHostValue(), -12.5);
  EXPECT_EQ(std::string(sink->getFileName()), dir_.file("out.mp3"));
  EXPECT_EQ(sink->reservedQuery(), 0);
  sink->reservedWriter(nullptr, nullptr, nullptr, nullptr);
  double peaks[2] = {7, 7};
  EXPECT_EQ(sink->peakBuilderQuery(2, peaks), 0);
  PeakTransfer transfer{};
  // Set to a value the sink would not produce, so that the 0 below proves the field was written
  // although no peak builder exists.
  transfer.peaksWritten = 99;
  sink->readPeaks(&transfer);
  EXPECT_EQ(transfer.peaksWritten, 0);
  sink->readPeaks(nullptr);
  char tiny[1] = {'x'};
  // A buffer of one byte has room for the terminator only. The two calls after it, with size 0 and
  // with a null buffer, have to return without writing.
  sink->describeOutput(tiny, 1);
  EXPECT_EQ(tiny[0], '\0');
  sink->describeOutput(tiny, 0);
  sink->describeOutput(nullptr, 10);
}

// The recording LAME returns 417 bytes per block, and 2304 frames are two blocks of 1152, so one
// write puts 834 bytes in the file and tells the host once. The fill bytes show who wrote what:
// 0xAB is an encoded block, 0xCD the flush, 0xEF the information frame.
TEST_F(SinkSettingsTest, FileSizeCountsWhatTheFileTookBeforeTheEnd) {
  recordingLame().bytesPerBlock = 417;
  recordingLame().flushBytes = 100;
  recordingLame().lametagBytes = 417;
  test::hostRecord().metadata = {{"APE:Title", "T"}};
  SinkPtr sink = make(recordBytes(test::cbr(128)), 2, 44100);
  std::vector<double> block(2 * 2304, 0.0);
  double* channels[2] = {block.data(), block.data() + 1};
  sink->writeSamples(channels, 2304, 2, 0, 2);
  EXPECT_EQ(sink->getFileSize(), 2 * 417);
  EXPECT_EQ(test::hostRecord().written, std::vector<int>{2 * 417});
  sink.reset();
  const Bytes file = test::readFile(dir_.file("out.mp3"));
  // The flush's bytes come at destruction, the APE tag after the close: the file is larger
  // than the last size the host was told.
  const size_t ape = 32 + 8 + 5 + 1 + 1 + 32;  // header, the item Title = T, footer
  ASSERT_EQ(file.size(), 2 * 417 + 100 + ape);
  EXPECT_EQ(file[0], 0xEF);  // the information frame over the first frame (no ID3v2 tag)
  EXPECT_EQ(file[416], 0xEF);
  EXPECT_EQ(file[417], 0xAB);
  EXPECT_EQ(file[2 * 417], 0xCD);
  EXPECT_EQ(std::memcmp(&file[file.size() - 32], "APETAGEX", 8), 0);
}

// ---- Peaks ---------------------------------------------------------------------------------

struct PeakCalls {
  // Starts as a non-null marker that is never dereferenced, so that finding null later proves the
  // sink passed null.
  AudioSource* source = reinterpret_cast<AudioSource*>(1);
  std::string file;
  int rate = 0, channels = 0, flags = 0;
  std::vector<std::vector<int>> added;  // frames, channelCount, offset, spacing
  std::vector<double**> pointers;
  int lastPeaksCalls = 0, fills = 0, destroyed = 0;
};
// The host's factory is a plain function pointer and can carry no state of its own, so what it and
// the builder see is kept here. The test clears it first.
PeakCalls gPeaks;

// Keeps the arguments of each call instead of the samples, and answers with fixed values (0.25,
// 0.5 and so on for the levels, 42 for a transfer) that the test can recognise when the sink hands
// them through.
class RecordingPeakBuilder final : public PeakBuilder {
 public:
  ~RecordingPeakBuilder() override { ++gPeaks.destroyed; }
  void addSamples(double** channels, int frames, int channelCount, int offset,
                  int spacing) override {
    gPeaks.added.push_back({frames, channelCount, offset, spacing});
    gPeaks.pointers.push_back(channels);
  }
  int buildStep() override { return 0; }
  int lastPeaks(int count, double* buffer) override {
    ++gPeaks.lastPeaksCalls;
    for (int i = 0; i < count; ++i) buffer[i] = 0.25 * (i + 1);
    return count;
  }
  void fill(PeakTransfer* transfer) override {
    ++gPeaks.fills;
    transfer->peaksWritten = 42;
  }
};

PeakBuilder* makePeakBuilder(AudioSource* source, const char* file, int rate, int channels,
                             int flags) {
  gPeaks.source = source;
  gPeaks.file = file;
  gPeaks.rate = rate;
  gPeaks.channels = channels;
  gPeaks.flags = flags;
  return new RecordingPeakBuilder();
}

// The first sink is made without asking for peaks, and the factory must not be called. For the
// second, the builder is created with the encoder's format, 48000 Hz and 2 channels, yet receives
// the host's blocks as they came: all six channels, the same pointer array, offset and spacing.
TEST_F(SinkSettingsTest, PeaksGoToTheHostsBuilderWhenAsked) {
  gPeaks = PeakCalls{};
  test::ScopedHostOverride peaks(&HostApi::peakBuildCreateEx, &makePeakBuilder);
  const Bytes record = recordBytes(test::cbr(128));
  SinkPtr none(Mp3Sink::create(lame_.binding(), dir_.file("a.mp3").c_str(), record.data(), 32, 2,
                               44100, false));
  EXPECT_TRUE(gPeaks.file.empty());
  none.reset();

  SinkPtr sink(Mp3Sink::create(lame_.binding(), dir_.file("b.mp3").c_str(), record.data(), 32, 6,
                               96000, true));
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(gPeaks.source, nullptr);
  EXPECT_EQ(gPeaks.file, dir_.file("b.mp3"));
  EXPECT_EQ(gPeaks.rate, 48000);
  EXPECT_EQ(gPeaks.channels, 2);
  EXPECT_EQ(gPeaks.flags, 1);
  // Ten frames at offset 3 and spacing 6 reach index 3 + 9 * 6 = 57, inside the 60 values.
  std::vector<double> block(6 * 10, 0.0);
  std::vector<double*> channels(6, block.data());
  sink->writeSamples(channels.data(), 10, 6, 3, 6);
  sink->writeSamples(channels.data(), 0, 6, 0, 1);  // the builder sees even an empty block
  ASSERT_EQ(gPeaks.added.size(), 2u);
  EXPECT_EQ(gPeaks.added[0], (std::vector<int>{10, 6, 3, 6}));
  EXPECT_EQ(gPeaks.pointers[0], channels.data());
  double levels[2] = {};
  EXPECT_EQ(sink->peakBuilderQuery(2, levels), 2);
  EXPECT_EQ(levels[1], 0.5);
  PeakTransfer transfer{};
  sink->readPeaks(&transfer);
  EXPECT_EQ(transfer.peaksWritten, 42);
  sink.reset();
  // The sink owns the builder that the factory returned and deletes it exactly once.
  EXPECT_EQ(gPeaks.destroyed, 1);
}

// ---- With the real LAME -------------------------------------------------------------------

class RealSinkTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so no test in this group needs to
  // check for the library itself.
  void SetUp() override { MORBEX_REQUIRE_LAME(); }
  SinkPtr make(const std::string& path, const Bytes& record, int channels, int rate) {
    return SinkPtr(Mp3Sink::create(test::realLame(), path.c_str(), record.data(),
                                   static_cast<int>(record.size()), channels, rate, false));
  }
  test::HostScope host_;
  test::TempDir dir_;
};

TEST_F(RealSinkTest, NoSamplesAtAllStillMakeAWholeFile) {
  test::hostRecord().metadata = {{"ID3:TIT2", "Silence"}, {"APE:Title", "Silence"}};
  const std::string path = dir_.file("empty.mp3");
  SinkPtr sink = make(path, recordBytes(test::cbr(128)), 2, 44100);
  ASSERT_NE(sink, nullptr);
  const int id3 = sink->encoder()->id3TagLength();
  // The ID3v2 header takes 10 bytes, the frame header 10, and the text 8: one encoding byte and
  // the seven letters of Silence.
  EXPECT_EQ(id3, 10 + 10 + 8);
  sink.reset();
  const Bytes file = test::readFile(path);
  const test::Mp3Layout layout = test::layoutOf(file);
  EXPECT_EQ(layout.id3Bytes, size_t(id3));
  EXPECT_GT(layout.apeBytes, 0u);
  EXPECT_TRUE(layout.xing);  // the information frame, just after the tag
  EXPECT_TRUE(layout.walkedToEnd);
  EXPECT_EQ(layout.xingBytes, layout.audioBytes);
  // The information frame is itself an MPEG frame and is counted by the walk, but not in its own
  // frame field. The byte field above does include it.
  EXPECT_EQ(layout.xingFrames, uint32_t(layout.frames - 1));
}

TEST_F(RealSinkTest, LessThanABlockReachesLameOnlyAtTheEnd) {
  const std::string path = dir_.file("short.mp3");
  SinkPtr sink = make(path, recordBytes(test::cbr(128)), 2, 44100);
  std::vector<double> samples = test::testSignal(100, 44100, 2);
  double* channels[2] = {samples.data(), samples.data() + 1};
  sink->writeSamples(channels, 100, 2, 0, 2);
  EXPECT_EQ(sink->getFileSize(), 0);  // nothing encoded yet, no tag
  sink.reset();
  const test::Mp3Layout layout = test::layoutOf(test::readFile(path));
  EXPECT_TRUE(layout.xing);
  // At least the information frame and one frame that carries the 100 samples.
  EXPECT_GE(layout.frames, 2);
  EXPECT_EQ(layout.apeBytes, 0u);
  EXPECT_EQ(layout.id3Bytes, 0u);
}

// An empty value and a null key are skipped and the list goes on, whereas a null value stops it.
// Keys that differ only in case count as one, so Title and Artist are the two items left.
TEST_F(RealSinkTest, MetadataWithoutEmptyValuesAndOncePerKeyInAnyCase) {
  // A null value ends the host's list: what comes after it is not asked for.
  test::hostRecord().metadata = {
      {"APE:Title", "first"},  {"APE:Empty", ""},     {nullptr, "no key"},  {"ape:TITLE", "second"},
      {"APE:Artist", "Ärger"}, {"APE:Null", nullptr}, {"APE:After", "late"}};
  const std::string path = dir_.file("tags.mp3");
  SinkPtr sink = make(path, recordBytes(test::cbr(128)), 2, 44100);
  sink.reset();
  const Bytes file = test::readFile(path);
  const test::Mp3Layout layout = test::layoutOf(file);
  ASSERT_GT(layout.apeBytes, 0u);
  const std::string tag(file.end() - static_cast<long>(layout.apeBytes), file.end());
  EXPECT_EQ(tag.find("Empty"), std::string::npos);
  EXPECT_EQ(tag.find("no key"), std::string::npos);
  EXPECT_EQ(tag.find("late"), std::string::npos);
  // One Title item, with either of the two values (which one is kept is not fixed).
  EXPECT_NE(tag.find("Title"), std::string::npos);
  // Each side is true when its value is absent; the two differing means that exactly one of the
  // values was kept.
  EXPECT_NE(tag.find("first") == std::string::npos, tag.find("second") == std::string::npos);
  EXPECT_NE(tag.find("Artist"), std::string::npos);
  EXPECT_NE(tag.find("Ärger"), std::string::npos);
  // The APE footer is the last 32 bytes, and its item count starts 16 bytes into it, lowest byte
  // first.
  EXPECT_EQ(file[file.size() - 16], 2);  // the item count
}

TEST_F(RealSinkTest, OnlyTheTwelveRequiredSymbols) {
  // No VBR: the stream is constant at the record's bitrate (32); no information frame
  // rewritten and no APE tag, since the file is not reopened.
  test::HidingLoader loader([] {
    // Every symbol in the binding's table minus the required ones leaves the optional ones, which
    // are then hidden. Symbols added to the table later are sorted in without a change here.
    auto optional = test::allLameSymbolSet();
    for (const auto& name : test::requiredLameSymbols()) optional.erase(name);
    return optional;
  }());
  LameBinding minimal(loader, LameSearch{kLameLibraryName, false});
  ASSERT_TRUE(minimal.isAvailable());
  // The version function is among the hidden symbols, so the binding falls back to a text without
  // numbers.
  EXPECT_STREQ(minimal.versionText(), "LAME ?.??");
  test::hostRecord().metadata = {{"APE:Title", "x"}};
  const std::string path = dir_.file("minimal.mp3");
  const Bytes record = recordBytes(test::vbr(0));
  SinkPtr sink(Mp3Sink::create(minimal, path.c_str(), record.data(), 32, 2, 44100, false));
  ASSERT_NE(sink, nullptr);
  std::vector<double> samples = test::testSignal(44100, 44100, 2);
  double* channels[2] = {samples.data(), samples.data() + 1};
  sink->writeSamples(channels, 44100, 2, 0, 2);
  sink.reset();
  const Bytes file = test::readFile(path);
  const test::Mp3Layout layout = test::layoutOf(file);
  EXPECT_EQ(layout.apeBytes, 0u);
  EXPECT_FALSE(layout.xing);  // LAME's first frame as it was first written: no tag in it yet
  EXPECT_TRUE(layout.walkedToEnd);
  // 32 kbit/s at 44100 Hz: frames of 104 or 105 bytes.
  EXPECT_GE(layout.audioBytes, size_t(layout.frames) * 104u);
  // 144 * 32000 / 44100 = 104.49, so a frame has 104 bytes, or 105 when it carries the padding
  // byte.
  EXPECT_LE(layout.audioBytes, size_t(layout.frames) * 105u);
}

TEST_F(RealSinkTest, ADiskThatRefusesEveryWriteIsReportedOnceAndNotFinished) {
  // /dev/full takes the open and refuses every write with "no space left".
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  test::hostRecord().metadata = {{"APE:Title", "x"}};
  SinkPtr sink = make("/dev/full", recordBytes(test::cbr(128)), 2, 44100);
  ASSERT_NE(sink, nullptr);
  std::vector<double> samples = test::testSignal(44100, 44100, 2);
  double* channels[2] = {samples.data(), samples.data() + 1};
  // Five seconds mean many more attempts after the first refused write. Neither these nor the
  // closing work at destruction may add a second report, which the one-element list below checks.
  for (int i = 0; i < 5; ++i) sink->writeSamples(channels, 44100, 2, 0, 2);
  EXPECT_TRUE(sink->incomplete());
  EXPECT_EQ(sink->getFileSize(), 0);
  sink.reset();
  EXPECT_EQ(test::hostRecord().written, std::vector<int>{kDiskFullCounter});
}

// In a child process whose files may not grow past limit bytes: renders seconds of audio
// to path and reports through its exit status whether the sink saw the failure and the host
// was told (a failure code and no bytes counted past the limit).
int renderWithFileSizeLimit(const std::string& path, rlim_t limit, int seconds) {
  const pid_t child = ::fork();
  // The child leaves only through _exit, so it never returns into the test framework and does not
  // tear down its copies of the parent's fixture objects. Its host record is a copy too, which is
  // why the result travels as an exit status: 10 to 14 name the check that failed, 100 means the
  // child did not exit normally.
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of killing us
    // The hard limit is lowered as well and an ordinary process cannot raise it again, which is
    // one more reason to do this in a child.
    rlimit cap{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) ::_exit(10);
    test::hostRecord().metadata = {{"ID3:TIT2", "Cut short"}, {"APE:Title", "Cut short"}};
    const Bytes record = recordBytes(test::cbr(128));
    auto* sink =
        Mp3Sink::create(test::realLame(), path.c_str(), record.data(), 32, 2, 44100, false);
    if (!sink) ::_exit(11);
    std::vector<double> samples = test::testSignal(44100, 44100, 2);
    double* channels[2] = {samples.data(), samples.data() + 1};
    for (int i = 0; i < seconds; ++i) sink->writeSamples(channels, 44100, 2, 0, 2);
    const bool incomplete = sink->incomplete();
    const int64_t counted = sink->getFileSize();
    // _exit runs no destructors, so the sink is deleted by hand. Its state is read before this,
    // and the host's record after it, so that a second report made while closing would be counted.
    delete sink;
    const auto& written = test::hostRecord().written;
    const int failures =
        static_cast<int>(std::count(written.begin(), written.end(), kDiskErrorCounter));
    if (!incomplete) ::_exit(12);
    if (failures != 1) ::_exit(13);
    if (counted > static_cast<int64_t>(limit)) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(RealSinkTest, AFileCutShortByTheDiskDoesNotLookComplete) {
  const std::string path = dir_.file("cut.mp3");
  const rlim_t limit = 60000;
  // Ten seconds at 128 kbit/s are about 160000 bytes, well past the limit of 60000, so the cut
  // comes in the middle of the audio.
  ASSERT_EQ(renderWithFileSizeLimit(path, limit, 10), 0);
  const Bytes file = test::readFile(path);
  EXPECT_LE(file.size(), limit);
  const test::Mp3Layout layout = test::layoutOf(file);
  // The ID3v2 tag stands at the start of the file and was written long before the limit was
  // reached.
  EXPECT_GT(layout.id3Bytes, 0u);
  // Not patched as a whole stream: LAME's first frame as first written, without the counts
  // a reader would take for the stream's length, and no APE tag that marks a finished file.
  EXPECT_FALSE(layout.xing);
  EXPECT_EQ(layout.apeBytes, 0u);
}

// Renders two seconds of a test signal with hostile samples mixed in, in a child process:
// LAME aborts the process when such a sample reaches it. 0 when the sink came through and
// counted what it changed.
int renderHostileSamples(const std::string& path, const Bytes& record, int channels,
                         double hostile, int every) {
  const pid_t child = ::fork();
  if (child == 0) {
    auto* sink = Mp3Sink::create(test::realLame(), path.c_str(), record.data(), 32, channels,
                                 44100, false);
    if (!sink) ::_exit(11);
    std::vector<double> samples = test::testSignal(44100, 44100, channels);
    int64_t planted = 0;
    // The step runs over interleaved values, so in stereo an even step lands on the left channel
    // only. With 88200 values and a step of 1000, 89 samples are replaced; the signs alternate,
    // beginning with the negated value.
    for (size_t i = 0; i < samples.size(); i += static_cast<size_t>(every)) {
      samples[i] = (i / static_cast<size_t>(every)) % 2 ? hostile : -hostile;
      ++planted;
    }
    double* pointers[2] = {samples.data(), samples.data() + (channels > 1 ? 1 : 0)};
    for (int second = 0; second < 2; ++second) {
      sink->writeSamples(pointers, 44100, channels, 0, channels);
    }
    // The same block is written twice, so each planted sample has to be counted twice: 178 in that
    // example. The signal around them stays below full scale and adds nothing to either counter.
    const int64_t changed = sink->nonFiniteSamples() + sink->clippedSamples();
    delete sink;
    ::_exit(changed == 2 * planted ? 0 : 12);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Death by a signal is reported as 100 plus its number, so an abort (6) shows up as 106 and can
  // be told from the child's own exit codes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

TEST_F(RealSinkTest, HostileSamplesNeverReachLame) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Bytes record;
    int channels;
    double hostile;
    int every;  // one sample in this many
  };
  const std::vector<Case> cases = {
      {"NaN in a thousand, CBR", recordBytes(test::cbr(128)), 2, nan, 1000},
      {"infinities, VBR", recordBytes(test::vbr(2)), 2, inf, 500},
      {"1e10 in a thousand, CBR", recordBytes(test::cbr(192)), 2, 1e10, 1000},
      {"1e10 in a thousand, VBR", recordBytes(test::vbr(0)), 2, 1e10, 1000},
      {"every sample 4 times full scale, mono", recordBytes(test::cbr(64)), 1, 4.0, 1},
      {"every other sample 1e300", recordBytes(test::vbr(5)), 2, 1e300, 2},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.file("hostile.mp3");
    // Stops at the first failure: all cases share one path, and reading on could measure a file
    // that this render did not finish.
    ASSERT_EQ(renderHostileSamples(path, c.record, c.channels, c.hostile, c.every), 0) << c.name;
    const test::Mp3Layout layout = test::layoutOf(test::readFile(path));
    EXPECT_TRUE(layout.xing) << c.name;  // finished as a whole stream
    EXPECT_TRUE(layout.walkedToEnd) << c.name;
    // Two seconds are 88200 samples per channel, or about 76.6 frames of 1152, so 70 leaves some
    // margin while still showing that the render was not cut off early.
    EXPECT_GE(layout.frames, 70) << c.name;
  }
}

}  // namespace
}  // namespace morbex
