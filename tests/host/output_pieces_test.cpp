// The pieces every writing command shares: the time syntax, the safe output file (refusal of
// an input, the overwrite policies, the temporary file and its rename), the sample writers
// (a stream and a file of the same samples hold the same values), the JSON text and the
// facts the host reads from a file's first bytes.
#include "cli/audio_writer.h"
#include "cli/file_facts.h"
#include "cli/json_writer.h"
#include "cli/output_file.h"
#include "cli/peak_picture.h"
#include "cli/progress_bar.h"
#include "cli/rate_argument.h"
#include "cli/text_lines.h"
#include "cli/time_argument.h"
#include "cli/usage_message.h"
#include "tag_bytes.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace morbex::host {
namespace {

namespace fs = std::filesystem;

TEST(TimeArgument, ReadsSecondsClockTimesAndSampleCounts) {
  struct Case {
    const char* text;
    double seconds;  // at 44100 Hz
    int64_t samples;
  };
  const Case cases[] = {
      {"0", 0.0, 0},
      {"2.5", 2.5, 110250},
      {".25", 0.25, 11025},
      {"90", 90.0, 3969000},  // seconds alone may pass 59
      {"0:02.5", 2.5, 110250},
      {"1:02.5", 62.5, 2756250},
      {"1:00:02.250", 3602.25, 158859225},
      {"100:00", 6000.0, 264600000},  // minutes lead, so they may pass 59
      {"44100s", 1.0, 44100},
      {"0s", 0.0, 0},
      {"1s", 1.0 / 44100, 1},
  };
  for (const Case& c : cases) {
    TimeArgument time;
    std::string error;
    ASSERT_TRUE(parseTimeArgument(c.text, &time, &error)) << c.text << ": " << error;
    EXPECT_NEAR(time.secondsAt(44100), c.seconds, 1e-12) << c.text;
    EXPECT_EQ(time.samplesAt(44100), c.samples) << c.text;
  }
}

TEST(TimeArgument, RefusesWhatIsNoTime) {
  for (const char* text :
       {"", "-1", "-0:01", "1:60", "1:60:00", "0:01:60.5", "1:2:3:4", "abc", "1.2.3", "1e3",
        "1:", ":5", "12ss", "s", "1.5s", " 1", "1 ", "1,5", "99999999999"}) {
    TimeArgument time;
    std::string error;
    EXPECT_FALSE(parseTimeArgument(text, &time, &error)) << "'" << text << "'";
    EXPECT_NE(error.find(text), std::string::npos) << error;
  }
}

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("morbex_output_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    input_ = (dir_ / "in.mp3").string();
    std::ofstream(input_) << "input bytes";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Files in the folder other than the ones named.
  std::vector<std::string> strays(const std::vector<std::string>& expected) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end())
        found.push_back(name);
    }
    return found;
  }

  OutputDecision decide(const std::string& path, OverwritePolicy policy, const std::string& answer,
                        bool interactive, bool* replace) {
    std::istringstream answers(answer);
    err_.str("");
    return checkOutput(path, {input_}, policy, {interactive, &answers}, false, err_, replace);
  }

  fs::path dir_;
  std::string input_;
  std::ostringstream err_;
};

TEST_F(OutputFileTest, AnInputIsRefusedThroughAnyPath) {
  fs::create_hard_link(input_, dir_ / "hard.wav");
  fs::create_symlink(input_, dir_ / "soft.wav");
  for (const std::string& path : {input_, (dir_ / "." / "in.mp3").string(),
                                  (dir_ / "hard.wav").string(), (dir_ / "soft.wav").string()}) {
    // Not even -y writes over the input.
    bool replace = true;
    EXPECT_EQ(decide(path, OverwritePolicy::kAlways, "", false, &replace), OutputDecision::kRefuse)
        << path;
    EXPECT_FALSE(replace);
    EXPECT_NE(err_.str().find("is the input file"), std::string::npos) << err_.str();
  }
}

TEST_F(OutputFileTest, ExistingFilesFollowThePolicyAndTheAnswer) {
  const std::string existing = (dir_ / "old.wav").string();
  std::ofstream(existing) << "old";
  struct Case {
    OverwritePolicy policy;
    bool interactive;
    const char* answer;
    OutputDecision decision;
    bool replace;
  };
  const Case cases[] = {
      {OverwritePolicy::kAlways, false, "", OutputDecision::kWrite, true},
      {OverwritePolicy::kNever, true, "y\n", OutputDecision::kSkip, false},
      {OverwritePolicy::kAsk, false, "y\n", OutputDecision::kRefuse, false},  // nobody to ask
      {OverwritePolicy::kAsk, true, "y\n", OutputDecision::kWrite, true},
      {OverwritePolicy::kAsk, true, "Yes\n", OutputDecision::kWrite, true},
      {OverwritePolicy::kAsk, true, "n\n", OutputDecision::kSkip, false},
      {OverwritePolicy::kAsk, true, "\n", OutputDecision::kSkip, false},
      {OverwritePolicy::kAsk, true, "", OutputDecision::kSkip, false},  // end of input
  };
  for (const Case& c : cases) {
    bool replace = !c.replace;
    EXPECT_EQ(decide(existing, c.policy, c.answer, c.interactive, &replace), c.decision)
        << c.answer;
    EXPECT_EQ(replace, c.replace) << c.answer;
  }
  bool asked = false;
  EXPECT_EQ(decide(existing, OverwritePolicy::kAsk, "n\n", true, &asked), OutputDecision::kSkip);
  EXPECT_NE(err_.str().find("already exists. Overwrite? [y/N]"), std::string::npos) << err_.str();
  // New files, devices and folders.
  bool replace = true;
  EXPECT_EQ(decide((dir_ / "new.wav").string(), OverwritePolicy::kAsk, "", false, &replace),
            OutputDecision::kWrite);
  EXPECT_FALSE(replace);
  EXPECT_EQ(decide("/dev/null", OverwritePolicy::kAsk, "", false, &replace),
            OutputDecision::kWrite);
  EXPECT_EQ(decide(dir_.string(), OverwritePolicy::kAlways, "", false, &replace),
            OutputDecision::kRefuse);
}

TEST_F(OutputFileTest, TheFileAppearsOnlyWhenCommitted) {
  const std::string path = (dir_ / "out.wav").string();
  {
    auto file = OutputFile::open(path, false, err_);
    ASSERT_NE(file, nullptr) << err_.str();
    ASSERT_EQ(::write(file->fd(), "abc", 3), 3);
    EXPECT_FALSE(fs::exists(path));
    // The temporary file, beside the output, by the name a writer that opens it itself gets.
    ASSERT_EQ(strays({"in.mp3"}).size(), 1u);
    EXPECT_EQ(fs::path(file->writePath()).filename(), strays({"in.mp3"})[0]);
    EXPECT_EQ(fs::path(file->writePath()).parent_path(), fs::canonical(dir_));
  }
  // Dropped without a commit: nothing is left.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(strays({"in.mp3"}).empty());

  auto file = OutputFile::open(path, false, err_);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(::write(file->fd(), "abc", 3), 3);
  ASSERT_TRUE(file->commit(err_)) << err_.str();
  file.reset();
  EXPECT_EQ(fs::file_size(path), 3u);
  EXPECT_TRUE(strays({"in.mp3", "out.wav"}).empty());
  // A new file's permissions are those of any new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0666 & ~mask));

  // Without leave to replace, a file that appeared meanwhile stays.
  auto late = OutputFile::open(path, false, err_);
  ASSERT_NE(late, nullptr);
  ASSERT_EQ(::write(late->fd(), "abcdef", 6), 6);
  EXPECT_FALSE(late->commit(err_));
  late.reset();
  EXPECT_EQ(fs::file_size(path), 3u);
  EXPECT_TRUE(strays({"in.mp3", "out.wav"}).empty());

  // Replacing keeps the old file's permissions and goes through a symbolic link to its target.
  fs::permissions(path, static_cast<fs::perms>(0640));
  fs::create_symlink(path, dir_ / "link.wav");
  auto replacing = OutputFile::open((dir_ / "link.wav").string(), true, err_);
  ASSERT_NE(replacing, nullptr);
  ASSERT_EQ(::write(replacing->fd(), "abcdefgh", 8), 8);
  ASSERT_TRUE(replacing->commit(err_)) << err_.str();
  replacing.reset();
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.wav"));
  EXPECT_EQ(fs::file_size(path), 8u);
  EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0640));

  EXPECT_EQ(OutputFile::open((dir_ / "no" / "folder.wav").string(), false, err_), nullptr);
  EXPECT_NE(err_.str().find("cannot write"), std::string::npos) << err_.str();
}

std::vector<double> testSamples(int frames, int channels) {
  std::vector<double> samples(static_cast<size_t>(frames * channels));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 1.2 * std::sin(0.01 * static_cast<double>(i));
  samples[0] = 1.0;  // full scale, clipped by every integer form
  samples[1] = -1.0;
  // Halfway between two 16-bit values: rounded to the even one.
  samples[2] = 1.5 / 32768;
  samples[3] = 2.5 / 32768;
  samples[4] = -2.5 / 32768;
  samples[5] = -0.5 / 32768;
  return samples;
}

std::vector<double> readBack(const std::string& path, SF_INFO* info) {
  *info = SF_INFO{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, info);
  if (file == nullptr) return {};
  std::vector<double> samples(static_cast<size_t>(info->frames * info->channels));
  // The integers as stored, unscaled.
  sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
  sf_readf_double(file, samples.data(), info->frames);
  sf_close(file);
  return samples;
}

// The samples written through libsndfile to a file and through our own writer to a pipe (a
// FIFO is written directly, as standard output is) read back the same, and are the samples
// scaled by 2^(bits-1), rounded and clipped.
TEST_F(OutputFileTest, AStreamAndAFileHoldTheSameSamples) {
  const int frames = 1000;
  const int channels = 2;
  const std::vector<double> samples = testSamples(frames, channels);
  const std::string pipe = (dir_ / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (SampleEncoding encoding :
       {SampleEncoding::kPcm16, SampleEncoding::kPcm24, SampleEncoding::kPcm32,
        SampleEncoding::kFloat32, SampleEncoding::kFloat64}) {
    const AudioFormat format{AudioContainer::kWav, encoding, 44100, channels};
    const auto writeTo = [&](const std::string& path) {
      auto file = OutputFile::open(path, true, err_);
      ASSERT_NE(file, nullptr) << err_.str();
      std::string error;
      auto writer = makeAudioWriter(format, *file, frames, &error);
      ASSERT_NE(writer, nullptr) << error;
      EXPECT_EQ(file->seekable(), path != pipe);
      ASSERT_TRUE(writer->write(samples.data(), frames / 2));
      ASSERT_TRUE(writer->write(samples.data() + frames, frames - frames / 2));
      ASSERT_TRUE(writer->finish());
      writer.reset();
      ASSERT_TRUE(file->commit(err_)) << err_.str();
    };
    const std::string filePath = (dir_ / "file.wav").string();
    writeTo(filePath);
    std::string streamed;
    std::thread reader([&] {
      std::ifstream in(pipe, std::ios::binary);
      streamed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    writeTo(pipe);
    reader.join();
    const std::string streamPath = (dir_ / "stream.wav").string();
    std::ofstream(streamPath, std::ios::binary) << streamed;

    SF_INFO fileInfo, streamInfo;
    const std::vector<double> fromFile = readBack(filePath, &fileInfo);
    const std::vector<double> fromStream = readBack(streamPath, &streamInfo);
    ASSERT_EQ(fileInfo.frames, frames) << encodingText(encoding);
    ASSERT_EQ(streamInfo.frames, frames) << encodingText(encoding);
    EXPECT_EQ(fileInfo.format & SF_FORMAT_SUBMASK, streamInfo.format & SF_FORMAT_SUBMASK);
    EXPECT_EQ(fromFile, fromStream) << encodingText(encoding);

    const int bits = encoding == SampleEncoding::kPcm16   ? 16
                     : encoding == SampleEncoding::kPcm24 ? 24
                     : encoding == SampleEncoding::kPcm32 ? 32
                                                          : 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      double expected = samples[i];
      if (bits > 0) {
        const double scale = std::ldexp(1.0, bits - 1);
        expected = std::min(std::max(std::nearbyint(samples[i] * scale), -scale), scale - 1);
      } else if (encoding == SampleEncoding::kFloat32) {
        expected = static_cast<float>(samples[i]);
      }
      ASSERT_EQ(fromFile[i], expected) << encodingText(encoding) << " sample " << i;
    }
  }
}

// Our WAV writer against libsndfile: the WAV file it writes reads back through libsndfile
// with the values libsndfile itself stored in an AIFF file of the same samples, and with the
// length of what was written whatever length was expected (none, too many, too few), since
// the header is corrected when the file is finished. Blocks of odd sizes, one larger than
// the writer's buffer, cross its flushes.
TEST_F(OutputFileTest, OurWavFilesReadBackAsLibsndfileWritesTheSamples) {
  const int channels = 3;
  const int frames = 50000;  // 3 x 50000 x 8 bytes: more than one buffer of the writer
  const std::vector<double> samples = testSamples(frames, channels);
  const auto writeFile = [&](const std::string& path, AudioContainer container,
                             SampleEncoding encoding, int64_t expected) {
    auto file = OutputFile::open(path, true, err_);
    ASSERT_NE(file, nullptr) << err_.str();
    std::string error;
    auto writer = makeAudioWriter({container, encoding, 48000, channels}, *file, expected, &error);
    ASSERT_NE(writer, nullptr) << error;
    int done = 0;
    for (const int block : {1, 777, 40000, frames}) {
      const int count = std::min(block, frames - done);
      ASSERT_TRUE(writer->write(samples.data() + static_cast<size_t>(done) * channels, count));
      done += count;
    }
    ASSERT_TRUE(writer->finish());
    writer.reset();
    ASSERT_TRUE(file->commit(err_)) << err_.str();
  };
  for (SampleEncoding encoding :
       {SampleEncoding::kPcm16, SampleEncoding::kPcm24, SampleEncoding::kPcm32,
        SampleEncoding::kFloat32, SampleEncoding::kFloat64}) {
    const std::string aiffPath = (dir_ / "reference.aiff").string();
    writeFile(aiffPath, AudioContainer::kAiff, encoding, frames);
    SF_INFO aiffInfo;
    const std::vector<double> reference = readBack(aiffPath, &aiffInfo);
    ASSERT_EQ(aiffInfo.frames, frames) << encodingText(encoding);
    for (const int64_t expected :
         {int64_t{-1}, int64_t{frames} + 4321, int64_t{frames} - 1, int64_t{frames}}) {
      const std::string wavPath = (dir_ / "ours.wav").string();
      writeFile(wavPath, AudioContainer::kWav, encoding, expected);
      SF_INFO wavInfo;
      const std::vector<double> fromWav = readBack(wavPath, &wavInfo);
      ASSERT_EQ(wavInfo.frames, frames) << encodingText(encoding) << " expecting " << expected;
      EXPECT_EQ(wavInfo.channels, channels);
      EXPECT_EQ(wavInfo.samplerate, 48000);
      EXPECT_EQ(wavInfo.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
      EXPECT_EQ(wavInfo.format & SF_FORMAT_SUBMASK, aiffInfo.format & SF_FORMAT_SUBMASK);
      EXPECT_EQ(fromWav, reference) << encodingText(encoding) << " expecting " << expected;
      // The data chunk holds exactly the samples: nothing trails them.
      const int bytes = encoding == SampleEncoding::kPcm16     ? 2
                        : encoding == SampleEncoding::kPcm24   ? 3
                        : encoding == SampleEncoding::kFloat64 ? 8
                                                               : 4;
      const bool floating =
          encoding == SampleEncoding::kFloat32 || encoding == SampleEncoding::kFloat64;
      const uint32_t dataBytes = static_cast<uint32_t>(frames * channels * bytes);
      EXPECT_EQ(fs::file_size(wavPath), (floating ? 58u : 44u) + dataBytes);
      // The sizes of the header are those of what was written, not of what was expected.
      std::ifstream in(wavPath, std::ios::binary);
      uint8_t header[58] = {};
      in.read(reinterpret_cast<char*>(header), sizeof header);
      const auto little = [&](size_t at) {
        return static_cast<uint32_t>(header[at] | header[at + 1] << 8 | header[at + 2] << 16 |
                                     static_cast<uint32_t>(header[at + 3]) << 24);
      };
      EXPECT_EQ(little(4), (floating ? 50u : 36u) + dataBytes);
      EXPECT_EQ(little(floating ? 54 : 40), dataBytes);
      if (floating) {
        EXPECT_EQ(little(46), static_cast<uint32_t>(frames));  // the fact chunk
      }
    }
  }
}

TEST(AudioFormats, ContainersAndEncodings) {
  EXPECT_EQ(containerOfFileName("a/b.FLAC"), AudioContainer::kFlac);
  EXPECT_EQ(containerOfFileName("x.aif"), AudioContainer::kAiff);
  EXPECT_EQ(containerOfFileName("x.pcm"), AudioContainer::kRaw);
  EXPECT_EQ(containerOfFileName("dir.flac/x"), std::nullopt);
  EXPECT_EQ(containerOfFileName(".wav"), std::nullopt);
  struct Case {
    AudioContainer container;
    int bits;
    bool floating;
    bool ok;
    SampleEncoding encoding;
  };
  const Case cases[] = {
      {AudioContainer::kWav, 0, false, true, SampleEncoding::kFloat32},
      {AudioContainer::kFlac, 0, false, true, SampleEncoding::kPcm24},
      {AudioContainer::kWav, 32, false, true, SampleEncoding::kPcm32},
      {AudioContainer::kRaw, 64, true, true, SampleEncoding::kFloat64},
      {AudioContainer::kAiff, 16, false, true, SampleEncoding::kPcm16},
      {AudioContainer::kFlac, 32, false, false, {}},
      {AudioContainer::kFlac, 0, true, false, {}},
      {AudioContainer::kWav, 64, false, false, {}},
      {AudioContainer::kWav, 8, false, false, {}},
      {AudioContainer::kWav, 16, true, false, {}},
  };
  for (const Case& c : cases) {
    SampleEncoding encoding{};
    std::string error;
    EXPECT_EQ(chooseEncoding(c.container, c.bits, c.floating, &encoding, &error), c.ok) << c.bits;
    if (c.ok)
      EXPECT_EQ(encoding, c.encoding) << c.bits;
    else
      EXPECT_FALSE(error.empty());
  }
}

TEST(JsonWriter, EscapesAndReplacesInvalidText) {
  EXPECT_EQ(JsonWriter::quote("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\u0001\"");
  EXPECT_EQ(JsonWriter::quote("\xC3\xA9\xF0\x9F\x8E\xB5"),
            "\"\xC3\xA9\xF0\x9F\x8E\xB5\"");  // é and a note
  // A lone Latin-1 byte, an overlong form, a surrogate, a cut sequence.
  EXPECT_EQ(JsonWriter::quote("\xE9"), "\"\xEF\xBF\xBD\"");
  EXPECT_EQ(JsonWriter::quote("\xC0\xAF"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(JsonWriter::quote("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(JsonWriter::quote("\xE2\x82"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");

  std::ostringstream out;
  JsonWriter json(out);
  json.beginObject();
  json.key("a");
  json.value(0.1);
  json.key("b");
  json.beginArray();
  json.value(int64_t{-3});
  json.null();
  json.value(std::nan(""));
  json.endArray();
  json.key("c");
  json.beginObject();
  json.endObject();
  json.endObject();
  EXPECT_EQ(out.str(),
            "{\n  \"a\": 0.1,\n  \"b\": [\n    -3,\n    null,\n    null\n  ],\n  \"c\": {}\n}\n");
}

// A module's texts end their lines with "\r\n" or "\n", the last one often too.
TEST(TextLines, SplitsAtEitherLineBreak) {
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\r\ntwo\n", {"one", "two"}},
      {"one\n\nthree", {"one", "", "three"}},
      {"\r\n", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(linesOf(c.text), c.lines) << c.text;
}

// A file put together byte by byte: an ID3v2.3 tag with a picture behind an unsynchronised
// tag body, an MPEG-2 layer III Info frame with LAME's extension, two audio frames, ID3v1.
TEST(FileFacts, ReadsTheHeaderTheEncoderTagAndThePictures) {
  using test::operator+;
  // APIC: encoding 0, "image/png", type 3, description "Cover", then 6 data bytes, one of which
  // is 0xFF before 0xE3, so that the tag's un-synchronisation puts a zero between them.
  const test::Bytes picture = test::bytes(std::string("\0image/png\0\x03"
                                                      "Cover\0",
                                                      18)) +
                              test::Bytes{1, 2, 0xFF, 0xE3, 4, 5};
  const test::Bytes tagBody =
      test::unsynchronised(test::id3Frame(3, "APIC", picture)) + test::Bytes(20, 0);  // padding
  std::vector<uint8_t> bytes = test::id3Tag(3, tagBody, 0x80);
  auto put = [&](std::initializer_list<int> values) {
    for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  };
  auto putText = [&](const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
  };
  const size_t tagBytes = bytes.size();

  // MPEG-2 layer III, 24000 Hz, 64 kbit/s, mono: 72 * 64000 / 24000 = 192 bytes a frame.
  auto putFrame = [&](bool info) {
    const size_t start = bytes.size();
    put({0xFF, 0xF3, 0x84, 0xC0});
    bytes.resize(start + 192, 0);
    if (!info) return;
    uint8_t* tag = bytes.data() + start + 4 + 9;
    std::memcpy(tag, "Info", 4);
    tag[7] = 1;  // frame count only
    tag[11] = 2;
    uint8_t* ext = tag + 12;
    std::memcpy(ext, "LAME3.100", 9);
    ext[9] = 0x01;  // CBR
    ext[10] = 110;  // lowpass 11000 Hz
    ext[20] = 64;
    ext[21] = 0x24;  // delay 576 = 0x240, padding 1234 = 0x4D2
    ext[22] = 0x04;
    ext[23] = 0xD2;
  };
  putFrame(true);
  putFrame(false);
  putFrame(false);
  putText("TAG");
  bytes.resize(bytes.size() + 125, ' ');

  const fs::path path =
      fs::temp_directory_path() / ("morbex_facts_" + std::to_string(::getpid()) + ".mp3");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  FileFacts facts;
  std::string error;
  ASSERT_TRUE(readFileFacts(path.string(), &facts, &error)) << error;
  fs::remove(path);
  EXPECT_EQ(facts.fileSize, bytes.size());
  EXPECT_EQ(facts.id3v2Version, "2.3.0");
  EXPECT_EQ(facts.id3v2Bytes, tagBytes);
  EXPECT_TRUE(facts.id3v1);
  EXPECT_FALSE(facts.ape);
  EXPECT_EQ(facts.audioBytes, 3u * 192);
  ASSERT_TRUE(facts.found);
  EXPECT_EQ(facts.firstFrameOffset, tagBytes);
  EXPECT_EQ(facts.mpegVersion, "2");
  EXPECT_EQ(facts.layer, 3);
  EXPECT_EQ(facts.sampleRate, 24000);
  EXPECT_EQ(facts.samplesPerFrame, 576);
  EXPECT_EQ(facts.channelMode, "mono");
  EXPECT_EQ(facts.audioBitrateKbps, 64);
  ASSERT_TRUE(facts.encoderTag.has_value());
  EXPECT_EQ(facts.encoderTag->tag, "Info");
  EXPECT_EQ(facts.encoderTag->encoder, "LAME3.100");
  EXPECT_EQ(facts.encoderTag->mode, "CBR");
  EXPECT_EQ(facts.encoderTag->lowpassHz, 11000);
  EXPECT_EQ(facts.encoderTag->frames, 2);
  EXPECT_EQ(facts.encoderTag->delay, 576);
  EXPECT_EQ(facts.encoderTag->padding, 1234);
  ASSERT_EQ(facts.pictures.size(), 1u);
  EXPECT_EQ(facts.pictures[0].type, 3);
  EXPECT_STREQ(pictureTypeName(facts.pictures[0].type), "front cover");
  EXPECT_EQ(facts.pictures[0].mime, "image/png");
  EXPECT_EQ(facts.pictures[0].description, "Cover");
  EXPECT_EQ(facts.pictures[0].bytes, 6u);
}

}  // namespace
}  // namespace morbex::host

namespace morbex::host {
namespace {

TEST(RateArgument, TakesHertzAndKilohertzAndRefusesFractionsOfAHertz) {
  struct Case {
    const char* text;
    int hertz;  // 0: refused
  };
  const Case cases[] = {{"48000", 48000}, {"44.1k", 44100}, {"48k", 48000},  {"22.05K", 22050},
                        {"8k", 8000},     {"22050.5", 0},   {"44.1005k", 0}, {"k", 0},
                        {"", 0},          {"4x", 0},        {"1.2.3", 0},    {"-48000", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int hertz = -1;
    std::string error;
    EXPECT_EQ(parseRateArgument(c.text, &hertz, &error), c.hertz != 0) << error;
    if (c.hertz != 0) {
      EXPECT_EQ(hertz, c.hertz);
    }
  }
}

TEST(UsageMessage, SpeaksInTheToolsWords) {
  struct Case {
    const char* name;
    const char* text;
    const char* said;
  };
  const Case cases[] = {
      {"ConversionError", "Could not convert: --rate = 44.1x", "--rate: '44.1x' is not a number"},
      {"decode", "The following arguments were not expected: --b --a", "unknown options --b, --a"},
      {"ExtrasError", "The following argument was not expected: song.mp3",
       "unexpected argument song.mp3"},
      {"RequiredError", "file is required", "no input file"},
      {"ArgumentMismatch", "-o,--output: 1 required TEXT missing", "--output needs a value"},
      {"ExcludesError", "--cbr excludes --vbr", "--cbr and --vbr cannot be used together"},
  };
  for (const Case& c : cases) EXPECT_EQ(usageMessage(c.name, c.text), c.said) << c.text;
}

TEST(PeakPicture, RoundTicksScalesAndColours) {
  // Seconds per pixel, minimum spacing in pixels, the step: an hour across 1200 pixels ticks
  // every 5 minutes, not every 500 seconds.
  struct Tick {
    double secondsPerPixel;
    double step;
  };
  for (const Tick& t : {Tick{3600.0 / 1200, 300}, Tick{60.0 / 1200, 5}, Tick{5.0 / 1200, 0.5},
                        Tick{600.0 / 1200, 60}, Tick{86400.0 / 1200, 7200}, Tick{0.1 / 1200, 0.01}}) {
    EXPECT_DOUBLE_EQ(tickStep(t.secondsPerPixel, 90), t.step) << t.secondsPerPixel;
  }
  PeakPictureView linear;
  EXPECT_DOUBLE_EQ(lanePosition(0.5, linear), 0.5);
  EXPECT_DOUBLE_EQ(lanePosition(-2.0, linear), -1.0);
  PeakPictureView db = linear;
  db.scale = AmplitudeScale::kDecibels;
  EXPECT_DOUBLE_EQ(lanePosition(1.0, db), 1.0);
  EXPECT_NEAR(lanePosition(-0.1, db), -2.0 / 3.0, 1e-12);  // -20 dB of a 60 dB range
  EXPECT_DOUBLE_EQ(lanePosition(0.0001, db), 0.0);       // below the floor
  // A file peaking at -32 dBFS, normalised, reaches the lane's edge.
  ServedPeaks quiet;
  quiet.channels = 1;
  quiet.count = 2;
  quiet.maxes = {0.02, 0.025};
  quiet.mins = {-0.01, -0.0125};
  linear.gain = normalizingGain(quiet);
  EXPECT_DOUBLE_EQ(lanePosition(0.025, linear), 1.0);
  Rgb color;
  EXPECT_TRUE(parseColor("#1f3A73", &color));
  EXPECT_DOUBLE_EQ(color.g, 0x3A / 255.0);
  for (const char* bad : {"1f3a7", "blue", "1f3a7g", ""}) EXPECT_FALSE(parseColor(bad, &color)) << bad;
}

TEST(ProgressBar, NamesTheFileAndTellsTimesAndSpeed) {
  std::ostringstream err;
  double now = 100.0;
  ProgressBar bar(true, err, fileLabel("music/long.mp3"), [&now] { return now; });
  bar.setSampleRate(44100);
  // 10 s of audio in 2 s: 40 % done, 3 s left, five times real time.
  EXPECT_EQ(bar.lineAt(441000, 1102500, 2.0),
            "long.mp3  [############..................]  40%  0:02 elapsed, 0:03 left, 5.0x");
  now = 102.0;
  bar.show(441000, 1102500);
  bar.end();
  EXPECT_NE(err.str().find("0:03 left"), std::string::npos) << err.str();
  // A batch: a label and counts of jobs, no speed.
  ProgressBar batch(true, err, "3/10 files", [] { return 0.0; });
  EXPECT_EQ(batch.lineAt(3, 10, 0.2).find("x"), std::string::npos);
  EXPECT_EQ(batch.lineAt(3, 10, 0.2).rfind("3/10 files  [", 0), 0u);
  // Not on a terminal: nothing at all.
  std::ostringstream none;
  ProgressBar off(false, none, "a.mp3");
  off.show(1, 2);
  off.end();
  EXPECT_TRUE(none.str().empty());
}

}  // namespace
}  // namespace morbex::host
