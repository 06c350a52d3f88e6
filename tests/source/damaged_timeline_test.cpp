// One timeline for damaged files: whatever was done to a file (bytes inserted, zeroed, cut out
// or overwritten, the file cut short, tags appended, files joined), the length it reports is
// what a linear read delivers, every block read anywhere in a fresh source equals that linear
// read, and a gap costs no more than the frames it damaged.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fileio/frame_index.h"
#include "frame_walk.h"
#include "mp3_fixtures.h"
#include "mpeg/mpeg_frame_header.h"
#include "source/mp3_file_info.h"
#include "source/mp3_source.h"
#include "source_test_util.h"
#include "tag_bytes.h"

namespace morbex {
namespace {

using Bytes = std::vector<uint8_t>;
using test::FrameSpan;
using test::openSource;
using test::readAll;
using test::readBlock;

struct Encode {
  const char* name;
  const char* tool;
  const char* args;
  int rate;
  int channels;
};

// Small encodes of the stream kinds whose damage behaves differently: a bit reservoir that
// reaches across the damage or none, constant or variable frame sizes, 1152 or 576 samples a
// frame, layer II, frames so short that a seek reaches back across the damage.
const Encode kEncodes[] = {
    {"dmg_cbr.mp3", "lame", "-b 128", 44100, 2},
    {"dmg_vbr.mp3", "lame", "-V 4", 44100, 2},
    {"dmg_nores.mp3", "lame", "--nores -b 112", 44100, 2},
    {"dmg_layer2.mp2", "twolame", "-b 160", 48000, 2},
    {"dmg_mpeg2.mp3", "lame", "-b 48 -m m", 22050, 1},
    // Frames of 26 bytes: the seek reaches back over many of them for the bit reservoir.
    {"dmg_mpeg2_8k.mp3", "lame", "--resample 22.05 -b 8", 22050, 2},
};
constexpr int kSeconds = 2;

// A damage to the clean bytes [from, to) (from == to: an insertion at from) after which the
// clean bytes from `to` on stand `shift` bytes further on (negative: bytes cut out).
struct Damage {
  size_t from;
  size_t to;
  int64_t shift;
};

// The frames a damage may cost: those whose bytes it met (for an insertion, the frame it
// splits), those whose headers a met frame whose header still parses covers with its declared
// length, since a frame is read whole whatever follows it, and the first frame when the one
// behind it is lost, since only that one confirms it.
int framesDamaged(const std::vector<FrameSpan>& frames, const Bytes& variant, const Damage& d) {
  auto meets = [&](const FrameSpan& f) {
    const size_t end = f.offset + f.length;
    return d.from == d.to ? (f.offset < d.from && d.from < end) : (f.offset < d.to && d.from < end);
  };
  // Where a clean offset stands in the variant; -1 when it was cut out.
  auto place = [&](size_t offset) -> int64_t {
    if (offset < d.from) return static_cast<int64_t>(offset);
    if (offset >= d.to || d.shift >= 0) {
      return static_cast<int64_t>(offset) + (offset >= d.to ? d.shift : 0);
    }
    return -1;
  };
  std::vector<bool> lost(frames.size(), false);
  for (size_t k = 0; k < frames.size(); ++k) {
    if (!meets(frames[k])) continue;
    lost[k] = true;
    const int64_t at = place(frames[k].offset);
    MpegFrameHeader header;
    if (at < 0 || size_t(at) + 4 > variant.size() ||
        !header.parse(readHeaderWord(variant.data() + at))) {
      continue;
    }
    const int64_t end = at + header.frameLength();
    for (size_t j = k + 1; j < frames.size(); ++j) {
      const int64_t other = place(frames[j].offset);
      if (other >= end) break;
      if (other > at) lost[j] = true;
    }
  }
  // The first frame counts only with a header of its stream right behind it.
  if (!lost.empty()) {
    const int64_t first = place(frames[0].offset);
    MpegFrameHeader header;
    MpegFrameHeader next;
    bool confirmed = first >= 0 && size_t(first) + 4 <= variant.size() &&
                     header.parse(readHeaderWord(variant.data() + first));
    if (confirmed) {
      const size_t behind = size_t(first) + size_t(header.frameLength());
      confirmed = behind + 4 <= variant.size() &&
                  mpegHeadersCompatible(readHeaderWord(variant.data() + first),
                                        readHeaderWord(variant.data() + behind)) &&
                  next.parse(readHeaderWord(variant.data() + behind));
    }
    if (!confirmed) lost[0] = true;
  }
  return static_cast<int>(std::count(lost.begin(), lost.end(), true));
}

Bytes randomBytes(std::mt19937& random, size_t count) {
  Bytes bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

struct Variant {
  std::string what;
  Bytes bytes;
  enum Expect {
    kDamage,     // frames lost: at most those the damage met or made a damaged frame cover
    kCut,        // exactly the frames still whole; the end is real audio
    kSameAudio,  // exactly the clean file's frames and samples
    kFramesOf,   // exactly `frames` frames
  } expect = kDamage;
  int damaged = 0;
  int frames = 0;
};

// What every file must keep, damaged or not, with the clean file's linear read for the cases
// that must play it unchanged.
void checkTimeline(const std::string& path, const Variant& variant, int cleanFrames,
                   const std::vector<double>& cleanLinear, std::mt19937& random) {
  SCOPED_TRACE(variant.what);
  test::writeBytes(path, variant.bytes);
  auto source = openSource(path);
  if (!source->isOnline()) {
    // Only damage that leaves no two frames of the stream keeps a file from opening.
    EXPECT_EQ(variant.expect, Variant::kDamage);
    EXPECT_GE(variant.damaged, cleanFrames - 1);
    return;
  }
  const Mp3FileInfo* info = source->info();
  const int c = source->channelCount();
  const double r = source->sampleRate();
  const int perFrame = info->firstHeader.samplesPerFrame();
  ASSERT_GT(perFrame, 0);
  const int64_t raw = info->lengthSamples;
  const int frames = static_cast<int>(raw / perFrame);
  const int64_t delay = info->encoderDelay();
  const int64_t padding = info->encoderPadding();

  // The length is what the linear read delivers: with correction every decoded sample after
  // the delay, of which the padding lies beyond the length; without, exactly the frames.
  const std::vector<double> linear = readAll(*source);
  const int64_t total = static_cast<int64_t>(linear.size()) / c;
  EXPECT_EQ(total, std::max<int64_t>(0, raw - delay));
  EXPECT_EQ(std::llround(source->lengthSeconds() * r), std::max<int64_t>(0, raw - delay - padding));
  auto rawSource = openSource(path);
  rawSource->setCorrectLatency(false);
  const std::vector<double> rawLinear = readAll(*rawSource);
  ASSERT_EQ(static_cast<int64_t>(rawLinear.size()) / c, raw);
  EXPECT_EQ(std::llround(rawSource->lengthSeconds() * r), raw);
  for (int64_t i = 0; i < total * c; ++i) {
    ASSERT_NEAR(linear[i], rawLinear[i + delay * c], 1e-9) << "sample " << i / c;
  }

  switch (variant.expect) {
    case Variant::kDamage:
      EXPECT_LE(frames, cleanFrames);
      EXPECT_GE(frames, cleanFrames - variant.damaged) << variant.damaged << " frames damaged";
      break;
    case Variant::kCut:
      EXPECT_EQ(frames, variant.frames);
      // The end is real audio: every sample decoded equals the clean file's.
      EXPECT_EQ(info->streamCut, info->frameIndex->declaredFrameCount > 0);
      ASSERT_LE(linear.size(), cleanLinear.size());
      for (size_t i = 0; i < linear.size(); ++i) ASSERT_NEAR(linear[i], cleanLinear[i], 1e-9) << i;
      break;
    case Variant::kSameAudio:
      EXPECT_EQ(frames, cleanFrames);
      ASSERT_EQ(linear.size(), cleanLinear.size());
      for (size_t i = 0; i < linear.size(); ++i) ASSERT_NEAR(linear[i], cleanLinear[i], 1e-9) << i;
      break;
    case Variant::kFramesOf:
      EXPECT_EQ(frames, variant.frames);
      break;
  }

  // Blocks anywhere, each in a fresh source, with and without correction, equal the linear read.
  for (bool correct : {true, false}) {
    const std::vector<double>& reference = correct ? linear : rawLinear;
    const int64_t length = static_cast<int64_t>(reference.size()) / c;
    for (int trial = 0; trial < 4; ++trial) {
      const int64_t start = std::uniform_int_distribution<int64_t>(0, length + 500)(random);
      const int count = std::uniform_int_distribution<int>(1, 5000)(random);
      auto fresh = openSource(path);
      fresh->setCorrectLatency(correct);
      const auto block = readBlock(*fresh, static_cast<double>(start) / r, count, c, r);
      ASSERT_EQ(block.framesWritten, std::clamp<int64_t>(length - start, 0, count))
          << (correct ? "corrected" : "raw") << " start " << start;
      for (int64_t i = 0; i < int64_t(block.framesWritten) * c; ++i) {
        ASSERT_NEAR(block.samples[i], reference[start * c + i], 1e-9)
            << (correct ? "corrected" : "raw") << " start " << start << " sample " << i / c;
      }
    }
  }
}

// Reads stop where the last indexed frame ends. A header in the damage before it whose frame
// happens to end right there, over indexed frames, was taken by the decoder on the end of its
// input, while the scanner had judged it by the bytes behind; the frames inside it were lost to
// the linear read. Silent frames of MPEG-1 layer III at 44100 Hz, joint stereo: two frames,
// junk, a header of a 417-byte frame, and inside its span three 104-byte frames that end with
// it.
TEST(DamagedTimeline, AFrameInDamageEndingWhereTheFramesEndIsJudgedByWhatFollowsInTheFile) {
  auto frame = [](uint8_t bitrateByte, size_t length) {
    Bytes bytes(length, 0);
    const uint8_t header[4] = {0xFF, 0xFB, bitrateByte, 0x64};
    std::memcpy(bytes.data(), header, 4);
    return bytes;
  };
  const Bytes large = frame(0x90, 417);  // 128 kbit/s
  const Bytes small = frame(0x10, 104);  // 32 kbit/s
  Bytes stream = large;
  stream.insert(stream.end(), large.begin(), large.end());
  stream.insert(stream.end(), 10, 0);
  const size_t spanStart = stream.size();
  stream.insert(stream.end(), large.begin(), large.begin() + 4);
  stream.resize(spanStart + 417 - 3 * 104, 0);
  for (int k = 0; k < 3; ++k) stream.insert(stream.end(), small.begin(), small.end());
  ASSERT_EQ(stream.size(), spanStart + 417);

  const struct {
    const char* what;
    Bytes behind;
    int frames;
  } kCases[] = {
      // The span is no frame: the three inside it are.
      {"junk behind", Bytes(64, 0), 5},
      // A header of the stream behind it confirms the span, whose frame is cut by the end of
      // the file and not indexed: the span is the last frame.
      {"a cut frame behind", Bytes(large.begin(), large.begin() + 200), 3},
  };
  std::mt19937 random(77);
  int index = 0;
  for (const auto& c : kCases) {
    Variant v;
    v.what = c.what;
    v.bytes = stream;
    v.bytes.insert(v.bytes.end(), c.behind.begin(), c.behind.end());
    v.expect = Variant::kFramesOf;
    v.frames = c.frames;
    const std::string path =
        (test::fixtureDir() / ("span_end" + std::to_string(index++) + ".mp3")).string();
    checkTimeline(path, v, c.frames, {}, random);
  }
}

class DamagedTimelineTest : public ::testing::TestWithParam<Encode> {};

TEST_P(DamagedTimelineTest, LengthLinearReadAndSeeksAgreeOnEveryDamagedVariant) {
  const Encode& kind = GetParam();
  const auto encoded = test::encodeSignal(kind.name, kind.tool, kind.args, kind.rate * kSeconds,
                                          kind.rate, kind.channels, 21);
  if (encoded.path.empty()) GTEST_SKIP() << kind.tool << " could not encode the fixture";
  // The other format joined behind it, and a second file of the same format.
  const bool other44 = kind.rate != 44100;
  const auto foreign = test::encodeSignal(
      other44 ? "dmg_other44.mp3" : "dmg_other22.mp3", "lame", other44 ? "-b 128" : "-b 48 -m m",
      other44 ? 44100 : 22050, other44 ? 44100 : 22050, other44 ? 2 : 1, 22);
  ASSERT_FALSE(foreign.path.empty());
  const Bytes clean = test::readBytes(encoded.path);
  const Bytes other = test::readBytes(foreign.path);
  // A clean encoder output starts with a frame and has no gaps.
  const std::vector<FrameSpan> frames = test::walkFrames(clean);
  const int cleanFrames = static_cast<int>(frames.size());
  ASSERT_GT(cleanFrames, 30);
  ASSERT_EQ(frames.back().offset + frames.back().length, clean.size());

  auto cleanSource = openSource(encoded.path);
  ASSERT_TRUE(cleanSource->isOnline());
  const std::vector<double> cleanLinear = readAll(*cleanSource);
  cleanSource.reset();

  std::mt19937 random(1000 + kind.rate + kind.channels);
  auto pick = [&](size_t low, size_t high) {
    return std::uniform_int_distribution<size_t>(low, high)(random);
  };
  std::vector<Variant> variants;
  // Damage at random places: junk of every size, runs of zeros, bytes lost, bytes overwritten.
  for (int n = 0; n < 16; ++n) {
    Variant v;
    Bytes bytes = clean;
    const size_t at = pick(0, clean.size() - 1);
    const int op = n % 4;
    size_t length = n < 4 ? pick(1, 8) : pick(1, 4000);
    if (n == 4 || n == 8) length = pick(200000, 400000);  // more than the decoder's skip limit
    Damage damage{at, at, 0};
    if (op == 0) {
      const Bytes junk = (n % 8 == 4) ? Bytes(length, 0) : randomBytes(random, length);
      bytes.insert(bytes.begin() + long(at), junk.begin(), junk.end());
      v.what = "inserted " + std::to_string(length) + " bytes at " + std::to_string(at);
      damage.shift = static_cast<int64_t>(length);
    } else {
      length = std::min(length, clean.size() - at);
      damage.to = at + length;
      if (op == 1) {
        std::fill(bytes.begin() + long(at), bytes.begin() + long(at + length), 0);
        v.what = "zeroed ";
      } else if (op == 2) {
        bytes.erase(bytes.begin() + long(at), bytes.begin() + long(at + length));
        v.what = "cut out ";
        damage.shift = -static_cast<int64_t>(length);
      } else {
        const Bytes junk = randomBytes(random, length);
        std::copy(junk.begin(), junk.end(), bytes.begin() + long(at));
        v.what = "overwrote ";
      }
      v.what += std::to_string(length) + " bytes at " + std::to_string(at);
    }
    v.damaged = framesDamaged(frames, bytes, damage);
    v.bytes = std::move(bytes);
    variants.push_back(std::move(v));
  }
  // Junk between two frames costs nothing: each frame still finds its main data.
  for (size_t length : {size_t(1), pick(100, 3000)}) {
    Variant v;
    const size_t at = frames[pick(3, frames.size() - 3)].offset;
    const Bytes junk = randomBytes(random, length);
    v.bytes = clean;
    v.bytes.insert(v.bytes.begin() + long(at), junk.begin(), junk.end());
    v.what =
        "inserted " + std::to_string(length) + " bytes between frames at " + std::to_string(at);
    v.expect = Variant::kSameAudio;
    variants.push_back(std::move(v));
  }
  // Cut short at random lengths, inside headers and inside frames.
  for (int n = 0; n < 5; ++n) {
    Variant v;
    const size_t frame = pick(3, frames.size() - 1);
    const size_t length = frames[frame].offset + (n == 0 ? 2 : pick(1, frames[frame].length - 1));
    v.bytes.assign(clean.begin(), clean.begin() + long(length));
    v.what = "cut short at " + std::to_string(length);
    v.expect = Variant::kCut;
    v.frames = static_cast<int>(frame);
    variants.push_back(std::move(v));
  }
  // Tags appended, holding bytes that look like frames: real frames of this stream.
  const Bytes held(clean.begin() + long(frames[5].offset), clean.begin() + long(frames[13].offset));
  Bytes id3v1 = test::id3v1Block("", "", "", "", {}, 0);
  std::memcpy(id3v1.data() + 30, held.data(), 90);
  {
    // The last frame cut short in front of the file's ID3v1 tag.
    Variant v;
    const size_t frame = frames.size() - 2;
    v.bytes.assign(clean.begin(),
                   clean.begin() + long(frames[frame].offset + frames[frame].length / 2));
    v.bytes.insert(v.bytes.end(), id3v1.begin(), id3v1.end());
    v.what = "cut short inside a frame in front of an ID3v1 tag";
    v.expect = Variant::kCut;
    v.frames = static_cast<int>(frame);
    variants.push_back(std::move(v));
  }
  const struct {
    const char* what;
    Bytes tail;
  } tags[] = {
      {"ID3v2 holding frames appended", test::id3v2TagHolding(held)},
      {"APE with header holding frames appended", test::apeTagHolding(held, true)},
      {"APE without header holding frames appended", test::apeTagHolding(held, false)},
      {"ID3v1 holding a header appended", id3v1},
  };
  for (const auto& tag : tags) {
    Variant v;
    v.bytes = clean;
    v.bytes.insert(v.bytes.end(), tag.tail.begin(), tag.tail.end());
    v.what = tag.what;
    v.expect = Variant::kSameAudio;
    variants.push_back(std::move(v));
  }
  {
    // Another format joined behind: the source has one format, so the stream ends there.
    Variant v;
    v.bytes = clean;
    v.bytes.insert(v.bytes.end(), other.begin(), other.end());
    v.what = "a stream of another format joined behind";
    v.expect = Variant::kSameAudio;
    variants.push_back(std::move(v));
  }
  {
    // Two files of the same format with their tags between them: both play.
    Variant v;
    v.bytes = clean;
    v.bytes.insert(v.bytes.end(), id3v1.begin(), id3v1.end());
    const Bytes tag = test::id3v2TagHolding(held);
    v.bytes.insert(v.bytes.end(), tag.begin(), tag.end());
    v.bytes.insert(v.bytes.end(), clean.begin(), clean.end());
    v.what = "the same file joined behind its tags";
    v.expect = Variant::kFramesOf;
    v.frames = 2 * cleanFrames;
    variants.push_back(std::move(v));
  }

  int index = 0;
  for (const Variant& v : variants) {
    const std::string path =
        (test::fixtureDir() / (std::string(kind.name) + ".v" + std::to_string(index++))).string();
    checkTimeline(path, v, cleanFrames, cleanLinear, random);
  }
}

INSTANTIATE_TEST_SUITE_P(StreamKinds, DamagedTimelineTest, ::testing::ValuesIn(kEncodes),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace morbex
