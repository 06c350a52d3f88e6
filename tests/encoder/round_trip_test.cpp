// Files rendered through the sink, read back through the module's own source: every supported
// rate, mono and stereo, CBR, VBR and ABR. The source removes LAME's delay and padding as its
// information frame gives them, so N frames in must be N frames out, aligned to the sample.
//
// The measure of the samples: the signal-to-error ratio over the whole signal,
// 10 log10(sum x^2 / sum (x - y)^2), must reach the bound of the case's class, and must be
// best at the source's alignment among the shifts -3..3 by a clear margin (a file one sample
// early or late fails that even where its error is small). The source drops the LAME tag's
// delay plus 530 samples, one more than the 529 of libmpg123 and ffmpeg, so its sample i is
// the input's sample i + 1: the alignment is a shift of -1. (The peers' decodes of the same
// files line up at 0: tests/e2e/encode_peers.sh.)

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "encoder/mp3_sink.h"
#include "encoder_test_support.h"
#include "source/mp3_source.h"
#include "source/shared_file_table.h"

namespace morbex {
namespace {

using test::Bytes;
using test::recordBytes;

struct SinkDeleter {
  void operator()(AudioSink* sink) const { delete sink; }
};

// Renders interleaved samples as a host does: blocks of changing sizes, some planar (spacing
// 1, one array per channel), some interleaved (spacing = channels).
bool render(const std::string& path, const Bytes& record, const std::vector<double>& pcm,
            int channels, int rate) {
  std::unique_ptr<AudioSink, SinkDeleter> sink(
      Mp3Sink::create(test::realLame(), path.c_str(), record.data(),
                      static_cast<int>(record.size()), channels, rate, false));
  if (!sink) return false;
  const int frames = static_cast<int>(pcm.size() / size_t(channels));
  static const int kSizes[] = {1000, 1, 4096, 333, 2048, 57};
  std::vector<std::vector<double>> planes(static_cast<size_t>(channels));
  int at = 0;
  for (int n = 0; at < frames; ++n) {
    const int count = std::min(kSizes[n % 6], frames - at);
    std::vector<double*> pointers(static_cast<size_t>(channels));
    if (n % 2 == 0) {
      for (int c = 0; c < channels; ++c) {
        planes[size_t(c)].resize(size_t(count));
        for (int i = 0; i < count; ++i)
          planes[size_t(c)][size_t(i)] = pcm[size_t(at + i) * channels + c];
        pointers[size_t(c)] = planes[size_t(c)].data();
      }
      sink->writeSamples(pointers.data(), count, channels, 0, 1);
    } else {
      for (int c = 0; c < channels; ++c) pointers[size_t(c)] = const_cast<double*>(pcm.data()) + c;
      sink->writeSamples(pointers.data(), count, channels, at * channels, channels);
    }
    at += count;
  }
  return true;
}

struct Decoded {
  int rate = 0, channels = 0;
  int64_t lengthFrames = -1;
  std::vector<double> samples;
};

Decoded decodeWithSource(const std::string& path) {
  Decoded out;
  Mp3Source source;
  source.setFileName(path.c_str(), SharedFileTable::kPlayback);
  if (!source.isOnline()) return out;
  out.rate = static_cast<int>(source.sampleRate());
  out.channels = source.channelCount();
  out.lengthFrames = std::llround(source.lengthSeconds() * out.rate);
  // As a host reads: blocks up to the length the source gives.
  const int block = 4096;
  std::vector<double> buffer(static_cast<size_t>(block) * static_cast<size_t>(out.channels));
  for (int64_t frame = 0; frame < out.lengthFrames; frame += block) {
    const int wanted = static_cast<int>(std::min<int64_t>(block, out.lengthFrames - frame));
    SampleTransfer transfer{};
    transfer.startTime = static_cast<double>(frame) / out.rate;
    transfer.sampleRate = out.rate;
    transfer.channels = out.channels;
    transfer.frames = wanted;
    transfer.samples = buffer.data();
    transfer.continuityMarker = frame == 0 ? kDiscontinuousBlock : 0.0;
    source.readSamples(&transfer);
    out.samples.insert(out.samples.end(), buffer.begin(),
                       buffer.begin() + static_cast<long>(transfer.framesWritten) * out.channels);
    if (transfer.framesWritten < wanted) break;
  }
  return out;
}

// Where the source's samples line up with the input's (see above).
constexpr int kSourceShift = -1;

enum class Kind { kCbr, kVbr, kAbr };

struct RoundTripCase {
  int rate;
  int channels;
  Kind kind;
};

const char* kindName(Kind kind) {
  return kind == Kind::kCbr ? "CBR" : kind == Kind::kVbr ? "VBR" : "ABR";
}

// The bitrate of a case: enough for the rate's MPEG version, and above the point where the
// sink would ask LAME for half the rate.
int kbpsFor(int rate, int channels) {
  if (rate >= 32000) return channels == 1 ? 80 : 160;
  if (rate >= 16000) return channels == 1 ? 64 : 96;
  // Below these LAME makes its frames too small to hold its information frame, and the
  // stream would have none.
  return channels == 1 ? 32 : 48;
}

// The lowest signal-to-error ratio each class reaches, with a margin of about 3 dB: LAME
// spends more on this tonal signal at VBR quality 4 than at the CBR and ABR bitrates above.
double boundFor(const RoundTripCase& c) { return c.kind == Kind::kVbr ? 31.0 : 21.0; }

TEST(RoundTrip, EveryRateModeAndChannelCountComesBackWholeAndAligned) {
  MORBEX_REQUIRE_LAME();
  test::HostScope host;
  test::TempDir dir;
  std::vector<RoundTripCase> cases;
  for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
    for (int channels : {1, 2}) {
      for (Kind kind : {Kind::kCbr, Kind::kVbr, Kind::kAbr})
        cases.push_back({rate, channels, kind});
    }
  }
  for (const RoundTripCase& c : cases) {
    const std::string name =
        std::to_string(c.rate) + "_" + std::to_string(c.channels) + "_" + kindName(c.kind);
    SCOPED_TRACE(name);
    // Neither a multiple of 1152 nor of 576 frames.
    const int frames = c.rate + c.rate / 3 + 77;
    const std::vector<double> pcm =
        test::testSignal(frames, c.rate, c.channels, uint32_t(c.rate + c.channels));
    const int kbps = kbpsFor(c.rate, c.channels);
    const Bytes record = recordBytes(c.kind == Kind::kCbr   ? test::cbr(kbps)
                                     : c.kind == Kind::kVbr ? test::vbr(4)
                                                            : test::abr(kbps));
    const std::string path = dir.file(name + ".mp3");
    ASSERT_TRUE(render(path, record, pcm, c.channels, c.rate));
    if (const char* keep = std::getenv("MORBEX_KEEP_FILES")) {
      std::filesystem::copy_file(path, std::filesystem::path(keep) / (name + ".mp3"),
                                 std::filesystem::copy_options::overwrite_existing);
    }

    const test::Mp3Layout layout = test::layoutOf(test::readFile(path));
    EXPECT_EQ(layout.sampleRate, c.rate);
    EXPECT_EQ(layout.channels, c.channels);
    EXPECT_TRUE(layout.walkedToEnd);
    ASSERT_TRUE(layout.xing);
    EXPECT_EQ(layout.xingFrames, uint32_t(layout.frames - 1));  // the frames after it
    EXPECT_EQ(layout.xingBytes, layout.audioBytes);             // the audio, itself included

    const Decoded decoded = decodeWithSource(path);
    ASSERT_EQ(decoded.rate, c.rate);
    ASSERT_EQ(decoded.channels, c.channels);
    EXPECT_EQ(decoded.lengthFrames, frames);
    EXPECT_EQ(decoded.samples.size(), pcm.size());

    const double snr = test::snrDb(pcm, decoded.samples, c.channels, kSourceShift);
    EXPECT_GE(snr, boundFor(c));
    for (int lag = -3; lag <= 3; ++lag) {
      if (lag == kSourceShift) continue;
      EXPECT_LT(test::snrDb(pcm, decoded.samples, c.channels, lag), snr - 3.0) << "shift " << lag;
    }
    if (std::getenv("MORBEX_PRINT_SNR")) std::printf("%s: %.1f dB\n", name.c_str(), snr);
  }
}

TEST(RoundTrip, SixHostChannelsGiveTheFirstTwo) {
  // A 6-channel host block with no format question before it: the sink encodes channels 0
  // and 1, each with a tone of its own, and drops the others.
  MORBEX_REQUIRE_LAME();
  test::HostScope host;
  test::TempDir dir;
  const int rate = 48000, frames = 48000 + 1234;
  std::vector<std::vector<double>> planes(6, std::vector<double>(size_t(frames)));
  std::vector<double*> pointers;
  for (int c = 0; c < 6; ++c) {
    for (int i = 0; i < frames; ++i) {
      planes[size_t(c)][size_t(i)] = 0.3 * std::sin(2 * M_PI * (300.0 + 400.0 * c) * i / rate);
    }
    pointers.push_back(planes[size_t(c)].data());
  }
  const std::string path = dir.file("six.mp3");
  const Bytes record = recordBytes(test::cbr(192));
  std::unique_ptr<Mp3Sink, SinkDeleter> sink(
      Mp3Sink::create(test::realLame(), path.c_str(), record.data(), 32, 6, rate, false));
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->getChannelCount(), 2);
  for (int at = 0; at < frames; at += 4800) {
    sink->writeSamples(pointers.data(), std::min(4800, frames - at), 6, at, 1);
  }
  sink.reset();

  const Decoded decoded = decodeWithSource(path);
  ASSERT_EQ(decoded.channels, 2);
  ASSERT_EQ(decoded.lengthFrames, frames);
  std::vector<double> expected(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    expected[size_t(i) * 2] = planes[0][size_t(i)];
    expected[size_t(i) * 2 + 1] = planes[1][size_t(i)];
  }
  EXPECT_GE(test::snrDb(expected, decoded.samples, 2, kSourceShift), 20.0);
}

// The LAME tag's radio ReplayGain field (two bytes, 15 after the tag's "LAME").
int radioReplayGain(const Bytes& file, const test::Mp3Layout& layout) {
  const uint8_t* begin = file.data() + layout.id3Bytes;
  const uint8_t* end = begin + std::min<size_t>(layout.audioBytes, 400);
  const uint8_t* lame = std::search(begin, end, "LAME", "LAME" + 4);
  if (lame + 17 > end) return -1;
  return lame[15] << 8 | lame[16];
}

TEST(RoundTrip, ReplayGainIsAnalysedOnlyWhenAsked) {
  MORBEX_REQUIRE_LAME();
  test::HostScope host;
  test::TempDir dir;
  const std::vector<double> pcm = test::testSignal(44100 * 2, 44100, 2);
  Mp3EncodeChoice choice;
  choice.bitrateKbps = 128;
  for (bool gain : {false, true}) {
    choice.replayGain = gain;
    const std::string path = dir.file(gain ? "gain.mp3" : "plain.mp3");
    ASSERT_TRUE(render(path, recordBytes(makeMp3EncoderConfig(choice)), pcm, 2, 44100));
    const Bytes file = test::readFile(path);
    const int field = radioReplayGain(file, test::layoutOf(file));
    ASSERT_GE(field, 0);
    if (gain) {
      EXPECT_EQ(field >> 13, 1) << "the radio gain's name code";
    } else {
      EXPECT_EQ(field, 0);
    }
  }
}

}  // namespace
}  // namespace morbex
