// The metadata-only source: what it answers for tagged, untagged and unusable files.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "metadata/metadata_source.h"
#include "peer_tools.h"
#include "tag_bytes.h"

namespace morbex {
namespace {

using test::Bytes;
using test::bytes;
using test::id3Frame;
using test::id3Tag;
using test::latin1Text;
using test::operator+;

// 144 x 128000 / 44100 = 417.96, rounded down for a frame without a padding byte.
constexpr int kFrameBytes = 417;  // test::mpegFrames: MPEG-1 layer III, 128 kbit/s, 44100 Hz
// Samples taken off the frame total in the expected length: 20 x 1152 - 1106 = 21934 samples,
// about 0.497 s at 44100 Hz.
constexpr double kUntaggedDelay = 1106;

// extendedCall takes its arguments as void pointers, so a size travels as the pointer's value;
// intptr_t lets a negative one through as well.
void* intArg(intptr_t value) { return reinterpret_cast<void*>(value); }

// The iterator itself holds a descriptor on this folder while it counts, which adds the same one
// to both counts. The number is therefore meaningful when compared with another call, not by
// itself.
int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

class MetadataSourceTest : public ::testing::Test {
 protected:
  // The caller owns the source. A null result from createMetadataSource becomes an empty pointer,
  // which the tests for unusable files compare with nullptr.
  std::unique_ptr<AudioSource> open(const std::string& name, const Bytes& contents) {
    std::string path = dir_.path() + "/" + name;
    EXPECT_TRUE(test::writeFile(path, contents));
    return std::unique_ptr<AudioSource>(createMetadataSource(path.c_str()));
  }
  // size must not exceed 256, the room in the local buffer. The filler holds no zero, so the call
  // has to terminate the text itself, even for a field that is absent. The returned length must
  // match the text, which makes 0 the answer for both a missing field and one with no room.
  static std::string field(AudioSource* source, const char* name, intptr_t size = 256) {
    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    int length = source->extendedCall(MetadataSource::kGetFieldValue, const_cast<char*>(name),
                                      buffer, intArg(size));
    std::string text = buffer;
    EXPECT_EQ(static_cast<size_t>(length), text.size()) << name;
    return text;
  }
  static double bitrate(AudioSource* source) {
    double value = -1;
    EXPECT_EQ(source->extendedCall(MetadataSource::kGetAverageBitrate, &value, nullptr, nullptr),
              1);
    return value;
  }

  test::TempDir dir_;
};

TEST_F(MetadataSourceTest, TaggedFileAnswersFromMemory) {
  Bytes tag =
      id3Tag(3, id3Frame(3, "TIT2", latin1Text("Song")) + id3Frame(3, "TYER", latin1Text("1999")) +
                    id3Frame(3, "TXXX", latin1Text("TIME_REFERENCE") + Bytes{0} + bytes("88200")));
  Bytes audio = test::mpegFrames(20);
  Bytes ape = test::apeTag({{"Artist", bytes("Ape Artist")}});
  // A name with a multi-byte UTF-8 sequence opens like any other.
  const int descriptorsBefore = openDescriptors();
  std::unique_ptr<AudioSource> source = open("caf\xC3\xA9.mp3", tag + audio + ape);
  ASSERT_NE(source, nullptr);
  // The file is closed again and may go while the source lives.
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
  std::filesystem::remove_all(dir_.path() + "/caf\xC3\xA9.mp3");

  EXPECT_TRUE(source->isOnline());
  EXPECT_STREQ(source->typeName(), "mp3_metadata");
  EXPECT_EQ(source->fileName(), nullptr);
  EXPECT_EQ(source->channelCount(), 2);
  EXPECT_EQ(source->sampleRate(), 44100.0);
  const double length = (20 * 1152 - kUntaggedDelay) / 44100.0;
  EXPECT_DOUBLE_EQ(source->lengthSeconds(), length);
  EXPECT_DOUBLE_EQ(source->startTime(), 2.0);  // 88200 samples at 44100 Hz
  // The bytes between the tags: neither the ID3v2 tag nor the APE tag (its header included)
  // counts.
  EXPECT_DOUBLE_EQ(bitrate(source.get()), static_cast<double>(audio.size()) * 8 / length);

  EXPECT_EQ(field(source.get(), "TITLE"), "Song");
  EXPECT_EQ(field(source.get(), "ARTIST"), "Ape Artist");
  EXPECT_EQ(field(source.get(), "DATE"), "1999");
  EXPECT_EQ(field(source.get(), "YEAR"), "1999");
  // A size of 3 keeps two letters and the zero, and the returned length is 2, the cut one.
  EXPECT_EQ(field(source.get(), "TITLE", 3), "So");
  EXPECT_EQ(field(source.get(), "TITLE", 1), "");  // found, but no room: 0
  EXPECT_EQ(field(source.get(), "ALBUM"), "");
  EXPECT_EQ(field(source.get(), "title"), "");  // field names are exact

  char buffer[16] = "untouched";
  // A missing name, buffer or usable size returns 0 before anything is written, and so does an
  // empty name. An unknown name differs: it empties the buffer.
  EXPECT_EQ(source->extendedCall(MetadataSource::kGetFieldValue, nullptr, buffer, intArg(16)), 0);
  EXPECT_EQ(source->extendedCall(MetadataSource::kGetFieldValue, const_cast<char*>("TITLE"),
                                 nullptr, intArg(16)),
            0);
  EXPECT_EQ(source->extendedCall(MetadataSource::kGetFieldValue, const_cast<char*>("TITLE"), buffer,
                                 nullptr),
            0);
  EXPECT_EQ(source->extendedCall(MetadataSource::kGetFieldValue, const_cast<char*>("TITLE"), buffer,
                                 intArg(-5)),
            0);
  EXPECT_EQ(source->extendedCall(MetadataSource::kGetFieldValue, const_cast<char*>(""), buffer,
                                 intArg(16)),
            0);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(source->extendedCall(MetadataSource::kGetAverageBitrate, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(source->extendedCall(0x10011, buffer, nullptr, nullptr), 0);
}

TEST_F(MetadataSourceTest, DeclinesEverythingThatNeedsAudio) {
  std::unique_ptr<AudioSource> source = open("plain.mp3", test::mpegFrames(8));
  ASSERT_NE(source, nullptr);
  // No tags: offline for the host, but the format still answers.
  EXPECT_FALSE(source->isOnline());
  EXPECT_EQ(source->channelCount(), 2);
  EXPECT_EQ(source->sampleRate(), 44100.0);
  EXPECT_GT(source->lengthSeconds(), 0.0);
  EXPECT_EQ(source->startTime(), -1.0);
  // The refusal value depends on the method: null for pointers, 0 for rename and peak building, -1
  // for properties and state, -1.0 for a length.
  EXPECT_EQ(source->clone(), nullptr);
  EXPECT_EQ(source->renameFile("other.mp3"), 0);
  EXPECT_EQ(source->fileName(), nullptr);
  EXPECT_EQ(source->reservedQuery(), nullptr);
  EXPECT_EQ(source->reservedLength(), -1.0);
  EXPECT_EQ(source->bitsPerSample(), 0);
  EXPECT_EQ(source->showProperties(nullptr), -1);
  EXPECT_EQ(source->readState("<SOURCE MP3", nullptr), -1);
  EXPECT_EQ(source->beginPeakBuild(), 0);
  EXPECT_EQ(source->runPeakBuild(), 0);
  double samples[8] = {};
  SampleTransfer transfer{};
  transfer.sampleRate = 44100;
  transfer.channels = 2;
  transfer.frames = 4;
  transfer.samples = samples;
  // A value that no read of four frames could produce, so a write to this field would show.
  transfer.framesWritten = 77;
  source->readSamples(&transfer);
  EXPECT_EQ(transfer.framesWritten, 77);  // nothing delivered, nothing touched
  // The online state follows from whether tags were found, so a request to go online changes
  // nothing.
  source->setOnline(true);
  EXPECT_FALSE(source->isOnline());
}

TEST_F(MetadataSourceTest, FourMinutesOfAudioAt128Kbits) {
  // An Info frame whose frame count and padding make exactly 240 s at 44100 Hz:
  // (9188 + 1) x 1152 - (1152 + 0 + 530) - (576 - 530) = 240 x 44100.
  Bytes first(kFrameBytes, 0);
  first[0] = 0xFF;
  first[1] = 0xFB;
  first[2] = 0x90;
  // The Info tag sits behind the 4 header bytes and the side information, which takes 32 bytes in
  // MPEG-1 stereo; the zero fourth header byte selects stereo.
  const size_t tag = 4 + 32;
  std::memcpy(first.data() + tag, "Info", 4);
  // The flags are a big-endian 32-bit field at tag + 4, so the lowest bit lies in the byte at tag
  // + 7. The count itself follows at tag + 8.
  first[tag + 7] = 0x01;  // frame count present
  Bytes count = test::be32(9188);
  std::memcpy(first.data() + tag + 8, count.data(), 4);
  // With no other flag set, the byte count, seek table and quality fields are absent and the
  // extension starts right after the frame count. Its bytes 21 to 23 pack 12 bits of delay and 12
  // bits of padding, so byte 21 can stay zero.
  const size_t extension = tag + 12;
  first[extension + 22] = 0x02;  // delay 0, padding 0x240 = 576
  first[extension + 23] = 0x40;
  Bytes file = first + test::mpegFrames(1);
  // 3840000 x 8 / 240 = 128000 bit/s. The file holds just two frames before the zeros, so the
  // length has to come from the frame count and not from a scan.
  file.resize(3840000, 0);
  std::unique_ptr<AudioSource> source = open("four_minutes.mp3", file);
  ASSERT_NE(source, nullptr);
  EXPECT_DOUBLE_EQ(source->lengthSeconds(), 240.0);
  EXPECT_DOUBLE_EQ(bitrate(source.get()), 128000.0);
}

TEST_F(MetadataSourceTest, UnusableFilesGiveNull) {
  Bytes tag = id3Tag(3, id3Frame(3, "TIT2", latin1Text("Only a tag")));
  // The last case claims 127 x 128 + 127 = 16383 bytes, since tag sizes use 7 bits per byte, while
  // the eight frames fill 8 x 417 = 3336.
  const struct {
    const char* name;
    Bytes contents;
  } cases[] = {
      {"tag without audio", tag},
      {"tag and text", tag + bytes(std::string(2000, 'a'))},
      {"empty file", Bytes{}},
      // A tag size beyond the file leaves no audio range, even though frames follow the header.
      {"tag beyond the file",
       bytes("ID3") + Bytes{3, 0, 0, 0, 0, 0x7F, 0x7F} + test::mpegFrames(8)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open(std::string(c.name) + ".mp3", c.contents), nullptr) << c.name;
  }
  // An APE footer claiming more than the audio is no tag: the frames before it still count.
  std::unique_ptr<AudioSource> bogusApe = open(
      "APE size beyond the audio.mp3", tag + test::mpegFrames(2) + test::apeHeader(100000, 1, 0));
  // The claimed 100000 bytes stand against 2 x 417 = 834 bytes of audio.
  ASSERT_NE(bogusApe, nullptr);
  EXPECT_GT(bogusApe->lengthSeconds(), 0.0);
  EXPECT_EQ(createMetadataSource(nullptr), nullptr);
  EXPECT_EQ(createMetadataSource((dir_.path() + "/missing.mp3").c_str()), nullptr);
  EXPECT_EQ(createMetadataSource(dir_.path().c_str()), nullptr);  // a folder
}

TEST_F(MetadataSourceTest, LameEncodesAnswerTheirExactLength) {
  if (!test::haveTool("ffmpeg") || !test::haveMutagen())
    GTEST_SKIP() << "ffmpeg or mutagen not installed";
  // Three seconds encoded by libmp3lame: the LAME tag's delay and padding make the quick
  // probe's length exact for MPEG-1, MPEG-2 and MPEG 2.5, constant and variable bitrate.
  const struct {
    int rate;
    int channels;
    const char* quality;
    int id3Version;
  } cases[] = {{44100, 2, "-b:a 128k", 3}, {22050, 1, "-q:a 4", 4}, {8000, 1, "-b:a 16k", 4}};
  for (const auto& c : cases) {
    std::string path = dir_.path() + "/lame" + std::to_string(c.rate) + ".mp3";
    bool ok = false;
    // Standard error is folded into the output so that a failed encode explains itself in the
    // assertion message.
    std::string output = test::runCapture(
        "ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=3:sample_rate=" +
            std::to_string(c.rate) + " -ac " + std::to_string(c.channels) + " -c:a libmp3lame " +
            c.quality + " -metadata title='Peer Title' -metadata date=2001 -id3v2_version " +
            std::to_string(c.id3Version) + " " + test::quote(path) + " 2>&1",
        &ok);
    ASSERT_TRUE(ok) << output;
    // Prints the rate and channel count with a space and a newline, for example 44100 2, which the
    // comparison below rebuilds exactly.
    std::string format =
        test::runCapture(test::debianPython() +
                         " -c 'import sys, mutagen.mp3; i = mutagen.mp3.MP3(sys.argv[1]).info; "
                         "print(i.sample_rate, i.channels)' " +
                         test::quote(path));
    std::unique_ptr<AudioSource> source(createMetadataSource(path.c_str()));
    ASSERT_NE(source, nullptr) << c.rate;
    EXPECT_EQ(format, std::to_string(static_cast<int>(source->sampleRate())) + " " +
                          std::to_string(source->channelCount()) + "\n");
    EXPECT_EQ(source->sampleRate(), c.rate);
    // The tone has 3 x rate samples, so an exact 3.0 means that the encoder's added samples were
    // taken off at both ends.
    EXPECT_DOUBLE_EQ(source->lengthSeconds(), 3.0) << c.rate;
    EXPECT_EQ(field(source.get(), "TITLE"), test::mutagenView(path)["ID3:TIT2"]);
    // The literal backs up the comparison with mutagen, which would also pass if both sides came
    // back empty.
    EXPECT_EQ(field(source.get(), "TITLE"), "Peer Title");
    EXPECT_EQ(field(source.get(), "DATE"), "2001");
  }
}

}  // namespace
}  // namespace morbex
