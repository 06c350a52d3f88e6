#include "fileio/frame_scanner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "fileio_fixture.h"
#include "mpeg/mpeg_frame_header.h"

namespace morbex {
namespace {

using test::Bytes;
using test::TagFields;

struct Scan {
  FrameIndex index{""};
  explicit Scan(const std::string& name) : index(name.c_str()) {
    FileReader reader(name.c_str(), {.bufferSize = 65536, .bufferCount = 4});
    scanFrames(&index, &reader, nullptr);
  }
};

std::vector<uint32_t> offsetsOf(FrameIndex& index) {
  std::vector<uint32_t> out;
  for (int f = 0; f < index.frameCount; ++f) out.push_back(index.frameOffset(f));
  return out;
}

struct TagCase {
  const char* name;
  uint32_t header;
  bool tagged;
  TagFields tag;
  int delay;
  int padding;
  int kind;
};

// Delay and padding from the LAME extension (12 bits each, over 3200 ignored), the tag frame
// counted in the delay, the kinds of Info and of Xing with and without a version string, and
// the defaults for untagged layer III and for layer II.
TEST(FrameScanner, EncoderInformationOfTheFirstFrame) {
  const TagCase cases[] = {
      {"LAME 576/1200", test::kMpeg1Layer3Stereo, true, {}, 2258, 670, -1},
      {"delay 4000 drops both",
       test::kMpeg1Layer3Stereo,
       true,
       {.delay = 4000, .padding = 1200},
       1152 + 530,
       0,
       -1},
      {"padding 3300 drops padding",
       test::kMpeg1Layer3Stereo,
       true,
       {.delay = 576, .padding = 3300},
       2258,
       0,
       -1},
      {"padding below the decoder delay",
       test::kMpeg1Layer3Stereo,
       true,
       {.delay = 0, .padding = 100},
       1152 + 530,
       0,
       -1},
      {"Info is CBR", test::kMpeg1Layer3Stereo, true, {.id = "Info", .vbrMethod = 3}, 2258, 670, 2},
      {"frame count", test::kMpeg1Layer3Stereo, true, {.frames = 20}, 2258, 670, -1},
      {"Xing without version string",
       test::kMpeg1Layer3Stereo,
       true,
       {.encoder = "", .vbrMethod = 1},
       2258,
       670,
       -1},
      {"Xing VBR method 4", test::kMpeg1Layer3Stereo, true, {.vbrMethod = 4}, 2258, 670, 0},
      {"Xing ABR method 2", test::kMpeg1Layer3Stereo, true, {.vbrMethod = 2}, 2258, 670, 1},
      {"Xing CBR method 8", test::kMpeg1Layer3Stereo, true, {.vbrMethod = 8}, 2258, 670, 2},
      {"Xing method 7 unknown", test::kMpeg1Layer3Stereo, true, {.vbrMethod = 7}, 2258, 670, -1},
      {"Xing no optional fields",
       test::kMpeg1Layer3Stereo,
       true,
       {.flags = 0, .vbrMethod = 5},
       2258,
       670,
       0},
      {"mono MPEG-1", test::kMpeg1Layer3Mono, true, {}, 2258, 670, -1},
      {"MPEG-2 mono",
       test::kMpeg2Layer3Mono,
       true,
       {.delay = 576, .padding = 1000},
       576 + 576 + 530,
       470,
       -1},
      {"untagged layer III", test::kMpeg1Layer3Stereo, false, {}, 1106, 0, -1},
      {"untagged MPEG-2", test::kMpeg2Layer3Mono, false, {}, 1106, 0, -1},
      {"layer II", test::kMpeg1Layer2Stereo, false, {}, 482, 0, -1},
  };
  test::TempDir dir;
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file;
    if (c.tagged) test::appendTagFrame(file, c.header, c.tag);
    test::appendFrames(file, c.header, c.tagged ? 20 : 21);
    const std::string name = dir.file("tag.mp3");
    test::writeFile(name, file);
    Scan scan(name);
    EXPECT_EQ(scan.index.frameCount, 21);
    EXPECT_TRUE(scan.index.isComplete());
    EXPECT_EQ(scan.index.encoderDelay, c.delay);
    EXPECT_EQ(scan.index.encoderPadding, c.padding);
    EXPECT_EQ(scan.index.encodingKind, c.kind);
    EXPECT_EQ(scan.index.frameOffset(0), 0u);  // the tag frame is entry 0
    // The tag's own frame is counted with the frames it declares.
    EXPECT_EQ(scan.index.declaredFrameCount,
              c.tagged && (c.tag.flags & 1) ? static_cast<int>(c.tag.frames) + 1 : -1);
  }
}

// Where the first frame is looked for and which candidates are taken.
TEST(FrameScanner, FramePositions) {
  test::TempDir dir;
  const std::string name = dir.file("positions.mp3");
  const uint32_t h = test::kMpeg1Layer3Stereo;

  {
    SCOPED_TRACE("ID3v2.4 with footer");
    Bytes file;
    test::appendId3v2(file, 4, 0x10, 1000);  // 10 + 1000 + 10 bytes
    test::appendFrames(file, h, 5);
    test::writeFile(name, file);
    Scan scan(name);
    EXPECT_EQ(offsetsOf(scan.index), (std::vector<uint32_t>{1020, 1437, 1854, 2271, 2688}));
  }
  {
    SCOPED_TRACE("ID3v2.3: the footer flag means nothing");
    Bytes file;
    test::appendId3v2(file, 3, 0x10, 1000);
    test::appendFrames(file, h, 2);
    test::writeFile(name, file);
    Scan scan(name);
    EXPECT_EQ(offsetsOf(scan.index), (std::vector<uint32_t>{1010, 1427}));
  }
  {
    SCOPED_TRACE("a lone header without a compatible successor is skipped");
    Bytes file(100, 0);
    test::putBigEndian(file, 10, h);  // parses, but 417 bytes on there is no header
    file.resize(600, 0);
    size_t first = file.size();
    test::appendFrames(file, h, 3);
    test::writeFile(name, file);
    Scan scan(name);
    EXPECT_EQ(offsetsOf(scan.index), (std::vector<uint32_t>{uint32_t(first), uint32_t(first + 417),
                                                            uint32_t(first + 834)}));
  }
  {
    SCOPED_TRACE("a mono header in a stereo stream is damage; padding and bitrate may vary");
    Bytes file;
    test::appendFrames(file, h, 2);
    test::appendFrame(file, h | 0x200);  // padded: 418 bytes
    test::appendFrame(file, test::kMpeg1Layer3At160);
    size_t mono = file.size();
    test::appendFrame(file, test::kMpeg1Layer3Mono);
    test::appendFrames(file, h, 2);
    test::writeFile(name, file);
    Scan scan(name);
    auto offsets = offsetsOf(scan.index);
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 417, 834, 1252, uint32_t(mono + 417),
                                              uint32_t(mono + 834)}));
  }
  {
    SCOPED_TRACE("tags between frames are stepped over with the frames they hold");
    Bytes held;
    test::appendFrames(held, h, 3);
    Bytes file;
    test::appendFrames(file, h, 2);
    test::appendId3v2(file, 3, 0x00, uint32_t(held.size()));
    std::copy(held.begin(), held.end(), file.end() - long(held.size()));
    const size_t afterId3v2 = file.size();
    Bytes id3v1 = test::id3v1Block("", "", "", "", {}, 0);
    test::putBigEndian(id3v1, 50, h);
    file.insert(file.end(), id3v1.begin(), id3v1.end());
    test::appendFrames(file, h, 2);
    test::writeFile(name, file);
    Scan scan(name);
    EXPECT_EQ(offsetsOf(scan.index), (std::vector<uint32_t>{0, 417, uint32_t(afterId3v2 + 128),
                                                            uint32_t(afterId3v2 + 545)}));
  }
  {
    SCOPED_TRACE("after damage a frame counts only when what follows confirms it");
    Bytes file;
    test::appendFrames(file, h, 2);
    file.insert(file.end(), 10, 0x11);
    test::appendFrame(file, h);  // followed by junk: not a frame
    file.insert(file.end(), 10, 0x11);
    const size_t confirmed = file.size();
    test::appendFrames(file, h, 2);
    test::writeFile(name, file);
    Scan scan(name);
    EXPECT_EQ(offsetsOf(scan.index),
              (std::vector<uint32_t>{0, 417, uint32_t(confirmed), uint32_t(confirmed + 417)}));
  }
  {
    SCOPED_TRACE("a stream of another format ends the frames; a lone foreign frame does not");
    Bytes file;
    test::appendFrames(file, h, 2);
    test::appendFrame(file, test::kMpeg2Layer3Mono);
    const size_t afterLone = file.size();
    test::appendFrames(file, h, 2);
    test::appendFrames(file, test::kMpeg2Layer3Mono, 2);
    test::appendFrames(file, h, 3);
    test::writeFile(name, file);
    Scan scan(name);
    EXPECT_EQ(offsetsOf(scan.index),
              (std::vector<uint32_t>{0, 417, uint32_t(afterLone), uint32_t(afterLone + 417)}));
  }
  {
    SCOPED_TRACE("a truncated last frame is not recorded");
    Bytes file;
    test::appendFrames(file, h, 4);
    file.resize(file.size() - 1);
    test::writeFile(name, file);
    Scan scan(name);
    EXPECT_EQ(scan.index.frameCount, 3);
  }
  {
    SCOPED_TRACE("the shortest frames count up to the very end of the file");
    // tail: bytes after the tenth frame (negative: the tenth frame cut short by that much).
    for (int tail : {0, 1, 8, -1}) {
      Bytes file;
      for (int i = 0; i < 10; ++i) {
        file.resize(file.size() + 24, 0);
        test::putBigEndian(file, file.size() - 24, 0xFFF314C4);  // MPEG-2, 8 kbit/s, 24 bytes
      }
      file.resize(static_cast<size_t>(static_cast<int>(file.size()) + tail), 0);
      test::writeFile(name, file);
      Scan scan(name);
      EXPECT_EQ(scan.index.frameCount, tail < 0 ? 9 : 10) << tail;
    }
  }
  {
    SCOPED_TRACE("no frame at all");
    test::writeFile(name, test::randomBytes(0, 1));
    Scan empty(name);
    EXPECT_EQ(empty.index.frameCount, 0);
    Bytes noise(100000, 0x55);
    test::writeFile(name, noise);
    Scan scan(name);
    EXPECT_EQ(scan.index.frameCount, 0);
  }
}

// The length of a tag at pos, written out plainly: an ID3v2 header of version 2 to 4, revision
// 0 and no undefined flag by its syncsafe size (a v2.4 footer added), an APE header by its
// size, a lone APE footer by its 32 bytes, an ID3v1 tag only where a header is expected; 0
// when none, or when the file ends inside its header.
size_t plainTagLength(const Bytes& file, size_t pos, bool headerExpected) {
  const uint8_t* p = file.data() + pos;
  const size_t available = file.size() - pos;
  if (available >= 10 && std::memcmp(p, "ID3", 3) == 0 && p[3] >= 2 && p[3] <= 4 && p[4] == 0 &&
      (p[5] & 0x0F) == 0 && ((p[6] | p[7] | p[8] | p[9]) & 0x80) == 0) {
    size_t length = 10 + ((size_t(p[6]) << 21) | (size_t(p[7]) << 14) | (size_t(p[8]) << 7) | p[9]);
    if (p[3] == 4 && (p[5] & 0x10)) length += 10;
    return length;
  }
  if (available >= 32 && std::memcmp(p, "APETAGEX", 8) == 0) {
    const size_t size =
        p[12] | (size_t(p[13]) << 8) | (size_t(p[14]) << 16) | (size_t(p[15]) << 24);
    return (p[23] & 0x20) ? 32 + size : 32;
  }
  if (headerExpected && available >= 3 && std::memcmp(p, "TAG", 3) == 0) return 128;
  return 0;
}

// The scan rule written out plainly over the whole file in memory: one leading ID3v2 tag
// skipped; a first frame needs a compatible header right behind it; right behind a frame or a
// tag, a later frame needs only compatibility with the previous one and all its bytes; after
// skipped bytes also a successor that confirms it (a compatible header, a tag, the end of the
// file); tags are stepped over; a header of another stream followed by one of its own ends the
// scan; nothing is looked at once 4 bytes or fewer remain.
std::vector<uint32_t> plainScan(const Bytes& file) {
  const size_t size = file.size();
  size_t pos = 0;
  const uint8_t* p = file.data();
  if (size >= 11 && std::memcmp(p, "ID3", 3) == 0 && p[3] != 0xFF && p[4] != 0xFF &&
      ((p[6] | p[7] | p[8] | p[9]) & 0x80) == 0) {
    size_t length = 10 + ((size_t(p[6]) << 21) | (size_t(p[7]) << 14) | (size_t(p[8]) << 7) | p[9]);
    if (p[3] == 4 && (p[5] & 0x10)) length += 10;
    pos = std::min(length, size);
  }
  auto parsesAt = [&](size_t at, uint32_t compatibleWith) {
    MpegFrameHeader header;
    if (size - at < 4) return false;
    const uint32_t word = readHeaderWord(p + at);
    return mpegHeadersCompatible(compatibleWith, word) && header.parse(word);
  };
  std::vector<uint32_t> offsets;
  uint32_t previous = 0;
  bool boundary = false;
  while (size - pos > 4) {
    const size_t available = size - pos;
    const uint32_t h = readHeaderWord(p + pos);
    MpegFrameHeader header;
    const bool parses = header.parse(h);
    const size_t end = pos + size_t(header.frameLength());
    bool accepted = false;
    if (offsets.empty()) {
      accepted = parses && available >= size_t(header.frameBodySize) + 8 && parsesAt(end, h);
    } else {
      if (p[pos] != 0xFF) {
        if (const size_t tag = plainTagLength(file, pos, boundary); tag > 0) {
          pos = std::min(pos + tag, size);
          continue;
        }
      }
      if (parses && mpegHeadersCompatible(previous, h)) {
        accepted = end <= size && (boundary || end == size || parsesAt(end, h) ||
                                   plainTagLength(file, end, true) > 0);
      } else if (parses && end + 4 <= size && parsesAt(end, h)) {
        break;  // another stream starts
      }
    }
    if (!accepted) {
      ++pos;
      boundary = false;
      continue;
    }
    offsets.push_back(uint32_t(pos));
    previous = h;
    pos = end;
    boundary = true;
  }
  return offsets;
}

// A damaged stream: frames of one stream whose bitrate, padding, CRC, stereo mode and flag
// bits change from frame to frame, with garbage between them (random bytes, runs of 0xFF,
// truncated frames, lone headers, and whole frames of other streams whose header words differ
// from accepted ones only in version, layer or mono-ness) and tags that hold frames.
Bytes damagedStream(uint32_t seed, size_t target) {
  std::mt19937 random(seed);
  auto pick = [&](uint32_t n) { return uint32_t(random() % n); };
  Bytes out;
  switch (pick(5)) {
    case 0:
      test::appendId3v2(out, 4, 0x10, 100 + pick(5000));
      break;
    case 1:
      test::appendId3v2(out, 3, 0x00, 100 + pick(5000));
      break;
    case 2:
      out = {'I', 'D', '3', 3, 0, 0, 0x80, 0, 0, 0};
      break;  // not a tag: size byte 0x80
    default:
      break;
  }
  // The stream's kind: MPEG-1 layer III, MPEG-2 layer III or MPEG-1 layer II, at one rate.
  const uint32_t kinds[] = {0xFFFB0000, 0xFFF30000, 0xFFFD0000};
  const uint32_t kind = kinds[pick(3)] | (pick(3) << 10);
  const uint32_t channelMode = pick(4) == 0 ? 3u : 0u;  // mono streams, or the two-channel modes
  auto streamHeader = [&]() {
    uint32_t h = kind | ((1 + pick(14)) << 12) | (pick(2) << 9) | (pick(2) << 8) |
                 (pick(16) << 0);  // mode extension, copyright, original, emphasis
    h |= (channelMode == 3 ? 3u : pick(3)) << 6;
    if (pick(4) == 0) h &= ~0x10000u;  // with CRC
    return h;
  };
  auto appendWord = [&](uint32_t h, size_t length) {
    size_t at = out.size();
    out.resize(at + length);
    for (size_t i = 4; i < length; ++i) out[at + i] = uint8_t(pick(3) == 0 ? random() : 0);
    test::putBigEndian(out, at, h);
  };
  auto lengthOf = [](uint32_t h) {
    MpegFrameHeader header;
    return header.parse(h) ? size_t(header.frameLength()) : size_t(0);
  };
  while (out.size() < target) {
    const uint32_t h = streamHeader();
    const size_t length = lengthOf(h);
    if (length == 0) continue;
    const uint32_t what = pick(40);
    if (what == 0) {
      size_t n = 1 + pick(3000);
      for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(random()));
    } else if (what == 1) {
      out.insert(out.end(), 1 + pick(40), 0xFF);
    } else if (what == 2) {
      appendWord(h, 4 + pick(uint32_t(length - 4)));  // truncated frame
    } else if (what == 3) {
      // A frame of another stream whose word shares bitrate, rate and padding bits: alone it
      // is damage; in every fourth stream now and then two of them, another stream that ends
      // the scan.
      const uint32_t flips[] = {0x00080000, 0x00060000, 0x00020000, 0x000000C0};
      const uint32_t other = h ^ flips[pick(4)];
      for (uint32_t n = seed % 4 == 1 && pick(30) == 0 ? 2 : 1; n > 0; --n) {
        appendWord(other, lengthOf(other) ? lengthOf(other) : 4);
      }
    } else if (what == 4) {
      // A tag between the frames, holding frames of the stream.
      const size_t from = out.size() > 1500 ? out.size() - 1500 : 0;
      const Bytes held(out.begin() + long(from), out.end());
      if (pick(2) == 0) {
        test::appendId3v2(out, 3, 0x00, uint32_t(held.size()));
        std::copy(held.begin(), held.end(), out.end() - long(held.size()));
      } else {
        const Bytes apeHeader = test::apeHeader(uint32_t(held.size() + 32), 0, 0xA0000000u);
        out.insert(out.end(), apeHeader.begin(), apeHeader.end());
        out.insert(out.end(), held.begin(), held.end());
        out.insert(out.end(), apeHeader.begin(), apeHeader.end());
        out[out.size() - 9] = 0x80;  // the footer
      }
    } else {
      appendWord(h, length);
    }
  }
  for (uint32_t tail = pick(40); tail > 0; --tail) out.push_back(uint8_t(random()));
  return out;
}

// The scanner reads through a window with a cache of accepted header words; whatever reader
// it is given, it must find exactly the frames of the plain rule.
TEST(FrameScanner, MatchesThePlainRuleOnDamagedStreams) {
  struct Reader {
    const char* name;
    int asyncMode;
    int bufferSize;
    int bufferCount;
  };
  const Reader readers[] = {{"scanner's own", 0, 65536, 4},
                            {"small sync", 0, 8192, 1},
                            {"async cached", 2, 8192, 2},
                            {"direct", -1, 16384, 2}};
  test::TempDir dir;
  const std::string name = dir.file("damaged.mp3");
  size_t framesSeen = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const Bytes file = damagedStream(seed, seed % 3 == 0 ? 20000 : 700000);
    const std::vector<uint32_t> expected = plainScan(file);
    framesSeen += expected.size();
    test::writeFile(name, file);
    for (const Reader& r : readers) {
      SCOPED_TRACE(r.name);
      FrameIndex index(name.c_str());
      FileReader reader(
          name.c_str(),
          {.asyncMode = r.asyncMode, .bufferSize = r.bufferSize, .bufferCount = r.bufferCount});
      scanFrames(&index, &reader, nullptr);
      EXPECT_EQ(index.frameCount, int(expected.size()));
      EXPECT_TRUE(offsetsOf(index) == expected);
    }
  }
  EXPECT_GT(framesSeen, 10000u);  // the streams really are mostly frames
}

TEST(FrameScanner, ClosedReaderLeavesTheIndexEmpty) {
  FrameIndex index("missing");
  FileReader reader("/nonexistent/file.mp3", {.bufferSize = 65536, .bufferCount = 4});
  index.encoderDelay = 99;
  scanFrames(&index, &reader, nullptr);
  EXPECT_EQ(index.frameCount, 0);
  EXPECT_EQ(index.encoderDelay, 0);
  QuickMpegInfo info;
  EXPECT_FALSE(probeMpegFile("/nonexistent/file.mp3", nullptr, &info));
}

// The quick probe estimates the length from the first frame's size, or takes the Xing frame
// count (which does not count the tag frame) when there is one.
TEST(FrameScanner, QuickProbeEstimatesTheLength) {
  test::TempDir dir;
  const std::string name = dir.file("quick.mp3");
  Bytes file;
  const int frames = 10 * 1000 * 1000 / 417;  // about 10 MB of constant bitrate
  test::appendFrames(file, test::kMpeg1Layer3Stereo, frames);
  test::writeFile(name, file);
  QuickMpegInfo info;
  ASSERT_TRUE(probeMpegFile(name.c_str(), nullptr, &info));
  EXPECT_EQ(info.sampleRate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_DOUBLE_EQ(info.lengthSeconds, (double(frames) * 1152 - 1106) / 44100);

  Bytes tagged;
  test::appendTagFrame(tagged, test::kMpeg2Layer3Mono,
                       {.frames = 5000, .delay = 576, .padding = 1000});
  test::appendFrames(tagged, test::kMpeg2Layer3Mono, 30);
  test::writeFile(name, tagged);
  FileReader reader(name.c_str(), {.bufferSize = 65536, .bufferCount = 4});
  ASSERT_TRUE(probeMpegFile(name.c_str(), &reader, &info));
  EXPECT_EQ(info.sampleRate, 16000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_DOUBLE_EQ(info.lengthSeconds, (5001.0 * 576 - (576 + 576 + 530) - 470) / 16000);
}

std::string runCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) out += line;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// Real encoder output: what remains after delay and padding is exactly the encoded signal;
// the frames are the ones ffprobe counts plus the tag frame (which decoders skip); the kind
// matches mutagen's bitrate mode (LAME writes Xing for VBR, Info for CBR).
TEST(FrameScanner, AgreesWithPeersOnLameOutput) {
  if (!test::toolOnPath("lame") || !test::toolOnPath("ffprobe") ||
      std::system("/usr/bin/python3 -c 'import mutagen' 2>/dev/null") != 0) {
    GTEST_SKIP() << "lame, ffprobe or mutagen missing";
  }
  test::TempDir dir;
  const std::string wav = dir.file("tone.wav");
  const int samples = 57330;
  std::string make = "/usr/bin/python3 -c \"import math,struct,wave;w=wave.open('" + wav +
                     "','wb');w.setnchannels(2);w.setsampwidth(2);w.setframerate(44100);"
                     "w.writeframes(b''.join(struct.pack('<hh',int(9000*math.sin(i*0.0627)),"
                     "int(7000*math.sin(i*0.031))) for i in range(" +
                     std::to_string(samples) + ")))\"";
  ASSERT_EQ(std::system(make.c_str()), 0);
  struct Case {
    const char* options;
    int kind;
    const char* mode;
  };
  for (const Case& c : {Case{"-V 4", 0, "BitrateMode.VBR"}, Case{"-b 128", 2, "BitrateMode.CBR"},
                        Case{"--abr 160", 1, "BitrateMode.ABR"}}) {
    SCOPED_TRACE(c.options);
    const std::string mp3 = dir.file("tone.mp3");
    ASSERT_EQ(
        std::system(("lame --quiet " + std::string(c.options) + " " + wav + " " + mp3).c_str()), 0);
    Scan scan(mp3);
    const std::string packets = runCommand(
        "ffprobe -v error -count_packets -show_entries "
        "stream=nb_read_packets -of csv=p=0 " +
        mp3);
    EXPECT_EQ(scan.index.frameCount, std::stoi(packets) + 1);
    EXPECT_EQ(
        int64_t(scan.index.frameCount) * 1152 - scan.index.encoderDelay - scan.index.encoderPadding,
        samples);
    EXPECT_EQ(scan.index.encodingKind, c.kind);
    EXPECT_EQ(runCommand("/usr/bin/python3 -c \"from mutagen.mp3 import MP3;print(MP3('" + mp3 +
                         "').info.bitrate_mode)\""),
              c.mode);
  }
}

}  // namespace
}  // namespace morbex
