// The buffered decoder and the host's decoder object: stream sync, frame accounting,
// silence for undecodable frames, resets and the queue operations.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "decode_support.h"
#include "frame_walk.h"
#include "lame_support.h"
#include "mpeg/mpeg_decoder_api.h"
#include "mpeg/mpeg_frame_decoder.h"
#include "tag_bytes.h"
#include "test_paths.h"

namespace morbex::test {
namespace {

int mainDataBegin(const std::vector<uint8_t>& stream, const FrameSpan& f) {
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
  const auto frames = walkFrames(stream);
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
  decoder.inputQueue().append(stream.data() + frames[start].offset,
                              stream.size() - frames[start].offset);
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
  // The header stays queued until its frame is decoded or given up.
  EXPECT_EQ(decoder.inputQueue().available(), 5u);
  EXPECT_FALSE(decoder.isSynchronised());
}

// Steps with the owner's word on how the input ends, until no more progress.
std::vector<double> stepToEndWith(MpegDecoder& decoder, MpegDecoder::InputEnd end) {
  decoder.setInputEnd(end);
  return stepToEnd(decoder);
}

TEST(MpegDecoder, AFrameBehindAFrameIsDecodedWhateverFollowsOneAfterDamageOnlyWhenConfirmed) {
  const auto stream = lameStream(44100, 2);
  const auto frames = walkFrames(stream);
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
  const std::vector<uint8_t> junk = {0x12, 0x34, 0x56, 0x78, 0x9A};
  const std::vector<uint8_t> thirdFrame(stream.begin() + long(twoFrames),
                                        stream.begin() + long(frames[3].offset));
  // What follows a frame: only a header of the stream, a tag or the end confirm it.
  const struct {
    const char* name;
    std::vector<uint8_t> successor;
    bool confirms;
  } kSuccessors[] = {
      {"mono header", {0xFF, 0xFB, 0x90, 0xC4}, false},
      {"junk", junk, false},
      {"header that does not parse", {0xFF, 0xFB, 0xF0, 0x64}, false},
      {"ID3v1 tag", {'T', 'A', 'G', 'T', 'i', 't'}, true},
      {"ID3v2 tag", id3Header(3, 128), true},
      {"APE tag", apeHeader(32, 0, 0x80000000u), true},
      {"the end of the data", {}, true},
  };
  for (const auto& successor : kSuccessors) {
    SCOPED_TRACE(successor.name);
    // Right behind the information frame the second frame is decoded whatever follows it.
    std::vector<uint8_t> behind(stream.begin(), stream.begin() + long(twoFrames));
    behind.insert(behind.end(), successor.successor.begin(), successor.successor.end());
    for (auto end : {MpegDecoder::InputEnd::kUnknown, MpegDecoder::InputEnd::kReached}) {
      MpegDecoder decoder;
      decoder.inputQueue().append(behind.data(), behind.size());
      EXPECT_EQ(stepToEndWith(decoder, end).size(), 2u * 2304);
    }
    // Behind damage it is a frame only when its successor confirms it.
    std::vector<uint8_t> afterJunk(stream.begin(), stream.begin() + long(twoFrames));
    afterJunk.insert(afterJunk.end(), junk.begin(), junk.end());
    afterJunk.insert(afterJunk.end(), thirdFrame.begin(), thirdFrame.end());
    afterJunk.insert(afterJunk.end(), successor.successor.begin(), successor.successor.end());
    MpegDecoder decoder;
    decoder.inputQueue().append(afterJunk.data(), afterJunk.size());
    EXPECT_EQ(stepToEndWith(decoder, MpegDecoder::InputEnd::kReached).size(),
              (successor.confirms ? 3u : 2u) * 2304);
    // Where the input stops short of the file right behind that frame, the file's bytes there
    // decide alike: the end of the input is not the end of the data.
    MpegDecoder limited;
    limited.inputQueue().append(afterJunk.data(), afterJunk.size() - successor.successor.size());
    limited.setFollowingBytes(successor.successor.data(), successor.successor.size());
    EXPECT_EQ(stepToEndWith(limited, MpegDecoder::InputEnd::kReached).size(),
              (successor.confirms ? 3u : 2u) * 2304);
  }
}

TEST(MpegDecoder, WhatFollowsAFrameAfterDamageIsWaitedForUnlessTheInputHasEnded) {
  const auto stream = lameStream(44100, 2);
  const auto frames = walkFrames(stream);
  ASSERT_GT(frames.size(), 4u);
  // Two frames, junk, then a frame whose successor is not queued yet.
  std::vector<uint8_t> bytes(stream.begin(), stream.begin() + long(frames[2].offset));
  bytes.insert(bytes.end(), {0x12, 0x34, 0x56});
  bytes.insert(bytes.end(), stream.begin() + long(frames[2].offset),
               stream.begin() + long(frames[3].offset));
  MpegDecoder waiting;
  waiting.inputQueue().append(bytes.data(), bytes.size());
  EXPECT_EQ(stepToEndWith(waiting, MpegDecoder::InputEnd::kMoreComing).size(), 2u * 2304);
  EXPECT_NE(waiting.header().frameBodySize, 0);
  // Its successor arrives: a frame of the stream.
  waiting.inputQueue().append(stream.data() + frames[3].offset, 4);
  EXPECT_EQ(stepToEndWith(waiting, MpegDecoder::InputEnd::kMoreComing).size(), 2304u);
  // The same bytes at the end of the data, and with an owner that does not say: taken.
  for (auto end : {MpegDecoder::InputEnd::kReached, MpegDecoder::InputEnd::kUnknown}) {
    MpegDecoder decoder;
    decoder.inputQueue().append(bytes.data(), bytes.size());
    EXPECT_EQ(stepToEndWith(decoder, end).size(), 3u * 2304);
  }
  // A frame cut short by the end of the data is none; an owner that does not say keeps
  // waiting for its bytes.
  std::vector<uint8_t> cut(stream.begin(), stream.begin() + long(frames[2].offset + 200));
  MpegDecoder ended;
  ended.inputQueue().append(cut.data(), cut.size());
  EXPECT_EQ(stepToEndWith(ended, MpegDecoder::InputEnd::kReached).size(), 2u * 2304);
  EXPECT_EQ(ended.header().frameBodySize, 0);
  EXPECT_LT(ended.inputQueue().available(), 5u);
  MpegDecoder open;
  open.inputQueue().append(cut.data(), cut.size());
  EXPECT_EQ(stepToEndWith(open, MpegDecoder::InputEnd::kUnknown).size(), 2u * 2304);
  EXPECT_NE(open.header().frameBodySize, 0);
}

// The first frame of a stream needs a header of its stream right behind it, as the frame
// scanner's first frame does; only the host's decoder object, which is never told where its
// input ends, takes a lone frame as it stands.
TEST(MpegDecoder, TheFirstFrameNeedsAHeaderBehindIt) {
  const auto stream = lameStream(44100, 2);
  const auto frames = walkFrames(stream);
  ASSERT_GT(frames.size(), 4u);
  const std::vector<uint8_t> lone(stream.begin() + long(frames[2].offset),
                                  stream.begin() + long(frames[3].offset));
  const std::vector<uint8_t> id3v1 = {'T', 'A', 'G', 'x', 'y', 'z'};
  std::vector<uint8_t> beforeTag = lone;
  beforeTag.insert(beforeTag.end(), id3v1.begin(), id3v1.end());
  for (const std::vector<uint8_t>& bytes : {lone, beforeTag}) {
    MpegDecoder decoder;
    decoder.inputQueue().append(bytes.data(), bytes.size());
    EXPECT_TRUE(stepToEndWith(decoder, MpegDecoder::InputEnd::kReached).empty());
    EXPECT_FALSE(decoder.isSynchronised());
  }
  MpegDecoder open;
  open.inputQueue().append(lone.data(), lone.size());
  EXPECT_EQ(stepToEndWith(open, MpegDecoder::InputEnd::kUnknown).size(), 2304u);
  EXPECT_TRUE(open.isSynchronised());
  // Where the input stops short of the file, the header behind it in the file counts.
  for (const bool header : {true, false}) {
    MpegDecoder limited;
    limited.inputQueue().append(lone.data(), lone.size());
    const std::vector<uint8_t> following =
        header ? std::vector<uint8_t>(stream.begin() + long(frames[3].offset),
                                      stream.begin() + long(frames[3].offset) + 4)
               : id3v1;
    limited.setFollowingBytes(following.data(), following.size());
    EXPECT_EQ(stepToEndWith(limited, MpegDecoder::InputEnd::kReached).size(), header ? 2304u : 0u);
  }

  // A lone header of another stream in the bytes before a stream does not shut it out.
  std::vector<uint8_t> junkFirst = {0xFF, 0xF3, 0xA8, 0xC4};  // MPEG-2 mono, 432 bytes
  junkFirst.resize(600, 0x11);
  junkFirst.insert(junkFirst.end(), stream.begin(), stream.end());
  MpegDecoder decoder;
  decoder.inputQueue().append(junkFirst.data(), junkFirst.size());
  EXPECT_EQ(stepToEndWith(decoder, MpegDecoder::InputEnd::kReached).size(), frames.size() * 2304);
  EXPECT_EQ(decoder.header().sampleRate(), 44100);
}

// Tags between frames (files joined with their tags, a tag appended to the audio) are stepped
// over by their size: frames that a tag holds, as a picture or private data may, are never
// played, and the stream goes on behind the tag.
TEST(MpegDecoder, TagsInsideTheStreamAreSteppedOverWhateverTheyHold) {
  const auto stream = lameStream(44100, 2);
  const auto frames = walkFrames(stream);
  ASSERT_GT(frames.size(), 20u);
  // Ten real frames of the same stream, as a tag's payload.
  const std::vector<uint8_t> frameBytes(stream.begin() + long(frames[5].offset),
                                        stream.begin() + long(frames[15].offset));
  std::vector<uint8_t> id3v1 = id3v1Block("", "", "", "", {}, 0);
  std::memcpy(id3v1.data() + 40, frameBytes.data(), 80);  // a header inside the tag
  std::vector<uint8_t> largeTag = id3v2TagHolding(std::vector<uint8_t>(300000, 0xFF));
  const struct {
    const char* name;
    std::vector<uint8_t> tag;
  } kTags[] = {
      {"ID3v2 with frames inside", id3v2TagHolding(frameBytes)},
      {"APE with frames inside", apeTagHolding(frameBytes)},
      {"ID3v1 with a header inside", id3v1},
      {"ID3v2 longer than the skip limit", largeTag},
  };
  const size_t split = frames[10].offset;
  for (const auto& tag : kTags) {
    SCOPED_TRACE(tag.name);
    for (bool atTheEnd : {false, true}) {
      std::vector<uint8_t> bytes(stream.begin(),
                                 stream.begin() + long(atTheEnd ? stream.size() : split));
      bytes.insert(bytes.end(), tag.tag.begin(), tag.tag.end());
      if (!atTheEnd) bytes.insert(bytes.end(), stream.begin() + long(split), stream.end());
      for (size_t chunk : {size_t(4096), size_t(777)}) {
        MpegDecoder decoder;
        std::vector<double> out;
        int failures = 0;
        for (size_t fed = 0; fed < bytes.size();) {
          const size_t n = std::min(chunk, bytes.size() - fed);
          decoder.inputQueue().append(bytes.data() + fed, n);
          fed += n;
          decoder.setInputEnd(fed < bytes.size() ? MpegDecoder::InputEnd::kMoreComing
                                                 : MpegDecoder::InputEnd::kReached);
          const auto more = stepToEnd(decoder, &failures);
          out.insert(out.end(), more.begin(), more.end());
        }
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(out.size(), frames.size() * 2304) << "chunk " << chunk;
      }
    }
  }
}

// Sets the 12-bit part2_3_length of granule 0, channel 0 of an MPEG-1 stereo frame without CRC.
void setPart23Length(std::vector<uint8_t>& stream, const FrameSpan& f, uint32_t bits) {
  // main_data_begin (9), private bits (3) and scfsi (8) come first.
  uint8_t* side = stream.data() + f.offset + 4;
  uint32_t word = readBigEndian32(side + 2);  // bits 16..47 of the side information
  const int shift = 32 - 4 - 12;              // the field starts at bit 20
  word = (word & ~(0xFFFu << shift)) | ((bits & 0xFFF) << shift);
  side[2] = uint8_t(word >> 24);
  side[3] = uint8_t(word >> 16);
  side[4] = uint8_t(word >> 8);
  side[5] = uint8_t(word);
}

// A frame whose main data cannot be decoded keeps its place in the stream as a frame of
// silence, instead of being searched for headers that are not there, and costs the stream no
// more than that frame.
TEST(MpegDecoder, AFrameWithDamagedMainDataYieldsSilenceInItsPlace) {
  auto stream = lameStream(44100, 2, 1.0, STEREO);
  const auto frames = walkFrames(stream);
  ASSERT_GT(frames.size(), 30u);
  MpegDecoder clean;
  clean.inputQueue().append(stream.data(), stream.size());
  const auto expected = stepToEnd(clean);
  ASSERT_EQ(expected.size(), frames.size() * 2304);

  // Huffman data longer than the granule says: the frame is rejected by the layer III decoder.
  const size_t damaged = 20;
  setPart23Length(stream, frames[damaged], 90);
  {
    MpegFrameDecoder state;
    std::vector<double> out(2304);
    int written = 0;
    int result = 0;
    for (size_t f = 0; f <= damaged; ++f) {
      MpegFrameHeader h;
      ASSERT_TRUE(h.parse(readHeaderWord(stream.data() + frames[f].offset)));
      result = state.decodeFrame(readHeaderWord(stream.data() + frames[f].offset), h,
                                 stream.data() + frames[f].offset + 4, h.frameBodySize, out.data(),
                                 1152, &written);
    }
    ASSERT_EQ(result, -1) << "the damage does not make the frame undecodable";
  }
  MpegDecoder decoder;
  decoder.inputQueue().append(stream.data(), stream.size());
  const auto out = stepToEnd(decoder);
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_TRUE(allZero(out.data() + damaged * 2304, 2304));
  // The frames before it are untouched. Its bytes still enter the bit reservoir, so the frames
  // after it find their main data where it is; the one right behind it starts from silence,
  // and from the second one on the stream decodes as if it were intact.
  for (size_t i = 0; i < damaged * 2304; ++i) ASSERT_EQ(out[i], expected[i]) << i;
  EXPECT_FALSE(allZero(out.data() + (damaged + 1) * 2304, 2304));
  for (size_t i = (damaged + 2) * 2304; i < out.size(); ++i) ASSERT_EQ(out[i], expected[i]) << i;
}

// An owner that seeks through a frame index restarts at a frame: it is decoded whatever follows
// it, as it was in the stream. A plain partial reset judges it by its successor.
TEST(MpegDecoder, ARestartAtAFrameTakesItWithoutTheLookAhead) {
  const auto stream = lameStream(44100, 2);
  const auto frames = walkFrames(stream);
  ASSERT_GT(frames.size(), 10u);
  std::vector<uint8_t> bytes(stream.begin() + long(frames[5].offset),
                             stream.begin() + long(frames[6].offset));
  bytes.insert(bytes.end(), {0x12, 0x34, 0x56, 0x78, 0x9A});
  MpegDecoder decoder;
  decoder.inputQueue().append(stream.data(), frames[4].offset);
  ASSERT_EQ(stepToEnd(decoder).size(), 4u * 2304);

  decoder.reset(false);
  decoder.inputQueue().append(bytes.data(), bytes.size());
  EXPECT_TRUE(stepToEndWith(decoder, MpegDecoder::InputEnd::kReached).empty());

  decoder.restartAtFrame();
  decoder.inputQueue().append(bytes.data(), bytes.size());
  EXPECT_EQ(stepToEndWith(decoder, MpegDecoder::InputEnd::kReached).size(), 2304u);
}

// After a restart, the frames read only for the bit reservoir give a frame of silence each and
// leave the filter bank alone; the first frame decoded in full finds its main data, and from
// the frame after it (MPEG-1: one frame of synthesis history and overlap) the samples are those
// of a decode from the start, bit for bit.
TEST(MpegDecoder, FramesReadOnlyForTheReservoirLeadIntoTheLinearDecode) {
  const auto stream = lameStream(44100, 2, 2.0);
  const auto frames = walkFrames(stream);
  ASSERT_GT(frames.size(), 40u);
  MpegDecoder linear;
  linear.inputQueue().append(stream.data(), stream.size());
  const std::vector<double> expected = stepToEnd(linear);
  constexpr size_t kValues = 2304;
  // A frame whose main data begins in the two before it: without them it has no reservoir.
  size_t decodeFrom = 20;
  while (decodeFrom + 10 < frames.size() && mainDataBegin(stream, frames[decodeFrom]) == 0)
    ++decodeFrom;
  ASSERT_GT(mainDataBegin(stream, frames[decodeFrom]), 0);
  for (int reservoirOnly : {0, 2}) {
    SCOPED_TRACE(reservoirOnly);
    MpegDecoder decoder;
    const size_t start = decodeFrom - size_t(reservoirOnly);
    decoder.restartAtFrame(reservoirOnly);
    decoder.inputQueue().append(stream.data() + frames[start].offset,
                                stream.size() - frames[start].offset);
    const std::vector<double> out = stepToEnd(decoder);
    ASSERT_EQ(out.size(), expected.size() - start * kValues);
    EXPECT_TRUE(allZero(out.data(), size_t(reservoirOnly) * kValues));
    // Without the reservoir the first decoded frame is silence too, and so the next one starts
    // from silence; with it the next one is the linear decode's.
    const size_t first = size_t(reservoirOnly);
    EXPECT_EQ(allZero(out.data() + first * kValues, kValues), reservoirOnly == 0);
    const size_t from = (reservoirOnly == 0 ? first + 2 : first + 1) * kValues;
    for (size_t i = from; i < out.size(); ++i)
      ASSERT_EQ(out[i], expected[start * kValues + i]) << i;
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
  EXPECT_EQ(out.size(), walkFrames(other).size() * 2304);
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

TEST(MpegDecoder, LayerOneStreamDecodesFrameByFrame) {
  MORBEX_REQUIRE_VECTORS();
  const auto stream = readFileBytes(vectorsDir() / "l1-fl1.bit");
  ASSERT_FALSE(stream.empty());
  MpegDecoder decoder;
  decoder.inputQueue().append(stream.data(), stream.size());
  const std::vector<double> out = stepToEnd(decoder);
  EXPECT_TRUE(decoder.isSynchronised());
  EXPECT_EQ(decoder.header().layer, 1);
  EXPECT_EQ(out.size(), size_t(walkFrames(stream).size()) * 384 * 2);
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
    for (const FrameSpan& f : walkFrames(ms)) {
      if (f.header.mode == 1 && (f.header.modeExtension & 2)) ++midSideFrames;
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
  EXPECT_EQ(out.size(), walkFrames(stream).size() * 1152);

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
