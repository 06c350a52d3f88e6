// The buffered decoder and the host's decoder object: stream sync, frame accounting,
// silence for undecodable frames, resets and the queue operations.

#include <gtest/gtest.h>

#include <memory>

#include "decode_support.h"
#include "lame_support.h"
#include "mpeg/mpeg_decoder_api.h"
#include "test_paths.h"

namespace morbex::test {
namespace {

struct Frame {
  size_t offset;
  size_t length;
};

std::vector<Frame> splitFrames(const std::vector<uint8_t>& stream) {
  std::vector<Frame> frames;
  size_t pos = 0;
  MpegFrameHeader h;
  while (pos + 4 <= stream.size() && h.parse(readHeaderWord(stream.data() + pos)) &&
         pos + size_t(h.frameLength()) <= stream.size()) {
    frames.push_back({pos, size_t(h.frameLength())});
    pos += size_t(h.frameLength());
  }
  return frames;
}

int mainDataBegin(const std::vector<uint8_t>& stream, const Frame& f) {
  return (stream[f.offset + 4] << 1) | (stream[f.offset + 5] >> 7);  // MPEG-1, no CRC
}

std::vector<uint8_t> lameStream(int rate, int channels, double seconds = 1.0,
                                MPEG_mode mode = JOINT_STEREO, int kbps = 128) {
  LameSettings s;
  s.sampleRate = rate;
  s.channels = channels;
  s.mode = mode;
  s.kbps = kbps;
  return encodeWithLame(makeTestSignal(rate, channels, seconds), s);
}

// Steps until the decoder makes no more progress; returns the values it produced.
std::vector<double> stepToEnd(MpegDecoder& decoder, int* failures = nullptr) {
  std::vector<double> out;
  for (int guard = 0; guard < 1000000; ++guard) {
    const size_t in = decoder.inputQueue().available();
    const int pending = decoder.header().frameBodySize;
    const int result = decoder.decodeStep();
    if (result < 0 && failures) ++*failures;
    ByteQueue& q = decoder.outputQueue();
    const size_t produced = q.available() / sizeof(double);
    if (produced) {
      const double* p = reinterpret_cast<const double*>(q.readPointer());
      out.insert(out.end(), p, p + produced);
      q.consume(produced * sizeof(double));
    }
    if (result < 0 || (produced == 0 && in == decoder.inputQueue().available() &&
                       pending == decoder.header().frameBodySize)) {
      break;
    }
  }
  return out;
}

bool allZero(const double* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0.0) return false;
  }
  return true;
}

TEST(MpegDecoder, EveryFrameGivesAFullFrameOfValuesSilenceWhenTheReservoirIsShort) {
  const auto stream = lameStream(44100, 2);
  const auto frames = splitFrames(stream);
  ASSERT_GT(frames.size(), 20u);
  {
    MpegDecoder decoder;
    decoder.inputQueue().append(stream.data(), stream.size());
    const auto out = stepToEnd(decoder);
    EXPECT_EQ(out.size(), frames.size() * 1152 * 2);
    EXPECT_TRUE(decoder.isSynchronised());
  }
  // Entering mid-stream at a frame that reaches back into the reservoir.
  size_t start = 10;
  while (start < frames.size() && mainDataBegin(stream, frames[start]) == 0) ++start;
  ASSERT_LT(start + 5, frames.size());
  MpegDecoder decoder;
  decoder.inputQueue().append(stream.data() + frames[start].offset, stream.size() - frames[start].offset);
  const auto out = stepToEnd(decoder);
  ASSERT_EQ(out.size(), (frames.size() - start) * 2304);
  EXPECT_TRUE(allZero(out.data(), 2304));
  EXPECT_FALSE(allZero(out.data() + 2 * 2304, 2304));
}

TEST(MpegDecoder, FourBytesNeverYieldAHeaderFiveDo) {
  MpegDecoder decoder;
  const uint8_t header[5] = {0xFF, 0xFB, 0x90, 0x64, 0x00};
  decoder.inputQueue().append(header, 4);
  EXPECT_EQ(decoder.decodeStep(), 0);
  EXPECT_EQ(decoder.header().frameBodySize, 0);
  EXPECT_EQ(decoder.inputQueue().available(), 4u);
  decoder.inputQueue().append(header + 4, 1);
  EXPECT_EQ(decoder.decodeStep(), 0);
  EXPECT_EQ(decoder.header().frameBodySize, 413);
  EXPECT_EQ(decoder.referenceHeader(), 0xFFFB9064u);
  EXPECT_EQ(decoder.inputQueue().available(), 1u);
  EXPECT_FALSE(decoder.isSynchronised());
}

TEST(MpegDecoder, LastFrameWithoutSuccessorIsDecodedAForeignSuccessorDropsItATagEndsTheStream) {
  const auto stream = lameStream(44100, 2);
  const auto frames = splitFrames(stream);
  ASSERT_GT(frames.size(), 3u);
  const size_t twoFrames = frames[2].offset;  // information frame + first audio frame
  {
    MpegDecoder decoder;
    decoder.inputQueue().append(stream.data(), twoFrames);
    const auto out = stepToEnd(decoder);
    ASSERT_EQ(out.size(), 2u * 2304);
    EXPECT_FALSE(allZero(out.data() + 2304, 2304));
    EXPECT_TRUE(decoder.isSynchronised());
  }
  // What follows the second frame decides whether it is audio: a foreign header or junk
  // drops it, a tag (two files joined) ends the stream like the end of the data.
  const struct {
    const char* name;
    std::vector<uint8_t> successor;
    size_t frames;
  } kSuccessors[] = {
      {"mono header", {0xFF, 0xFB, 0x90, 0xC4}, 1},
      {"junk", {0x12, 0x34, 0x56, 0x78, 0x9A}, 1},
      {"ID3v1 tag", {'T', 'A', 'G', 'T', 'i', 't'}, 2},
      {"ID3v2 tag", {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0}, 2},
      {"APE tag", {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'}, 2},
  };
  for (const auto& successor : kSuccessors) {
    SCOPED_TRACE(successor.name);
    std::vector<uint8_t> bytes(stream.begin(), stream.begin() + long(twoFrames));
    bytes.insert(bytes.end(), successor.successor.begin(), successor.successor.end());
    MpegDecoder decoder;
    decoder.inputQueue().append(bytes.data(), bytes.size());
    const auto out = stepToEnd(decoder);
    EXPECT_EQ(out.size(), successor.frames * 2304u);
  }
}

TEST(MpegDecoder, PartialResetKeepsTheStreamIdentityFullResetForgetsIt) {
  const auto first = lameStream(44100, 2, 0.5);
  const auto other = lameStream(48000, 2, 0.5);
  MpegDecoder decoder;
  decoder.inputQueue().append(first.data(), first.size());
  EXPECT_FALSE(stepToEnd(decoder).empty());
  EXPECT_EQ(decoder.header().sampleRate(), 44100);

  decoder.reset(false);
  EXPECT_EQ(decoder.inputQueue().available(), 0u);
  EXPECT_EQ(decoder.outputQueue().available(), 0u);
  EXPECT_EQ(decoder.skippedBytes(), 0);
  decoder.inputQueue().append(other.data(), other.size());
  EXPECT_TRUE(stepToEnd(decoder).empty());
  EXPECT_FALSE(decoder.isSynchronised());
  EXPECT_GT(decoder.skippedBytes(), 0);

  decoder.reset(true);
  EXPECT_EQ(decoder.referenceHeader(), 0u);
  decoder.inputQueue().append(other.data(), other.size());
  const auto out = stepToEnd(decoder);
  EXPECT_EQ(out.size(), splitFrames(other).size() * 2304);
  EXPECT_EQ(decoder.header().sampleRate(), 48000);
}

TEST(MpegDecoder, SkippingMoreThanTheLimitFailsEveryStepUntilReset) {
  MpegDecoder decoder;
  std::vector<uint8_t> junk(300000, 0x55);
  decoder.inputQueue().append(junk.data(), junk.size());
  int failures = 0;
  stepToEnd(decoder, &failures);
  EXPECT_EQ(failures, 1);
  EXPECT_GT(decoder.skippedBytes(), MpegDecoder::kSkipLimit);
  EXPECT_EQ(decoder.decodeStep(), -1);
  EXPECT_EQ(decoder.decodeStep(), -1);
  decoder.reset(false);
  EXPECT_EQ(decoder.decodeStep(), 0);
}

TEST(MpegDecoder, StreamAfterJunkIsFound) {
  MORBEX_REQUIRE_VECTORS();
  // 215 junk bytes precede the first frame of this stream.
  const auto stream = readFileBytes(vectorsDir() / "l3-sin1k0db.bit");
  MpegDecoder decoder;
  decoder.inputQueue().append(stream.data(), 2000);
  EXPECT_EQ(stepToEnd(decoder).size(), 4u * 2304);  // the frames complete in 2000 bytes
  EXPECT_EQ(decoder.header().sampleRate(), 44100);
  EXPECT_EQ(decoder.header().channels, 2);
  EXPECT_GE(decoder.skippedBytes(), 215);
}

TEST(MpegDecoder, LayerOneStreamNeverSynchronises) {
  MORBEX_REQUIRE_VECTORS();
  const auto stream = readFileBytes(vectorsDir() / "robustness" / "l1-fl1.bit");
  ASSERT_FALSE(stream.empty());
  MpegDecoder decoder;
  decoder.inputQueue().append(stream.data(), stream.size());
  EXPECT_TRUE(stepToEnd(decoder).empty());
  EXPECT_FALSE(decoder.isSynchronised());
}

TEST(MpegDecoder, FullScaleSineIsNotClipped) {
  MORBEX_REQUIRE_VECTORS();
  const auto decoded = decodeWithMpegDecoder(readFileBytes(vectorsDir() / "l3-sin1k0db.bit"));
  double peak = 0.0;
  for (double v : decoded.samples) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 1.0);
  EXPECT_LT(peak, 1.2);
}

TEST(MpegDecoder, MidSideCodedIdenticalChannelsDecodeIdenticallyAtTheirLevel) {
  for (int rate : {44100, 22050, 11025}) {
    SCOPED_TRACE(rate);
    const auto pcm = makeTestSignal(rate, 2, 1.0, true);
    LameSettings joint;
    joint.sampleRate = rate;
    joint.kbps = rate == 44100 ? 128 : 64;
    joint.mode = JOINT_STEREO;
    LameSettings plain = joint;
    plain.mode = STEREO;
    const auto ms = encodeWithLame(pcm, joint);
    const auto lr = encodeWithLame(pcm, plain);
    int midSideFrames = 0;
    for (const Frame& f : splitFrames(ms)) {
      MpegFrameHeader h;
      h.parse(readHeaderWord(ms.data() + f.offset));
      if (h.mode == 1 && (h.modeExtension & 2)) ++midSideFrames;
    }
    ASSERT_GT(midSideFrames, 10);
    const auto a = decodeWithMpegDecoder(ms);
    const auto b = decodeWithMpegDecoder(lr);
    ASSERT_EQ(a.samples.size(), b.samples.size());
    double maxSideDiff = 0.0, energyA = 0.0, energyB = 0.0;
    for (size_t i = 0; i + 1 < a.samples.size(); i += 2) {
      maxSideDiff = std::max(maxSideDiff, std::abs(a.samples[i] - a.samples[i + 1]));
      energyA += a.samples[i] * a.samples[i];
      energyB += b.samples[i] * b.samples[i];
    }
    EXPECT_LT(maxSideDiff * 32768.0, 0.01);
    EXPECT_NEAR(std::sqrt(energyA / energyB), 1.0, 0.05);
  }
}

TEST(MpegDecoderApi, QueueOperationsAndStreamFacts) {
  std::unique_ptr<MpegDecoderApi> api(createMpegDecoderApi());
  ASSERT_TRUE(api);
  int count = -1;
  EXPECT_EQ(api->getOutput(&count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(api->isSynchronised());

  EXPECT_TRUE(api->wantsInput());
  EXPECT_NE(api->addInput(nullptr, 4095), nullptr);
  EXPECT_TRUE(api->wantsInput());
  const uint8_t one = 0;
  EXPECT_NE(api->addInput(&one, 1), nullptr);
  EXPECT_FALSE(api->wantsInput());  // 4096 unread bytes
  api->reset(true);
  EXPECT_TRUE(api->wantsInput());

  const auto stream = lameStream(32000, 1, 0.5, MONO, 64);
  size_t fed = 0;
  std::vector<double> out;
  for (int guard = 0; guard < 100000; ++guard) {
    while (api->wantsInput() && fed < stream.size()) {
      const int n = int(std::min<size_t>(1000, stream.size() - fed));
      uint8_t* at = static_cast<uint8_t*>(api->addInput(stream.data() + fed, n));
      ASSERT_NE(at, nullptr);
      EXPECT_EQ(std::memcmp(at, stream.data() + fed, size_t(n)), 0);
      fed += size_t(n);
    }
    ASSERT_EQ(api->decode(), 0);
    double* values = api->getOutput(&count);
    if (count > 0) {
      const int now = (count + 1) / 2;  // half now, the rest with the next round
      out.insert(out.end(), values, values + now);
      api->consumeOutput(now);
    }
    if (fed >= stream.size() && count == 0 && !api->wantsInput()) break;
    if (fed >= stream.size() && count == 0) {
      // Drain the input: a few more steps without new bytes.
      bool progress = false;
      for (int i = 0; i < 4; ++i) {
        api->decode();
        if (api->getOutput(&count)) progress = true;
      }
      if (!progress) break;
    }
  }
  EXPECT_TRUE(api->isSynchronised());
  EXPECT_EQ(api->sampleRate(), 32000);
  EXPECT_EQ(api->channelCount(), 1);
  EXPECT_EQ(out.size(), splitFrames(stream).size() * 1152);

  // Over-consumption takes everything and leaves an empty queue.
  api->reset(false);
  api->addInput(stream.data(), int(stream.size()));
  for (int i = 0; i < 5; ++i) api->decode();
  ASSERT_NE(api->getOutput(&count), nullptr);
  ASSERT_GT(count, 0);
  api->consumeOutput(count + 1000);
  EXPECT_EQ(api->getOutput(&count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(api->isSynchronised());  // the partial reset kept the stream
}

}  // namespace
}  // namespace morbex::test
