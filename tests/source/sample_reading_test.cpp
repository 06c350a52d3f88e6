#include "source/sample_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "fileio/frame_index.h"
#include "fileio/frame_scanner.h"
#include "hostapi/host_api.h"
#include "layer1_frames.h"
#include "metadata/metadata_source.h"
#include "mp3_fixtures.h"
#include "peer_tools.h"
#include "scoped_host_override.h"
#include "source/channel_mapping.h"
#include "source/mp3_decode_context.h"
#include "source/mp3_file_info.h"
#include "source/mp3_shared_file.h"
#include "source/mp3_source.h"
#include "source_test_util.h"
#include "tag_bytes.h"
#include "test_paths.h"
#include "vbri_header.h"

namespace morbex {
namespace {

using test::encodeSignal;
using test::openSource;
using test::readAll;
using test::readBlock;

const test::EncodedFile& stereoFile() {
  static test::EncodedFile file =
      encodeSignal("read_stereo.mp3", "lame", "-b 128", 44100 * 3, 44100, 2, 3);
  return file;
}

const test::EncodedFile& monoFile() {
  static test::EncodedFile file =
      encodeSignal("read_mono.mp3", "lame", "-b 64 -m m", 44100, 44100, 1, 4);
  return file;
}

// The context a source rests on after a read.
Mp3DecodeContext* restingContext(Mp3Source& source) {
  Mp3SharedFile* file = source.sharedFile();
  LockGuard guard(file->lock);
  for (Mp3DecodeContext* c = file->idleContexts; c != nullptr; c = c->next) {
    if (c->owner == &source) return c;
  }
  return nullptr;
}

class SampleReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (stereoFile().path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
    source = openSource(stereoFile().path);
    ASSERT_TRUE(source->isOnline());
    info = source->info();
  }
  std::unique_ptr<Mp3Source> source;
  Mp3FileInfo* info = nullptr;
};

TEST_F(SampleReadingTest, ConsecutiveBlocksContinueAndAJumpSeeks) {
  const double r = 44100;
  EXPECT_EQ(readBlock(*source, 0.0, 1024, 2, r).framesWritten, 1024);
  Mp3DecodeContext* context = restingContext(*source);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->seekCount, 1u);
  EXPECT_EQ(readBlock(*source, 1024 / r, 1024, 2, r).framesWritten, 1024);
  // A block time a few samples off is still the same stream.
  EXPECT_EQ(readBlock(*source, 2048 / r + 3 / r, 1024, 2, r).framesWritten, 1024);
  EXPECT_EQ(restingContext(*source)->seekCount, 1u);
  readBlock(*source, 10.0 / 44.1, 1024, 2, r);
  EXPECT_EQ(restingContext(*source)->seekCount, 2u);
  // The discontinuity marker forces a seek even at the expected time.
  readBlock(*source, 10.0 / 44.1 + 1024 / r, 1024, 2, r, true);
  EXPECT_EQ(restingContext(*source)->seekCount, 3u);
}

struct SeekCase {
  int64_t target;
  bool correct;
  int expectedFrame;
  int64_t expectedSkip;  // before the encoder delay, which latency correction adds
};

// 128 kbit/s frames hold about 381 bytes of main data, so two of them cover the reservoir's
// reach of 511 bytes ahead of the frame decoded before the one holding the target (or of that
// frame itself, for a target in the last three slots of its second granule). With latency
// correction the target is the sample plus the delay (2258).
TEST_F(SampleReadingTest, SeeksStartAFrameAndTheReservoirAheadWithTheRightSkip) {
  const SeekCase cases[] = {
      {1152 * 20 + 5, true, 19, 23045 - 19 * 1152},  // 25303: frame 21's last slots
      {1152 * 20 + 5, false, 17, 23045 - 17 * 1152},
      {3000, true, 1, 3000 - 1152},  // 5258 is in frame 4
      {3000, false, 0, 3000},
      {500, false, 0, 500},
      {-44100, true, 0, -44100},
      {-44100, false, 0, -44100},
  };
  Mp3DecodeContext* context = source->acquireDecodeContext();
  ASSERT_NE(context, nullptr);
  const int delay = info->frameIndex->encoderDelay;
  ASSERT_EQ(delay, 2258);
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.target);
    source->setCorrectLatency(c.correct);
    seekContext(*source, *info, *context, c.target, static_cast<double>(c.target) / 44100);
    EXPECT_EQ(context->bytePos, info->frameIndex->frameOffset(c.expectedFrame));
    // Without correction nothing is inserted before the start.
    EXPECT_EQ(context->skip,
              c.correct ? c.expectedSkip + delay : std::max<int64_t>(0, c.expectedSkip));
    EXPECT_EQ(context->outputPosition, c.target);
    EXPECT_FALSE(context->delayPending);
  }
  source->releaseDecodeContext(context, 0);
}

TEST_F(SampleReadingTest, SilencePrecedesTheAudioBeforeTimeZero) {
  const std::vector<double> linear = readAll(*source);
  auto fresh = openSource(stereoFile().path);
  const int delay = info->frameIndex->encoderDelay;
  auto block = readBlock(*fresh, -1.0, 2 * 44100, 2, 44100);
  ASSERT_EQ(block.framesWritten, 2 * 44100);
  for (int i = 0; i < 44100 - delay; ++i) {
    ASSERT_EQ(block.samples[2 * i], 0.0) << i;
    ASSERT_EQ(block.samples[2 * i + 1], 0.0) << i;
  }
  for (int i = 0; i < 44100 * 2; ++i) {
    ASSERT_NEAR(block.samples[2 * 44100 + i], linear[i], 1e-9) << i;
  }

  // An hour before the start: silence as the blocks ask for it, nothing queued ahead.
  auto early = openSource(stereoFile().path);
  auto hour = readBlock(*early, -3600.0, 4096, 2, 44100);
  ASSERT_EQ(hour.framesWritten, 4096);
  for (double v : hour.samples) ASSERT_EQ(v, 0.0);
  Mp3DecodeContext* context = restingContext(*early);
  ASSERT_NE(context, nullptr);
  EXPECT_LT(context->decoder.outputQueue().allocated(), size_t(1) << 20);
  EXPECT_LT(context->skip, 0);
  auto next = readBlock(*early, -3600.0 + 4096 / 44100.0, 4096, 2, 44100);
  ASSERT_EQ(next.framesWritten, 4096);
  for (double v : next.samples) ASSERT_EQ(v, 0.0);
  EXPECT_LT(context->decoder.outputQueue().allocated(), size_t(1) << 20);

  // Without correction there is no silence: the file starts at once.
  auto raw = openSource(stereoFile().path);
  raw->setCorrectLatency(false);
  auto rawLinear = readAll(*raw);
  auto rawFresh = openSource(stereoFile().path);
  rawFresh->setCorrectLatency(false);
  auto rawBlock = readBlock(*rawFresh, -1.0, 4096, 2, 44100);
  ASSERT_EQ(rawBlock.framesWritten, 4096);
  for (int i = 0; i < 4096 * 2; ++i) ASSERT_NEAR(rawBlock.samples[i], rawLinear[i], 1e-9) << i;
}

// Decoded frames go into the host's block as they come, straight into it where a frame fits
// whole: whatever the block's size, the decoder's output queue never holds more than a frame,
// and the blocks are the linear read.
TEST_F(SampleReadingTest, ABlockOfAnySizeQueuesAtMostOneFrame) {
  const std::vector<double> linear = readAll(*source);
  constexpr size_t kFrameBytes = 1152 * 2 * sizeof(double);
  auto reader = openSource(stereoFile().path);
  int64_t done = 0;
  for (const int frames : {65536, 1, 4096, 1151, 1153, 30000}) {
    SCOPED_TRACE(frames);
    auto block = readBlock(*reader, static_cast<double>(done) / 44100, frames, 2, 44100);
    ASSERT_EQ(block.framesWritten, frames);
    for (int i = 0; i < 2 * frames; ++i) {
      ASSERT_EQ(block.samples[static_cast<size_t>(i)], linear[static_cast<size_t>(2 * done + i)])
          << i;
    }
    done += frames;
    Mp3DecodeContext* context = restingContext(*reader);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->seekCount, 1u);
    EXPECT_LT(context->decoder.outputQueue().available(), kFrameBytes);
    EXPECT_LE(context->decoder.outputQueue().allocated(), 2 * kFrameBytes);
    // Most of a long block was decoded straight into it.
    if (frames == 65536) {
      EXPECT_GT(context->decoder.directValues(), uint64_t{2 * 60000});
    }
  }
}

TEST_F(SampleReadingTest, TheEndGivesFewerFramesAndWithoutCorrectionStopsAtTheLength) {
  const double r = 44100;
  const int64_t corrected = std::llround(source->lengthSeconds() * r);
  EXPECT_EQ(readBlock(*source, (corrected + 100000) / r, 1000, 2, r).framesWritten, 0);
  // With correction the data ends where decoding ends: the padding is still delivered.
  auto tail = readBlock(*source, (corrected - 100) / r, 1000, 2, r);
  EXPECT_GE(tail.framesWritten, 100);
  EXPECT_LT(tail.framesWritten, 1000);

  source->setCorrectLatency(false);
  auto cut = readBlock(*source, (info->lengthSamples - 100) / r, 1000, 2, r);
  EXPECT_EQ(cut.framesWritten, 100);
  EXPECT_EQ(readBlock(*source, info->lengthSamples / r, 1000, 2, r).framesWritten, 0);
}

TEST(ChannelMappingTest, DecodedChannelsBecomeTheWantedOnes) {
  const double stereo[] = {1.0, 3.0, -2.0, 4.0};
  const double mono[] = {0.5, -0.25};
  struct Case {
    const double* in;
    int c;
    int w;
    std::vector<double> expected;
  } cases[] = {
      {stereo, 2, 2, {1.0, 3.0, -2.0, 4.0}},
      {stereo, 2, 1, {2.0, 1.0}},
      {stereo, 2, 6, {1.0, 3.0, 0, 0, 0, 0, -2.0, 4.0, 0, 0, 0, 0}},
      {mono, 1, 1, {0.5, -0.25}},
      {mono, 1, 3, {0.5, 0.5, 0.5, -0.25, -0.25, -0.25}},
  };
  for (const Case& c : cases) {
    std::vector<double> out(c.expected.size(), 99.0);
    mapChannels(c.in, c.c, out.data(), c.w, 2);
    EXPECT_EQ(out, c.expected) << c.c << " -> " << c.w;
  }
  double untouched = 7.0;
  mapChannels(stereo, 2, &untouched, 0, 2);
  EXPECT_EQ(untouched, 7.0);
}

TEST_F(SampleReadingTest, ChannelsAreMappedThroughTheSource) {
  auto stereo = readBlock(*source, 1.0, 512, 2, 44100);
  auto down = readBlock(*openSource(stereoFile().path), 1.0, 512, 1, 44100);
  auto up = readBlock(*openSource(stereoFile().path), 1.0, 512, 6, 44100);
  ASSERT_EQ(down.framesWritten, 512);
  ASSERT_EQ(up.framesWritten, 512);
  for (int i = 0; i < 512; ++i) {
    EXPECT_DOUBLE_EQ(down.samples[i], (stereo.samples[2 * i] + stereo.samples[2 * i + 1]) * 0.5);
    EXPECT_EQ(up.samples[6 * i], stereo.samples[2 * i]);
    EXPECT_EQ(up.samples[6 * i + 1], stereo.samples[2 * i + 1]);
    for (int k = 2; k < 6; ++k) EXPECT_EQ(up.samples[6 * i + k], 0.0);
  }
  // Frames are consumed even when no channel is wanted.
  auto none = readBlock(*openSource(stereoFile().path), 1.0, 512, 0, 44100);
  EXPECT_EQ(none.framesWritten, 512);

  if (monoFile().path.empty()) return;
  auto monoSource = openSource(monoFile().path);
  ASSERT_EQ(monoSource->channelCount(), 1);
  auto single = readBlock(*monoSource, 0.5, 300, 1, 44100);
  auto spread = readBlock(*openSource(monoFile().path), 0.5, 300, 2, 44100);
  ASSERT_EQ(spread.framesWritten, 300);
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(spread.samples[2 * i], single.samples[i]);
    EXPECT_EQ(spread.samples[2 * i + 1], single.samples[i]);
  }
}

// A host resampler that passes samples through 1:1 and records how it was driven.
class RecordingResampler final : public Resampler {
 public:
  static inline int created = 0;
  static inline int lastMode = -99;
  static inline double lastIn = 0, lastOut = 0;
  static Resampler* create() {
    ++created;
    return new RecordingResampler();
  }
  void setRates(double in, double out) override {
    lastIn = in;
    lastOut = out;
  }
  void reset() override {}
  double latency() override { return 0.0; }
  int prepare(int framesOut, int channels, double** input) override {
    buffer_.assign(static_cast<size_t>(framesOut) * channels, 0.0);
    *input = buffer_.data();
    return framesOut;
  }
  int out(double* output, int framesIn, int framesOut, int channels) override {
    int n = std::min(framesIn, framesOut);
    std::copy(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(n) * channels, output);
    return n;
  }
  void configure(int, int mode, int, int) override { lastMode = mode; }

 private:
  std::vector<double> buffer_;
};

TEST_F(SampleReadingTest, TheResamplerIsMadeOnlyWhenTheRatesDiffer) {
  test::ScopedHostOverride host(&HostApi::resamplerCreate, &RecordingResampler::create);
  RecordingResampler::created = 0;
  readBlock(*source, 0.0, 1000, 2, 44100.000005);
  readBlock(*source, 1000 / 44100.0, 1000, 2, 44099.999995);
  EXPECT_EQ(RecordingResampler::created, 0);

  auto other = openSource(stereoFile().path);
  EXPECT_EQ(other->extendedCall(0x9000a, extendedArg(3), nullptr, nullptr), 1);
  auto block = readBlock(*other, 0.0, 1000, 2, 48000);
  EXPECT_EQ(block.framesWritten, 1000);
  EXPECT_EQ(RecordingResampler::created, 1);
  EXPECT_EQ(RecordingResampler::lastMode, 3);
  EXPECT_EQ(RecordingResampler::lastIn, 44100);
  EXPECT_EQ(RecordingResampler::lastOut, 48000);
}

TEST_F(SampleReadingTest, DiskReadsAreReportedToTheHost) {
  static int64_t reported = 0;
  reported = 0;
  test::ScopedHostOverride host(&HostApi::updateDiskCounters, [](int read, int written) {
    reported += read;
    EXPECT_EQ(written, 0);
  });
  readBlock(*openSource(stereoFile().path), 1.0, 4096, 2, 44100);
  EXPECT_GT(reported, 0);
  EXPECT_EQ(reported % 4096, 0);
}

// ---- Sample accuracy and gapless decoding, against our own linear read and ffmpeg ----

enum class Signal { kSines, kToneBursts };

struct AccuracyKind {
  const char* name;
  const char* tool;
  const char* args;
  int rate;
  int channels;
  // Tone bursts with silences between: short blocks at every onset, and for VBR the smallest
  // frames, whose reservoir reaches back over many of them.
  Signal signal = Signal::kSines;
};

// A VBRI header frame (vbri_header.h) put in front of the stream of a file made without a tag,
// declaring its frames and the given delay; written under name. Empty when that fails.
std::string withVbriHeader(const std::string& path, const std::string& name, uint16_t delay) {
  if (path.empty()) return {};
  const std::vector<uint8_t> bytes = test::readBytes(path);
  auto source = openSource(path);
  if (!source->isOnline()) return {};
  const FrameIndex& index = *source->info()->frameIndex;
  const size_t first = index.firstFrameOffset();
  const uint32_t word = readHeaderWord(bytes.data() + first) & ~0x200u;
  MpegFrameHeader header;
  if (!header.parse(word)) return {};
  test::VbriFields fields;
  fields.delay = delay;
  fields.frames = uint32_t(index.frameCount);
  fields.bytes = uint32_t(bytes.size() - first);
  fields.tocEntries = 10;
  fields.framesPerEntry = uint16_t(index.frameCount / 10 + 1);
  const std::vector<uint8_t> frame =
      test::makeVbriFrame(word, size_t(header.frameLength()), fields);
  std::vector<uint8_t> out(bytes.begin(), bytes.begin() + long(first));
  out.insert(out.end(), frame.begin(), frame.end());
  out.insert(out.end(), bytes.begin() + long(first), bytes.end());
  const std::string made = (test::fixtureDir() / name).string();
  test::writeBytes(made, out);
  return made;
}

// The file at path with an ID3v2 tag that mutagen writes, holding iTunes' gapless comment with
// the given text, under name. Empty when that fails or mutagen is missing.
std::string withItunesGapless(const std::string& path, const std::string& name,
                              const std::string& text) {
  if (path.empty() || !test::haveMutagen()) return {};
  const std::string made = (test::fixtureDir() / name).string();
  std::filesystem::copy_file(path, made, std::filesystem::copy_options::overwrite_existing);
  const std::string script =
      "from mutagen.id3 import ID3, COMM\nimport sys\nt = ID3()\n"
      "t.add(COMM(encoding=0, lang='eng', desc='iTunSMPB', text=sys.argv[2]))"
      "\nt.save(sys.argv[1])\n";
  const std::string command = test::debianPython() + " -c " + test::quote(script) + " " +
                              test::quote(made) + " " + test::quote(text) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? made : std::string();
}

// The iTunSMPB text of a signal of count samples in a stream of frames x samplesPerFrame
// decoded samples, delay of them before it: by default LAME's 576 samples plus the 529 of the
// decoder.
std::string itunesText(int64_t frames, int samplesPerFrame, int64_t count,
                       int64_t delay = 576 + 529) {
  char text[128];
  std::snprintf(text, sizeof text, " 00000000 %08X %08X %016llX 00000000 00000000", unsigned(delay),
                unsigned(frames * samplesPerFrame - delay - count),
                static_cast<unsigned long long>(count));
  return text;
}

// Made by the test rather than by the tool: layer I frames (no Debian tool writes them) of
// random content, at the kind's rate.
constexpr const char* kLayer1Maker = "layer1";
// LAME's frames without a tag, behind a VBRI header frame of delay 576.
constexpr const char* kVbriMaker = "vbri";
// LAME's frames without a tag, with iTunes' gapless comment for the signal's length.
constexpr const char* kItunesMaker = "itunes";

test::EncodedFile makeLayer1File(const std::string& name, int frames, int rate, int channels,
                                 uint32_t seed) {
  test::Layer1StreamLayout layout;
  const int rates[] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
  const int at = int(std::find(std::begin(rates), std::end(rates), rate) - std::begin(rates));
  layout.version = at < 3 ? 3 : at < 6 ? 2 : 0;
  layout.rateBits = at % 3;
  layout.bitrateIndex = 8;
  layout.mode = channels == 1 ? 3 : 1;
  layout.modeExtension = 1;
  layout.frames = (frames + 383) / 384;
  layout.seed = seed;
  const std::string path = (test::fixtureDir() / name).string();
  test::writeBytes(path, test::makeLayer1Stream(layout));
  return test::EncodedFile{path, frames, rate, channels};
}

const AccuracyKind kAccuracyKinds[] = {
    {"acc_mpeg1_cbr.mp3", "lame", "-b 128", 44100, 2},
    {"acc_mpeg1_vbr.mp3", "lame", "-V 2", 44100, 2},
    {"acc_mpeg1_notag.mp3", "lame", "-t -b 160", 48000, 2},
    {"acc_mpeg1_vbr_notag.mp3", "lame", "-t -V 2", 44100, 2},
    {"acc_mpeg1_v0_bursts.mp3", "lame", "-V 0", 44100, 2, Signal::kToneBursts},
    {"acc_mpeg1_short_blocks.mp3", "lame", "--allshort -b 128", 44100, 2},
    {"acc_mpeg1_32k_crc_stereo.mp3", "lame", "-p -m s -b 48 --resample 32", 32000, 2},
    {"acc_mpeg1_320_mono.mp3", "lame", "-m m -b 320", 48000, 1},
    {"acc_mpeg2_cbr.mp3", "lame", "-b 64", 22050, 2},
    {"acc_mpeg2_vbr_mono.mp3", "lame", "-V 4 -m m", 24000, 1},
    {"acc_mpeg2_v9.mp3", "lame", "-V 9", 22050, 2},
    {"acc_mpeg2_v9_bursts.mp3", "lame", "-V 9", 22050, 2, Signal::kToneBursts},
    {"acc_mpeg2_short_blocks.mp3", "lame", "--allshort -b 48", 16000, 2},
    {"acc_mpeg25.mp3", "lame", "-b 32", 11025, 2},
    // Frames of 26 bytes: the bit reservoir reaches back over far more than ten of them.
    {"acc_mpeg2_8kbps.mp3", "lame", "--resample 22.05 -t -b 8", 22050, 2},
    {"acc_mpeg25_8kbps_mono.mp3", "lame", "-t -b 8 -m m", 8000, 1},
    {"acc_mpeg25_notag.mp3", "lame", "-t -b 24 -m m", 8000, 1},
    {"acc_layer2.mp2", "twolame", "-b 192", 48000, 2},
    {"acc_layer2_joint_crc.mp2", "twolame", "-m j -p -b 128", 44100, 2},
    {"acc_layer2_mono.mp2", "twolame", "-b 96 -m m", 32000, 1},
    {"acc_layer2_mpeg2.mp2", "twolame", "-b 64", 24000, 2},
    {"acc_layer1.mp1", kLayer1Maker, "", 44100, 2},
    {"acc_layer1_mono.mp1", kLayer1Maker, "", 32000, 1},
    {"acc_layer1_mpeg2.mpa", kLayer1Maker, "", 24000, 2},
    // Free format: the frame length comes from the distance of the first frames.
    {"acc_freeformat.mp3", "lame", "--freeformat -b 200", 44100, 2},
    {"acc_freeformat_640.mp3", "lame", "--freeformat -b 640", 48000, 2},
    {"acc_freeformat_mpeg2.mp3", "lame", "--freeformat -b 96", 22050, 2},
    {"acc_freeformat_notag_mono.mp3", "lame", "--freeformat -t -b 56 -m m", 32000, 1},
    {"acc_vbri.mp3", kVbriMaker, "-t -V 2", 44100, 2},
    {"acc_vbri_mpeg2.mp3", kVbriMaker, "-t -b 64 -m m", 22050, 1},
    {"acc_itunes.mp3", kItunesMaker, "-t -b 160", 44100, 2},
    {"acc_itunes_mpeg2_vbr.mp3", kItunesMaker, "-t -V 5", 24000, 2},
};

test::EncodedFile encodeKind(const AccuracyKind& kind, int frames, uint32_t seed) {
  if (std::string(kind.tool) == kLayer1Maker) {
    return makeLayer1File(kind.name, frames, kind.rate, kind.channels, seed);
  }
  if (std::string(kind.tool) == kItunesMaker) {
    test::EncodedFile plain = encodeSignal(std::string("plain_") + kind.name, "lame", kind.args,
                                           frames, kind.rate, kind.channels, seed);
    if (plain.path.empty()) return plain;
    auto source = openSource(plain.path);
    if (!source->isOnline()) return {};
    const Mp3FileInfo* info = source->info();
    plain.path = withItunesGapless(
        plain.path, kind.name,
        itunesText(info->frameIndex->frameCount, info->firstHeader.samplesPerFrame(), frames));
    return plain;
  }
  if (std::string(kind.tool) == kVbriMaker) {
    test::EncodedFile plain = encodeSignal(std::string("plain_") + kind.name, "lame", kind.args,
                                           frames, kind.rate, kind.channels, seed);
    plain.path = withVbriHeader(plain.path, kind.name, 576);
    return plain;
  }
  if (kind.signal == Signal::kToneBursts) {
    return test::encodeSamples(
        kind.name, kind.args, test::makeToneBursts(frames, kind.rate, kind.channels, kind.rate / 5),
        kind.rate, kind.channels);
  }
  return encodeSignal(kind.name, kind.tool, kind.args, frames, kind.rate, kind.channels, seed);
}

class SampleAccuracyTest : public ::testing::TestWithParam<AccuracyKind> {};

// The whole stream as libmpg123 decodes it, without its own gapless trimming: every frame but
// a Xing/Info frame, as 32-bit floats. Empty when mpg123 is not there.
std::vector<float> mpg123Decode(const std::string& path) {
  const std::string raw = path + ".f32";
  const std::string command =
      "mpg123 -q --no-gapless -e f32 -s '" + path + "' > '" + raw + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  auto bytes = test::readBytes(raw);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// The samples of a block that are not bit for bit those of the linear read at start.
int64_t samplesOffTheLinearRead(const test::Block& block, const std::vector<double>& linear,
                                int64_t start, int channels) {
  const size_t count = static_cast<size_t>(block.framesWritten) * static_cast<size_t>(channels);
  const double* expected = linear.data() + start * channels;
  int64_t off = 0;
  for (size_t i = 0; i < count; ++i) {
    if (std::memcmp(&block.samples[i], &expected[i], sizeof(double)) != 0) ++off;
  }
  return off;
}

struct SeekSweep {
  int64_t seeks = 0;
  int64_t blocksOff = 0;  // blocks of the wrong length or with a sample off
  std::string firstOff;
};

// Blocks that start at every frame boundary of the decoded stream, just before it, on either
// side of the first sample of each frame or granule whose synthesis window lies in its own
// time slots, and somewhere inside the frame, one to three frames long (every tenth up to 6000
// sample frames), all read through one source whose context has just decoded elsewhere: each must
// be the linear read, bit for bit. Files of many frames are swept at a stride.
SeekSweep sweepSeeks(const std::string& path, bool correct, uint32_t seed) {
  SeekSweep sweep;
  auto linearSource = openSource(path);
  if (!linearSource->isOnline()) return sweep;
  linearSource->setCorrectLatency(correct);
  const int c = linearSource->channelCount();
  const double r = linearSource->sampleRate();
  const std::vector<double> linear = readAll(*linearSource, 3000);
  const int64_t total = static_cast<int64_t>(linear.size()) / c;
  const Mp3FileInfo* info = linearSource->info();
  const int64_t perFrame = info->firstHeader.samplesPerFrame();
  const int64_t frames = info->frameIndex != nullptr ? info->frameIndex->frameCount : 0;
  const int64_t delay = correct ? info->encoderDelay() : 0;
  const int64_t stride = std::max<int64_t>(1, frames / 400);
  auto seeker = openSource(path);
  seeker->setCorrectLatency(correct);
  std::mt19937 random(seed);
  for (int64_t frame = 0; frame < frames; frame += stride) {
    const int64_t inside = std::uniform_int_distribution<int64_t>(1, perFrame - 1)(random);
    // Slot 15 of a frame or granule is the first whose synthesis window lies in its own.
    // In layer I, slot 3 is the first whose window stays within the frame before.
    for (int64_t offset : {int64_t(-1), int64_t(0), int64_t(95), int64_t(96), int64_t(479),
                           int64_t(480), int64_t(576 + 479), int64_t(576 + 480), inside}) {
      if (offset >= perFrame) continue;
      const int64_t start = frame * perFrame + offset - delay;
      if (start < 0 || start >= total) continue;
      const int length = sweep.seeks % 10 == 9 ? 6000
                                               : std::uniform_int_distribution<int>(
                                                     1, 3 * static_cast<int>(perFrame))(random);
      const test::Block block =
          readBlock(*seeker, static_cast<double>(start) / r, length, c, r, true);
      ++sweep.seeks;
      const int64_t expectedFrames = std::clamp<int64_t>(total - start, 0, length);
      const bool off = block.framesWritten != expectedFrames ||
                       samplesOffTheLinearRead(block, linear, start, c) != 0;
      if (off && sweep.blocksOff++ == 0) {
        sweep.firstOff = "start " + std::to_string(start) + " frames " + std::to_string(length) +
                         " written " + std::to_string(block.framesWritten);
      }
    }
  }
  return sweep;
}

TEST_P(SampleAccuracyTest, ABlockReadAnywhereEqualsTheLinearRead) {
  const AccuracyKind& kind = GetParam();
  auto file = encodeKind(kind, kind.rate * 3, 11);
  ASSERT_FALSE(file.path.empty()) << "encoder failed";
  for (bool correct : {true, false}) {
    SCOPED_TRACE(correct ? "corrected" : "raw");
    auto linearSource = openSource(file.path);
    ASSERT_TRUE(linearSource->isOnline());
    linearSource->setCorrectLatency(correct);
    const int c = linearSource->channelCount();
    const double r = linearSource->sampleRate();
    ASSERT_EQ(r, kind.rate);
    const std::vector<double> linear = readAll(*linearSource, 3000);
    const int64_t total = static_cast<int64_t>(linear.size()) / c;
    // Layer II streams end with the signal: the fixed delay makes them a little shorter.
    ASSERT_GT(total, kind.rate * 3 - 1200);

    // The linear read itself against libmpg123: the same samples, from the encoder delay on
    // (less the Info frame, which mpg123 does not output) or from the first sample raw.
    const Mp3FileInfo* info = linearSource->info();
    const bool infoFrame =
        std::string(kind.tool) == "lame" && std::string(kind.args).find("-t") == std::string::npos;
    const int64_t offset = (correct ? info->encoderDelay() : 0) -
                           (infoFrame ? info->firstHeader.samplesPerFrame() : 0);
    const std::vector<float> oracle = mpg123Decode(file.path);
    if (!oracle.empty()) {
      const int64_t oracleFrames = static_cast<int64_t>(oracle.size()) / c;
      const int64_t from = std::max<int64_t>(0, -offset);
      const int64_t to = std::min(total, oracleFrames - offset);
      ASSERT_GT(to - from, total - 1200);
      double sum = 0;
      for (int64_t i = from * c; i < to * c; ++i) {
        const double d = linear[i] - oracle[i + offset * c];
        sum += d * d;
      }
      EXPECT_LT(std::sqrt(sum / static_cast<double>((to - from) * c)) * 32768.0, 0.01);
    }

    // Fresh sources, whose first read seeks from a new context.
    std::mt19937 random(1234 + kind.rate + correct);
    for (int trial = 0; trial < 24; ++trial) {
      int64_t start = std::uniform_int_distribution<int64_t>(0, total + 2000)(random);
      int frames = std::uniform_int_distribution<int>(1, 6000)(random);
      if (trial == 0) start = 0;
      if (trial == 1) start = total - frames / 2;
      auto fresh = openSource(file.path);
      fresh->setCorrectLatency(correct);
      auto block = readBlock(*fresh, static_cast<double>(start) / r, frames, c, r);
      int64_t expectedFrames = std::clamp<int64_t>(total - start, 0, frames);
      ASSERT_EQ(block.framesWritten, expectedFrames) << "start " << start << " frames " << frames;
      ASSERT_EQ(samplesOffTheLinearRead(block, linear, start, c), 0)
          << "start " << start << " frames " << frames;
    }

    const SeekSweep sweep = sweepSeeks(file.path, correct, 77 + kind.rate);
    EXPECT_GT(sweep.seeks, 100);
    EXPECT_EQ(sweep.blocksOff, 0) << "of " << sweep.seeks << " seeks; first: " << sweep.firstOff;
  }
}

INSTANTIATE_TEST_SUITE_P(StreamKinds, SampleAccuracyTest, ::testing::ValuesIn(kAccuracyKinds),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Intensity stereo, which the encoders at hand do not write: a joint-stereo stream with the
// intensity bit set in every frame header. The right channel's scale factors then count as
// intensity positions above its last non-zero band (for MPEG-2 they are read another way, and
// some frames decode as damage), which a seek must reproduce as the linear read has it.
std::string withIntensityStereo(const test::EncodedFile& file, const std::string& name) {
  if (file.path.empty()) return {};
  std::vector<uint8_t> bytes = test::readBytes(file.path);
  auto source = openSource(file.path);
  if (!source->isOnline()) return {};
  const FrameIndex& index = *source->info()->frameIndex;
  for (int f = 0; f < index.frameCount; ++f) {
    const size_t modeByte = index.frameOffset(f) + 3;
    if (modeByte < bytes.size() && (bytes[modeByte] >> 6) == 1) bytes[modeByte] |= 0x10;
  }
  const std::string path = (test::fixtureDir() / name).string();
  test::writeBytes(path, bytes);
  return path;
}

TEST(SeekAccuracyTest, IntensityStereoSeeksEqualTheLinearRead) {
  const std::string streams[] = {
      withIntensityStereo(
          encodeSignal("is_src_mpeg1.mp3", "lame", "-m j -b 96", 44100 * 3, 44100, 2, 5),
          "is_mpeg1.mp3"),
      withIntensityStereo(
          encodeSignal("is_src_mpeg2.mp3", "lame", "-m j -b 48", 22050 * 3, 22050, 2, 6),
          "is_mpeg2.mp3"),
  };
  for (const std::string& path : streams) {
    if (path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
    SCOPED_TRACE(path);
    for (bool correct : {true, false}) {
      const SeekSweep sweep = sweepSeeks(path, correct, 5);
      EXPECT_GT(sweep.seeks, 100);
      EXPECT_EQ(sweep.blocksOff, 0) << "of " << sweep.seeks << " seeks; first: " << sweep.firstOff;
    }
  }
}

// The ISO compliance streams (block types long, start, short, mixed and stop; main_data_begin
// pushed to its limits; every bitrate at the MPEG-1 and MPEG-2 rates; layer II with CRC) and
// the damaged and unusual streams beside them: every seek lands on the linear read.
TEST(SeekAccuracyTest, IsoStreamsSeekOntoTheirLinearRead) {
  MORBEX_REQUIRE_VECTORS();
  std::vector<std::filesystem::path> streams;
  for (const auto& folder : {test::vectorsDir(), test::vectorsDir() / "robustness"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().extension() == ".bit") streams.push_back(entry.path());
    }
  }
  std::sort(streams.begin(), streams.end());
  ASSERT_FALSE(streams.empty());
  int swept = 0;
  for (const std::filesystem::path& stream : streams) {
    SCOPED_TRACE(stream.filename().string());
    const std::string path =
        (test::fixtureDir() / ("iso_" + stream.stem().string() + ".mp3")).string();
    std::filesystem::copy_file(stream, path, std::filesystem::copy_options::overwrite_existing);
    for (bool correct : {true, false}) {
      const SeekSweep sweep = sweepSeeks(path, correct, 9);
      if (sweep.seeks > 0) ++swept;
      EXPECT_EQ(sweep.blocksOff, 0) << "of " << sweep.seeks << " seeks; first: " << sweep.firstOff;
    }
  }
  // The compliance streams all open; only damaged ones may not.
  EXPECT_GE(swept, 2 * 16);
}

std::vector<double> ffmpegDecode(const std::string& path, int* channels) {
  std::string raw = path + ".f64";
  std::string command =
      "ffmpeg -v error -y -i '" + path + "' -f f64le -acodec pcm_f64le '" + raw + "'";
  if (std::system(command.c_str()) != 0) return {};
  auto bytes = test::readBytes(raw);
  std::vector<double> samples(bytes.size() / 8);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 8);
  (void)channels;
  return samples;
}

struct GaplessKind {
  const char* name;
  const char* args;
  int rate;
  int channels;
  int frames;
};

TEST(GaplessTest, LameFilesGiveBackExactlyTheSignalLengthAlignedWithFfmpeg) {
  const GaplessKind kinds[] = {
      {"gap_mpeg1.mp3", "-b 128", 44100, 2, 100000},
      {"gap_mpeg1_vbr.mp3", "-V 3", 48000, 2, 77777},
      {"gap_mpeg2.mp3", "-b 64 -m m", 22050, 1, 50001},
  };
  for (const GaplessKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    auto file =
        encodeSignal(kind.name, "lame", kind.args, kind.frames, kind.rate, kind.channels, 5);
    ASSERT_FALSE(file.path.empty());
    auto source = openSource(file.path);
    ASSERT_TRUE(source->isOnline());
    const int64_t frames = std::llround(source->lengthSeconds() * kind.rate);
    EXPECT_EQ(frames, kind.frames);
    auto all = readBlock(*source, 0.0, static_cast<int>(frames), kind.channels, kind.rate);
    EXPECT_EQ(all.framesWritten, kind.frames);

    int ignored = 0;
    std::vector<double> reference = ffmpegDecode(file.path, &ignored);
    if (reference.empty()) {
      ADD_FAILURE() << "ffmpeg failed";
      continue;
    }
    // ffmpeg's gapless decode gives back the signal's length too.
    const int c = kind.channels;
    EXPECT_EQ(static_cast<int64_t>(reference.size()) / c, kind.frames);
    // Our sample i is ffmpeg's sample i + 1 (the delay convention drops one sample more).
    const int64_t compared =
        std::min<int64_t>(all.framesWritten, static_cast<int64_t>(reference.size()) / c - 1);
    ASSERT_GT(compared, kind.frames - 2000);
    double sum = 0;
    for (int64_t i = 0; i < compared * c; ++i) {
      double d = all.samples[i] - reference[i + c];
      sum += d * d;
    }
    double rmsLsb = std::sqrt(sum / static_cast<double>(compared * c)) * 32768.0;
    EXPECT_LT(rmsLsb, 0.01);
    // And the neighbouring alignments are far off, so the offset is really 1.
    double sum0 = 0;
    for (int64_t i = 0; i < compared * c; ++i) {
      double d = all.samples[i] - reference[i];
      sum0 += d * d;
    }
    EXPECT_GT(std::sqrt(sum0 / static_cast<double>(compared * c)) * 32768.0, 1.0);
  }
}

// Bytes between the last frame and the end of the audio (junk, an APE tag in front of an
// ID3v1 tag, which leaves the APE tag inside the audio range) must not cost the last frame.
// LAME's free-format files with their Info tag (ffmpeg does not decode them): the signal's
// length, and libmpg123's gapless decode sample for sample, ours i being its i + 1.
TEST(GaplessTest, FreeFormatFilesMatchLibmpg123Gapless) {
  const GaplessKind kinds[] = {
      {"gap_free_44k.mp3", "--freeformat -b 256", 44100, 2, 60001},
      {"gap_free_32k_640.mp3", "--freeformat -b 640", 32000, 2, 40000},
      {"gap_free_24k.mp3", "--freeformat -b 64 -m m", 24000, 1, 30000},
      {"gap_free_8k.mp3", "--freeformat -b 40", 8000, 2, 20000},
  };
  for (const GaplessKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    auto file =
        encodeSignal(kind.name, "lame", kind.args, kind.frames, kind.rate, kind.channels, 9);
    ASSERT_FALSE(file.path.empty());
    auto source = openSource(file.path);
    ASSERT_TRUE(source->isOnline());
    ASSERT_TRUE(source->info()->firstHeader.isFreeFormat());
    const int64_t frames = std::llround(source->lengthSeconds() * kind.rate);
    EXPECT_EQ(frames, kind.frames);
    auto all = readBlock(*source, 0.0, static_cast<int>(frames), kind.channels, kind.rate);
    EXPECT_EQ(all.framesWritten, kind.frames);

    const std::string raw = file.path + ".gapless.f32";
    const std::string command =
        "mpg123 -q -e f32 -s '" + file.path + "' > '" + raw + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto bytes = test::readBytes(raw);
    std::vector<float> reference(bytes.size() / sizeof(float));
    std::memcpy(reference.data(), bytes.data(), reference.size() * sizeof(float));
    const int c = kind.channels;
    EXPECT_EQ(static_cast<int64_t>(reference.size()) / c, kind.frames);
    const int64_t compared =
        std::min<int64_t>(all.framesWritten, static_cast<int64_t>(reference.size()) / c - 1);
    ASSERT_GT(compared, kind.frames - 2);
    double peak = 0;
    for (int64_t i = 0; i < compared * c; ++i)
      peak = std::max(peak, std::fabs(all.samples[i] - reference[i + c]) * 32768.0);
    EXPECT_LT(peak, 0.05);
  }
}

// A VBRI header frame is no audio: the length is its frame count less its delay and the
// decoder's 530 samples, read as exactly that and estimated from the header alone as well.
// ffmpeg, which skips the header's frame, counts its duration by the same frame count, and
// trims nothing: our sample i is its sample i + delay + 530.
TEST(VbriTest, TheHeaderSetsTheLengthAndTheDelay) {
  const int signalFrames = 100000;
  const std::string plain =
      encodeSignal("vbri_plain.mp3", "lame", "-t -V 4", signalFrames, 44100, 2, 3).path;
  ASSERT_FALSE(plain.empty());
  for (uint16_t delay : {uint16_t(576), uint16_t(1105), uint16_t(0)}) {
    SCOPED_TRACE(delay);
    const std::string path = withVbriHeader(plain, "vbri_" + std::to_string(delay) + ".mp3", delay);
    ASSERT_FALSE(path.empty());
    auto source = openSource(path);
    ASSERT_TRUE(source->isOnline());
    const Mp3FileInfo* info = source->info();
    const int64_t audioFrames = info->frameIndex->frameCount - 1;
    const int64_t expected = audioFrames * 1152 - delay - 530;
    EXPECT_EQ(info->encoderDelay(), 1152 + delay + 530);
    EXPECT_EQ(info->encoderPadding(), 0);
    EXPECT_EQ(info->correctedLength(true), expected);
    const std::vector<double> all = readAll(*source, 3000);
    EXPECT_EQ(int64_t(all.size()) / 2, expected);
    QuickMpegInfo quick;
    ASSERT_TRUE(probeMpegFile(path.c_str(), nullptr, &quick));
    EXPECT_EQ(std::llround(quick.lengthSeconds * 44100), expected);

    const std::string probe = "ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" +
                              path + "' > '" + path + ".ts'";
    ASSERT_EQ(std::system(probe.c_str()), 0);
    const auto ts = test::readBytes(path + ".ts");
    // In the stream's time base of 1/14112000 s: 320 units a sample at 44100 Hz.
    EXPECT_EQ(std::stoll(std::string(ts.begin(), ts.end())), audioFrames * 1152 * 320);
    int ignored = 0;
    const std::vector<double> reference = ffmpegDecode(path, &ignored);
    ASSERT_EQ(int64_t(reference.size()) / 2, audioFrames * 1152);
    const int64_t offset = delay + 530;
    double peak = 0;
    for (int64_t i = 0; i < int64_t(all.size()); ++i)
      peak = std::max(peak, std::fabs(all[size_t(i)] - reference[size_t(i + 2 * offset)]));
    EXPECT_LT(peak * 32768.0, 0.05);
  }
}

// iTunes' gapless comment on a file without a LAME tag sets the length to its sample count and
// trims its delay (plus the convention's one sample) and its padding, for the source and the
// metadata-only source; libmpg123's raw decode is ours from there. Values beyond the encoder
// tag's limits, or a count the stream cannot hold, are ignored; a LAME tag wins.
TEST(ItunesGaplessTest, TheCommentSetsTheLengthAndTheTrim) {
  if (!test::haveMutagen()) GTEST_SKIP() << "python3-mutagen not installed";
  const int signal = 132300;  // 3 s at 44.1 kHz
  const std::string plain =
      encodeSignal("itunes_plain.mp3", "lame", "-t -b 128", signal, 44100, 2, 4).path;
  const std::string tagged =
      encodeSignal("itunes_lame.mp3", "lame", "-b 128", signal, 44100, 2, 4).path;
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(tagged.empty());
  auto plainSource = openSource(plain);
  ASSERT_TRUE(plainSource->isOnline());
  const int64_t frames = plainSource->info()->frameIndex->frameCount;
  const int64_t untagged = frames * 1152 - 1106;
  auto lameSource = openSource(tagged);
  ASSERT_TRUE(lameSource->isOnline());
  ASSERT_EQ(lameSource->info()->correctedLength(true), signal);
  const std::vector<float> oracle = mpg123Decode(plain);
  struct Case {
    const char* name;
    const std::string* file;
    std::string text;
    int64_t length;
    int delay;  // removed at the start
  };
  const Case cases[] = {
      {"itunes_exact.mp3", &plain, itunesText(frames, 1152, signal), signal, 1106},
      {"itunes_short.mp3", &plain, itunesText(frames, 1152, signal - 1000), signal - 1000, 1106},
      {"itunes_delay_2112.mp3", &plain, itunesText(frames, 1152, frames * 1152 - 2112 - 3000, 2112),
       frames * 1152 - 2112 - 3000, 2113},
      {"itunes_too_long.mp3", &plain, itunesText(frames, 1152, frames * 1152), untagged, 1106},
      {"itunes_delay_beyond.mp3", &plain, " 00000000 00000FFF 00000000 0000000000001000", untagged,
       1106},
      {"itunes_with_lame.mp3", &tagged, itunesText(frames, 1152, signal - 5000), signal,
       lameSource->info()->encoderDelay()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = withItunesGapless(*c.file, c.name, c.text);
    ASSERT_FALSE(path.empty());
    auto source = openSource(path);
    ASSERT_TRUE(source->isOnline());
    EXPECT_EQ(source->info()->correctedLength(true), c.length);
    EXPECT_EQ(source->info()->encoderDelay(), c.delay);
    // The length's samples are there (the host stops the reads at the length).
    const test::Block block = readBlock(*source, 0.0, int(c.length), 2, 44100);
    ASSERT_EQ(block.framesWritten, c.length);
    const std::vector<double>& all = block.samples;
    std::unique_ptr<AudioSource> metadataOnly(createMetadataSource(path.c_str()));
    ASSERT_NE(metadataOnly, nullptr);
    // The quick estimate takes the count as it stands, whether the stream holds it or not.
    if (c.file == &plain && c.length != untagged) {
      EXPECT_EQ(std::llround(metadataOnly->lengthSeconds() * 44100), c.length);
    }
    if (c.file != &plain || oracle.empty()) continue;
    double peak = 0;
    for (size_t i = 0; i < all.size(); ++i)
      peak = std::max(peak, std::fabs(all[i] - oracle[i + 2 * size_t(c.delay)]) * 32768.0);
    EXPECT_LT(peak, 0.05);
  }
}

TEST(TrailingBytesTest, TheLastFrameIsDecodedWhateverFollowsIt) {
  const int signalFrames = 30000;
  auto clean = encodeSignal("trail_clean.mp3", "lame", "-b 128", signalFrames, 44100, 2, 9);
  ASSERT_FALSE(clean.path.empty());
  const std::vector<uint8_t> audio = test::readBytes(clean.path);
  std::vector<uint8_t> junk(1500);
  uint32_t state = 77;
  for (uint8_t& byte : junk)
    byte = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  // An empty APE tag (header and footer, version 2000, size 32), then an ID3v1 tag.
  const std::vector<uint8_t> ape = test::apeHeader(32, 0, 0xD0000000u);
  std::vector<uint8_t> apeThenId3v1 = ape;
  for (uint8_t byte : ape) apeThenId3v1.push_back(byte);
  for (uint8_t byte : test::id3v1Block("title", "", "", "", {}, 255)) apeThenId3v1.push_back(byte);

  auto cleanSource = openSource(clean.path);
  ASSERT_TRUE(cleanSource->isOnline());
  const std::vector<double> expected = readAll(*cleanSource);
  // Everything decoded: the signal, then the encoder's padding.
  ASSERT_GT(expected.size(), static_cast<size_t>(signalFrames) * 2);
  const struct {
    const char* name;
    const std::vector<uint8_t>& tail;
  } cases[] = {{"trail_junk.mp3", junk}, {"trail_ape_id3v1.mp3", apeThenId3v1}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    std::vector<uint8_t> bytes = audio;
    bytes.insert(bytes.end(), each.tail.begin(), each.tail.end());
    const std::string path = (test::fixtureDir() / each.name).string();
    test::writeBytes(path, bytes);
    auto source = openSource(path);
    ASSERT_TRUE(source->isOnline());
    EXPECT_EQ(std::llround(source->lengthSeconds() * 44100), signalFrames);
    EXPECT_EQ(readBlock(*source, 0.0, signalFrames, 2, 44100).framesWritten, signalFrames);
    const std::vector<double> all = readAll(*source);
    EXPECT_EQ(all.size(), expected.size());
    double worst = 0;
    for (size_t i = 0; i < std::min(all.size(), expected.size()); ++i) {
      worst = std::max(worst, std::fabs(all[i] - expected[i]));
    }
    EXPECT_LE(worst, 1e-9);
  }
}

// Two tagged files joined: the first one's last frame is followed by its ID3v1 tag and the
// second one's ID3v2 tag. It is audio like every other frame, so the linear read keeps it (as
// libmpg123 does), gives every indexed frame, and a block read past the join equals it.
TEST(JoinedFilesTest, TheFrameBeforeTheJoinIsKeptAndSeeksPastItAreExact) {
  auto first =
      encodeSignal("join_a.mp3", "lame", "-b 128 --tt First --add-id3v2", 44100 * 2, 44100, 2, 13);
  auto second =
      encodeSignal("join_b.mp3", "lame", "-b 128 --tt Second --add-id3v2", 44100 * 2, 44100, 2, 14);
  ASSERT_FALSE(first.path.empty());
  ASSERT_FALSE(second.path.empty());
  std::vector<uint8_t> bytes = test::readBytes(first.path);
  ASSERT_EQ(0, std::memcmp(bytes.data() + bytes.size() - 128, "TAG", 3));
  const std::vector<uint8_t> tail = test::readBytes(second.path);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  const std::string path = (test::fixtureDir() / "join_ab.mp3").string();
  test::writeBytes(path, bytes);

  // Raw reads: the first file's delay and padding stay where they are.
  auto alone = openSource(first.path);
  ASSERT_TRUE(alone->isOnline());
  alone->setCorrectLatency(false);
  const std::vector<double> firstPart = readAll(*alone);
  auto joined = openSource(path);
  ASSERT_TRUE(joined->isOnline());
  joined->setCorrectLatency(false);
  const std::vector<double> linear = readAll(*joined);
  const int64_t total = static_cast<int64_t>(linear.size()) / 2;
  EXPECT_EQ(total, joined->info()->lengthSamples);
  ASSERT_GT(linear.size(), firstPart.size());
  double worst = 0;
  for (size_t i = 0; i < firstPart.size(); ++i)
    worst = std::max(worst, std::fabs(linear[i] - firstPart[i]));
  EXPECT_LE(worst, 1e-9);

  const int64_t join = static_cast<int64_t>(firstPart.size()) / 2;
  for (int64_t start : {join - 3000, join + 5000, total - 20000}) {
    auto fresh = openSource(path);
    fresh->setCorrectLatency(false);
    auto block = readBlock(*fresh, static_cast<double>(start) / 44100, 8000, 2, 44100);
    ASSERT_EQ(block.framesWritten, 8000) << "start " << start;
    double blockWorst = 0;
    for (size_t i = 0; i < block.samples.size(); ++i) {
      blockWorst = std::max(blockWorst, std::fabs(block.samples[i] - linear[start * 2 + i]));
    }
    EXPECT_LE(blockWorst, 1e-9) << "start " << start;
  }
}

// The decoder gives up after 256 KiB without a frame; a file whose index holds frames behind
// a longer gap (two joined files, the second with a large tag) plays on past it.
TEST(LongGapTest, ALinearReadGoesOnPastAGapOfMoreThan256KiB) {
  auto part = encodeSignal("gap_part.mp3", "lame", "-b 128", 44100, 44100, 2, 12);
  ASSERT_FALSE(part.path.empty());
  const std::vector<uint8_t> audio = test::readBytes(part.path);
  std::vector<uint8_t> bytes = audio;
  bytes.resize(bytes.size() + 300000, 0);
  bytes.insert(bytes.end(), audio.begin(), audio.end());
  const std::string path = (test::fixtureDir() / "gap_joined.mp3").string();
  test::writeBytes(path, bytes);
  auto source = openSource(path);
  ASSERT_TRUE(source->isOnline());
  const std::vector<double> all = readAll(*source);
  // Both parts, less at most the frame in front of the gap.
  EXPECT_GT(all.size(), static_cast<size_t>(2 * 44100 * 2 - 2 * 1152 * 2));
}

}  // namespace
}  // namespace morbex
