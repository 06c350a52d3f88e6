// The morbex-host commands driven as functions, with the built module, on files made here:
// what they print, what they write and how they fail.
#include "commands/command_table.h"
#include "commands/decode_command.h"
#include "commands/encode_command.h"
#include "commands/info_command.h"
#include "commands/modules_command.h"
#include "runtime/host_settings.h"

#include <test_paths.h>
#include <vbri_header.h>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace morbex::host {
namespace {

namespace fs = std::filesystem;

// Calls the commands in process, captures what they print in string streams and compares their
// status: 0 for success, 1 for a job that failed, 2 for options that are refused. The Commands
// fixture makes a sine, its MP3, a noise file and a text file once, and its tests share them.
// Decoded WAV files are read back with readWav and compared value by value, mostly with another
// decode of the same MP3. Tests skip when the module or an outside program they need is missing,
// while the EncodeOptions tests need neither. The host settings outlive a command, so the encode
// test clears the metadata it leaves there.
std::string modulePath() { return (morbex::test::binaryDir() / "morbex_mp3.so").string(); }

// The samples are interleaved: in a stereo file, frame n has its left value at n * 2 and its right
// one at n * 2 + 1. The loops below index by value, not by frame.
struct Decoded {
  SF_INFO info{};
  std::vector<double> samples;
};

// libsndfile scales integer formats to the range -1 to 1 when reading doubles, so 16-bit, 24-bit
// and float files can be compared alike. A file that cannot be opened gives zero frames and no
// samples, which the callers notice by the frame count they check.
Decoded readWav(const std::string& path) {
  Decoded d;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &d.info);
  if (f == nullptr) return d;
  d.samples.resize(static_cast<size_t>(d.info.frames) * static_cast<size_t>(d.info.channels));
  sf_readf_double(f, d.samples.data(), d.info.frames);
  sf_close(f);
  return d;
}

class Commands : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The files made here are shared, so a test must
  // write its own output under another name and leave these as they are.
  static void SetUpTestSuite() {
    // The process id keeps two runs of the tests at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("morbex_commands_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // Three seconds of a stereo sine, encoded by LAME at 128 kbit/s.
    const std::string wav = (dir_ / "sine.wav").string();
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(wav.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // Three seconds are 132300 frames, or 264600 interleaved values. The length of 132300 comes
    // back throughout the tests below.
    std::vector<double> s(44100 * 3 * 2);
    for (size_t i = 0; i < s.size() / 2; ++i) {
      // The channels differ in pitch and level, so a comparison that is off by a single value
      // lands on the other channel and shows a large difference.
      s[i * 2] = 0.5 * std::sin(2 * M_PI * 440.0 * i / 44100.0);
      s[i * 2 + 1] = 0.25 * std::sin(2 * M_PI * 660.0 * i / 44100.0);
    }
    sf_writef_double(f, s.data(), 44100 * 3);
    sf_close(f);
    mp3_ = (dir_ / "sine.mp3").string();
    // A title and a time reference of 2 s, so that info has a start offset and metadata to show.
    const std::string command = "lame --quiet -b 128 --tt Sine --tv TXXX=TIME_REFERENCE=88200 '" +
                                wav + "' '" + mp3_ + "' 2>/dev/null";
    // A missing encoder is no failure here: the flag stays false and the tests that need the MP3
    // skip themselves, while those that work with the noise and text files still run.
    haveMp3_ = std::system(command.c_str()) == 0 && fs::exists(mp3_);
    // An MPEG frame header starts with the byte FF, so 20000 bytes of 5A offer no place to
    // synchronize to.
    std::ofstream(dir_ / "noise.mp3") << std::string(20000, '\x5A');
    std::ofstream(dir_ / "notes.txt") << "not audio";
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Runs before each test of the fixture. A skip raised here keeps the test's body from running.
  void SetUp() override {
    if (!fs::exists(modulePath())) GTEST_SKIP() << "module not built";
  }

  // These are static because SetUpTestSuite fills them once for the suite. GoogleTest builds a new
  // fixture object for each test, so the two streams below start empty every time.
  static fs::path dir_;
  static std::string mp3_;
  static bool haveMp3_;
  std::ostringstream out_;
  std::ostringstream err_;
};

fs::path Commands::dir_;
std::string Commands::mp3_;
bool Commands::haveMp3_ = false;

TEST_F(Commands, ModulesListsRegistrationsAndExtensions) {
  EXPECT_EQ(runModules({modulePath()}, out_, err_), 0) << err_.str();
  EXPECT_NE(out_.str().find("1. pcmsrc  [source type]"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("0: MP1;MP2;MP3;MPA"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("4096: MORBINDEX"), std::string::npos) << out_.str();

  // New streams keep the listing above out of the text searched for the load error.
  std::ostringstream out, err;
  EXPECT_EQ(runModules({(dir_ / "missing.so").string()}, out, err), 1);
  EXPECT_NE(err.str().find("cannot load module"), std::string::npos) << err.str();
}

TEST_F(Commands, UnreadableFilesFailWithAReason) {
  struct Case {
    std::string file;
    const char* reason;
  };
  // The four cases fail at different points: no file, a file without a frame, a file recognized as
  // text, and a folder. Both info and decode must give the same reason for each.
  const Case cases[] = {
      {(dir_ / "missing.mp3").string(), "No such file or directory"},
      {(dir_ / "noise.mp3").string(), "Error synchronizing to MPEG bitstream"},
      {(dir_ / "notes.txt").string(), "it holds text, not MPEG audio"},
      {dir_.string(), "is a directory"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    InfoOptions info;
    info.module = modulePath();
    info.files = {c.file};
    EXPECT_EQ(runInfo(info, out, err), 1) << c.file;
    EXPECT_NE(err.str().find(c.reason), std::string::npos) << err.str();

    std::ostringstream out2, err2;
    DecodeOptions decode;
    decode.module = modulePath();
    decode.files = {c.file};
    // All cases share this output name. It must not exist after any of them, so a failed decode
    // may not leave even an empty WAV behind.
    decode.output = (dir_ / "never.wav").string();
    EXPECT_EQ(runDecode(decode, out2, err2), 1) << c.file;
    EXPECT_NE(err2.str().find(c.reason), std::string::npos) << err2.str();
    EXPECT_FALSE(fs::exists(decode.output));
  }
}

TEST_F(Commands, BadOptionsAndUnwritableOutput) {
  if (!haveMp3_) GTEST_SKIP() << "lame not available";
  DecodeOptions base;
  base.module = modulePath();
  base.files = {mp3_};
  base.output = (dir_ / "bad.wav").string();
  // Each copy changes one field of options that are otherwise good, so the refusal can only come
  // from that field.
  auto bits = base;
  bits.bits = 8;
  auto start = base;
  start.start = TimeArgument{-1.0};
  auto rate = base;
  rate.rate = 10;
  auto channels = base;
  channels.channels = 100;
  for (const DecodeOptions& o : {bits, start, rate, channels}) {
    std::ostringstream out, err;
    // Status 2 marks options refused as such. The unwritable path further down has good options
    // and fails at the job itself, which gives 1.
    EXPECT_EQ(runDecode(o, out, err), 2);
    EXPECT_FALSE(err.str().empty());
  }
  auto unwritable = base;
  // The parent folders do not exist, and the decode is expected to report that and not to create
  // them.
  unwritable.output = (dir_ / "no" / "such" / "folder.wav").string();
  EXPECT_EQ(runDecode(unwritable, out_, err_), 1);
  EXPECT_NE(err_.str().find("cannot write"), std::string::npos) << err_.str();
}

TEST_F(Commands, InfoReportsFormatLengthAndBitrate) {
  if (!haveMp3_) GTEST_SKIP() << "lame not available";
  InfoOptions info;
  info.module = modulePath();
  info.files = {mp3_};
  ASSERT_EQ(runInfo(info, out_, err_), 0) << err_.str();
  const std::string text = out_.str();
  EXPECT_NE(text.find("Format: 44100 Hz, 2 channels"), std::string::npos) << text;
  // LAME's header gives the delay and padding, so the length is exactly the input's.
  EXPECT_NE(text.find("Length: 0:00:03.000 (132300 samples)"), std::string::npos) << text;

  // The properties view, line by line: the bitrate is the audio bytes (the file less the
  // ID3v2 tag in front and the ID3v1 tag LAME puts behind) over the length.
  std::ifstream in(mp3_, std::ios::binary);
  char head[10] = {};
  char tail[3] = {};
  in.read(head, sizeof head);
  in.seekg(-128, std::ios::end);
  in.read(tail, sizeof tail);
  // The sum below subtracts both tags, so it holds only if both are really there.
  ASSERT_EQ(std::string(head, 3), "ID3");
  ASSERT_EQ(std::string(tail, 3), "TAG");
  // Plain char may be signed. Without the step through unsigned char, a byte of 80 hexadecimal or
  // more would turn into a huge number.
  const auto byte = [&](int i) {
    return static_cast<uintmax_t>(static_cast<unsigned char>(head[i]));
  };
  // An ID3v2 size holds seven bits in each of its four bytes and does not count the ten-byte
  // header. Bytes 0, 0, 2, 1 would mean 2 * 128 + 1 = 257, so 267 bytes in front of the audio. The
  // 128 added last is the ID3v1 tag.
  const uintmax_t tagBytes =
      10 + ((byte(6) << 21) | (byte(7) << 14) | (byte(8) << 7) | byte(9)) + 128;
  const double kbps = static_cast<double>(fs::file_size(mp3_) - tagBytes) * 8 / 3.0 / 1000;
  char bitrateLine[64];
  std::snprintf(bitrateLine, sizeof bitrateLine, "  Bitrate (average): %.0f kbps\n", kbps);
  // The first entry spans five lines, so it also fixes their order and that nothing stands between
  // them. The other entries may appear anywhere in the text.
  for (const std::string& line : std::vector<std::string>{
           "Properties:\n  MPEG layer 3, @ 44100 Hz 2 channels\n  Length: 0:00:03.000\n  Encoding: "
           "CBR\n"
           "  Channel Mode: Joint Stereo\n",
           bitrateLine, " frames in file [indexed]\n", "  Start offset: 0:00:02.000\n",
           "Title: Sine\n", "TXXX:TIME_REFERENCE: 88200\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  // Shown once: the properties view already holds it.
  EXPECT_EQ(text.find("Start offset"), text.rfind("Start offset")) << text;

  // Kept delay and padding: whole frames.
  std::ostringstream rawOut, rawErr;
  info.raw = true;
  ASSERT_EQ(runInfo(info, rawOut, rawErr), 0) << rawErr.str();
  const std::string raw = rawOut.str();
  const size_t open = raw.find("Length: ");
  ASSERT_NE(open, std::string::npos) << raw;
  // Takes the number behind the first bracket after the length, and atoll stops at the first
  // character that is no digit: "(135936 samples)" gives 135936, which is 118 frames of 1152.
  const long long samples = std::atoll(raw.c_str() + raw.find('(', open) + 1);
  EXPECT_GT(samples, 132300 + 1105) << raw;
  EXPECT_EQ(samples % 1152, 0) << raw;
  EXPECT_NE(raw.find(std::to_string(samples / 1152) + " frames in file [indexed]"),
            std::string::npos)
      << raw;
}

// The host's own reading of the file kinds the module learnt late (a free-format stream, a
// VBRI header, iTunes' gapless comment without a LAME tag) must find the stream and split what
// the module removes as the module does: the text's and the JSON's start and end add up to the
// raw length less the corrected one, and the corrected decode is the raw decode from the start
// the host names on.
TEST_F(Commands, InfoSplitsWhatTheModuleRemovesFromEachFileKind) {
  if (!haveMp3_) GTEST_SKIP() << "lame not available";
  const std::string wav = (dir_ / "sine.wav").string();
  // Reports success only if the encoder ended well and its file exists, since its error output is
  // thrown away.
  const auto lame = [&](const std::string& options, const fs::path& out) {
    const std::string command =
        "lame --quiet " + options + " '" + wav + "' '" + out.string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0 && fs::exists(out);
  };
  const auto readBytes = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    const char* name;
    // Makes the file under the given path and returns false if it cannot. The cases are built
    // first and their files are made one by one in the loop below.
    std::function<bool(const fs::path&)> make;
    const char* stream;  // in the text's stream line
    const char* source;  // what the delay line names
  };
  // A layer III frame at 44100 Hz takes 144 * bitrate / 44100 bytes, rounded down: 320 kbit/s
  // gives 1044 and 128 kbit/s gives 417, the two sizes used in these cases.
  const std::vector<Case> cases = {
      {"free format", [&](const fs::path& out) { return lame("--freeformat -b 320", out); },
       "free format (1044 bytes a frame)", "(LAME tag: delay 576"},
      // An untagged CBR stream behind a VBRI frame of its header (417 bytes at 128 kbit/s):
      // a delay other than LAME's usual one, so that the default split shows.
      {"VBRI",
       [&](const fs::path& out) {
         // The option -t leaves out LAME's own tag frame. With it the stream would carry a second
         // statement of its delay, and the VBRI header would not be the one source.
         const fs::path plain = dir_ / "vbri_audio.mp3";
         if (!lame("-t -b 128", plain)) return false;
         std::vector<uint8_t> audio = readBytes(plain);
         // The first four bytes are taken as a frame header next, so there must be a full frame
         // and it must start with a sync byte.
         if (audio.size() < 417 || audio[0] != 0xFF) return false;
         // Puts the header together with its first byte on top and clears bit 9, the padding bit.
         // A padded frame is 418 bytes long, so with the bit left set the 417-byte header frame
         // would announce one byte too many and the audio behind it would be looked for in the
         // wrong place.
         const uint32_t header = ((uint32_t{audio[0]} << 24) | (uint32_t{audio[1]} << 16) |
                                  (uint32_t{audio[2]} << 8) | audio[3]) &
                                 ~uint32_t{0x200};
         test::VbriFields fields;
         fields.delay = 1000;
         fields.bytes = static_cast<uint32_t>(audio.size());
         fields.frames = static_cast<uint32_t>(audio.size() / 417);
         std::vector<uint8_t> bytes = test::makeVbriFrame(header, 417, fields);
         bytes.insert(bytes.end(), audio.begin(), audio.end());
         std::ofstream(out, std::ios::binary)
             .write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
         return true;
       },
       "MPEG-1 layer III", "(VBRI header: delay 1000, no padding)"},
      // The delay counts the decoder's 529: 576 + 529 = 0x451; 3 s = 132300 = 0x204CC.
      {"iTunSMPB",
       [&](const fs::path& out) {
         if (!lame("-t -b 128", out)) return false;
         // Encoding 1 stores the comment as UTF-16, so its name and fields have to be decoded
         // before they can be matched. The third field, 200 hexadecimal, is the padding of 512
         // expected below.
         const std::string command =
             "/usr/bin/python3 -c \"import sys; from mutagen.id3 import ID3, COMM; t = ID3(); "
             "t.add(COMM(encoding=1, lang='eng', desc='iTunSMPB', text=[' 00000000 00000451 "
             "00000200 00000000000204CC 00000000'])); t.save(sys.argv[1])\" '" +
             out.string() + "' 2>/dev/null";
         return std::system(command.c_str()) == 0;
       },
       "MPEG-1 layer III", "(iTunes gapless comment: delay 1105, padding 512, 132300 samples)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / (std::string(c.name) + ".mp3");
    if (!c.make(file)) {
      // Missing lame has already skipped the test, so a fixture that fails here counts as a
      // failure. The loop goes on, and the other file kinds are still checked.
      ADD_FAILURE() << "fixture not made (lame, mutagen)";
      continue;
    }
    InfoOptions info;
    info.module = modulePath();
    info.files = {file.string()};
    std::ostringstream out, err, jsonOut;
    ASSERT_EQ(runInfo(info, out, err), 0) << err.str();
    const std::string text = out.str();
    EXPECT_NE(text.find("Stream: MPEG-1 layer III"), std::string::npos) << text;
    EXPECT_NE(text.find(c.stream), std::string::npos) << text;
    EXPECT_NE(text.find(c.source), std::string::npos) << text;
    // The matches refer to characters inside text and do not copy them, so the searched string
    // must be a named one that outlives them.
    std::smatch delay;
    ASSERT_TRUE(std::regex_search(
        text, delay, std::regex("Delay: (\\d+) samples removed at the start, (\\d+) at the end")))
        << text;
    const long long start = std::stoll(delay[1]);
    const long long end = std::stoll(delay[2]);
    info.json = true;
    ASSERT_EQ(runInfo(info, jsonOut, err), 0) << err.str();
    const std::string json = jsonOut.str();
    // The comma in the pattern closes the number: without it a start of 110 would also be found in
    // 1105.
    EXPECT_TRUE(std::regex_search(json, std::regex("\"delay\": ?" + std::to_string(start) + ",")))
        << json;
    EXPECT_TRUE(std::regex_search(json, std::regex("\"padding\": ?" + std::to_string(end) + ",")))
        << json;

    // The same options serve two decodes that differ in the raw flag and the output name, so
    // whatever differs between the files comes from the trimming.
    DecodeOptions decode;
    decode.module = modulePath();
    decode.files = {file.string()};
    decode.output = (dir_ / (std::string(c.name) + ".wav")).string();
    ASSERT_EQ(runDecode(decode, out, err), 0) << err.str();
    const Decoded corrected = readWav(decode.output);
    decode.raw = true;
    decode.output = (dir_ / (std::string(c.name) + "_raw.wav")).string();
    ASSERT_EQ(runDecode(decode, out, err), 0) << err.str();
    const Decoded raw = readWav(decode.output);
    // Here the length is known beforehand, because the comment states the number of samples. The
    // balance below would also hold if the host and the module agreed on a wrong length.
    if (std::string(c.name) == "iTunSMPB") {
      EXPECT_EQ(corrected.info.frames, 132300);
    }
    // This must hold before the loop runs, since it also keeps the loop inside the raw samples:
    // start frames are skipped and at most the corrected length is read behind them.
    ASSERT_EQ(raw.info.frames - start - end, corrected.info.frames);
    double worst = 0;
    for (size_t i = 0; i < corrected.samples.size(); ++i) {
      worst = std::max(
          worst, std::fabs(corrected.samples[i] - raw.samples[static_cast<size_t>(start) * 2 + i]));
    }
    EXPECT_LT(worst, 1e-6);
  }
}

// Blocks decoded from a start time must equal the same stretch of a decode from the start:
// the host's block times and continuity markers make consecutive reads continue seamlessly.
TEST_F(Commands, DecodeWritesTheRequestedStretchAndFormat) {
  if (!haveMp3_) GTEST_SKIP() << "lame not available";
  DecodeOptions full;
  full.module = modulePath();
  full.files = {mp3_};
  full.output = (dir_ / "full.wav").string();
  ASSERT_EQ(runDecode(full, out_, err_), 0) << err_.str();
  const Decoded whole = readWav(full.output);
  EXPECT_EQ(whole.info.frames, 132300);
  EXPECT_EQ(whole.info.channels, 2);
  EXPECT_EQ(whole.info.samplerate, 44100);
  EXPECT_EQ(whole.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

  DecodeOptions part = full;
  part.output = (dir_ / "part.wav").string();
  part.start = TimeArgument{1.0};
  part.duration = TimeArgument{0.5};
  // Half a second is 22050 frames, which blocks of 1000 do not divide: 22 full blocks are followed
  // by one of 50. This covers many block borders and a short last block.
  part.blockFrames = 1000;
  ASSERT_EQ(runDecode(part, out_, err_), 0) << err_.str();
  const Decoded stretch = readWav(part.output);
  // Stops the test on a wrong length, because a loop over an empty file would find no difference
  // and pass.
  ASSERT_EQ(stretch.info.frames, 22050);
  double worst = 0;
  for (size_t i = 0; i < stretch.samples.size(); ++i) {
    // The stretch starts at one second, so its first value lies 44100 frames of two values into
    // the whole decode.
    worst = std::max(worst, std::fabs(stretch.samples[i] - whole.samples[44100 * 2 + i]));
  }
  EXPECT_LT(worst, 1e-6);

  DecodeOptions mono = full;
  mono.output = (dir_ / "mono.wav").string();
  mono.channels = 1;
  mono.bits = 16;
  // A quarter of a second at 44100 Hz is 11025 frames. Mixing down to one channel must not change
  // that count.
  mono.duration = TimeArgument{0.25};
  ASSERT_EQ(runDecode(mono, out_, err_), 0) << err_.str();
  const Decoded m = readWav(mono.output);
  EXPECT_EQ(m.info.channels, 1);
  EXPECT_EQ(m.info.frames, 11025);
  EXPECT_EQ(m.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

  DecodeOptions resampled = full;
  resampled.output = (dir_ / "r48.wav").string();
  resampled.rate = 48000;
  resampled.bits = 24;
  ASSERT_EQ(runDecode(resampled, out_, err_), 0) << err_.str();
  const Decoded r = readWav(resampled.output);
  EXPECT_EQ(r.info.samplerate, 48000);
  // The three seconds keep their length at the new rate: 132300 * 48000 / 44100 = 144000.
  EXPECT_EQ(r.info.frames, 144000);
  EXPECT_EQ(r.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  // Oracle: ffmpeg's own resampler applied to the decode at the file's rate. Both compensate
  // their filter delay, so they agree sample for sample; a shift of one sample would differ by
  // about 0.03 on these sines.
  const std::string reference = (dir_ / "ffmpeg48.wav").string();
  // ffmpeg reads the WAV decoded above and not the MP3, so the comparison is between two
  // resamplers and does not depend on how ffmpeg decodes MP3.
  const std::string command = "ffmpeg -loglevel error -y -i '" + full.output +
                              "' -ar 48000 -c:a pcm_f32le '" + reference + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "ffmpeg not available";
  const Decoded oracle = readWav(reference);
  ASSERT_EQ(oracle.info.frames, r.info.frames);
  double worstDifference = 0;
  // Leaves out 4800 frames, a tenth of a second, at both ends, where the filters reach past the
  // signal and may treat the edge differently. With 288000 values in all, the unsigned subtraction
  // cannot wrap.
  for (size_t i = 4800 * 2; i < r.samples.size() - 4800 * 2; ++i) {
    worstDifference = std::max(worstDifference, std::fabs(r.samples[i] - oracle.samples[i]));
  }
  EXPECT_LT(worstDifference, 1e-3);
}

// Expectation on the MP3 source: keeping the encoder's delay and padding lengthens the file by
// them (LAME's 576 + 529 decoder delay at least), set through the source's project state.
TEST_F(Commands, RawKeepsTheEncoderDelayAndPadding) {
  if (!haveMp3_) GTEST_SKIP() << "lame not available";
  DecodeOptions raw;
  raw.module = modulePath();
  raw.files = {mp3_};
  raw.output = (dir_ / "raw.wav").string();
  raw.raw = true;
  ASSERT_EQ(runDecode(raw, out_, err_), 0) << err_.str();
  const Decoded d = readWav(raw.output);
  // Only a lower bound is checked, because the padding that fills the last frame comes on top. The
  // next line asks for whole frames.
  EXPECT_GT(d.info.frames, 132300 + 1105);
  EXPECT_EQ(d.info.frames % 1152, 0);

  // The corrected decode is the raw one without its first 1152 + 576 + 530 samples: the Info
  // frame, LAME's encoder delay and the decoder delay of the host's convention.
  DecodeOptions corrected = raw;
  corrected.output = (dir_ / "corrected.wav").string();
  corrected.raw = false;
  ASSERT_EQ(runDecode(corrected, out_, err_), 0) << err_.str();
  const Decoded c = readWav(corrected.output);
  ASSERT_EQ(c.info.frames, 132300);
  // 2258 frames of two values make 4516: the first corrected value must equal raw value 4516.
  const size_t shift = 2 * (1152 + 576 + 530);
  // Keeps the index i + shift inside the raw samples for the whole loop.
  ASSERT_GE(d.samples.size(), c.samples.size() + shift);
  double worst = 0;
  for (size_t i = 0; i < c.samples.size(); ++i) {
    worst = std::max(worst, std::fabs(c.samples[i] - d.samples[i + shift]));
  }
  EXPECT_LT(worst, 1e-7);
}

// The table as main walks it: a command line parsed into one entry's options reaches that
// entry's run, and a second table starts from fresh options.
TEST_F(Commands, TableEntriesRunWithTheOptionsTheyParsed) {
  if (!haveMp3_) GTEST_SKIP() << "lame not available";
  const auto parseAndRun = [](const std::vector<std::string>& words, std::ostream& out,
                              std::ostream& err) {
    // The table has to live until run returns: parsing fills the options that addOptions tied to
    // an entry, and the run of that same entry reads them.
    const std::vector<HostCommand> commands = hostCommands();
    CLI::App app;
    std::vector<CLI::App*> subcommands;
    for (const HostCommand& command : commands) {
      // Subcommands are added in the table's order, so index i means the same command in both
      // vectors when the parsed one is looked up below.
      subcommands.push_back(app.add_subcommand(command.name, command.description));
      command.addOptions(*subcommands.back());
    }
    // The array holds pointers into the caller's words, which therefore must stay alive during the
    // parse. The first element takes the place of the program name and is not read as an argument.
    std::vector<const char*> argv{"morbex-host"};
    for (const std::string& word : words) argv.push_back(word.c_str());
    app.parse(static_cast<int>(argv.size()), argv.data());
    for (size_t i = 0; i < commands.size(); ++i) {
      if (subcommands[i]->parsed()) return commands[i].run(out, err);
    }
    // No command has been parsed. The value differs from the 0, 1 and 2 that commands return, so
    // it cannot pass for one of their results.
    return -1;
  };
  std::vector<std::string> names;
  for (const HostCommand& command : hostCommands()) names.emplace_back(command.name);
  // The order counts as well as the names, so a command that is added or moved in the table needs
  // a change here too.
  EXPECT_EQ(names, (std::vector<std::string>{"modules", "info", "markers", "decode", "peaks",
                                             "encode", "tag", "properties", "encoder-settings"}));

  InfoOptions info;
  info.module = modulePath();
  info.files = {mp3_};
  info.raw = true;
  std::ostringstream direct, directErr;
  ASSERT_EQ(runInfo(info, direct, directErr), 0) << directErr.str();
  std::ostringstream out, err;
  ASSERT_EQ(parseAndRun({"info", "--module", modulePath(), "--raw", mp3_}, out, err), 0)
      << err.str();
  // Running the command directly with the same settings gives the expected text, so an option lost
  // or misread on the way through the parser shows as a difference.
  EXPECT_EQ(out.str(), direct.str());

  const std::string wav = (dir_ / "table.wav").string();
  ASSERT_EQ(parseAndRun({"decode", mp3_, "--module", modulePath(), "-o", wav, "--start", "0.5",
                         "--duration", "0.25", "--channels", "1", "--bits", "24"},
                        out, err),
            0)
      << err.str();
  const Decoded d = readWav(wav);
  EXPECT_EQ(d.info.frames, 11025);
  EXPECT_EQ(d.info.channels, 1);
  EXPECT_EQ(d.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);

  std::ostringstream modulesOut, modulesErr;
  ASSERT_EQ(parseAndRun({"modules", "--module", modulePath()}, modulesOut, modulesErr), 0)
      << modulesErr.str();
  EXPECT_NE(modulesOut.str().find("Module: " + modulePath()), std::string::npos)
      << modulesOut.str();
  // No option of the decode above survives into a new table's decode.
  std::ostringstream fresh, freshErr;
  EXPECT_EQ(
      parseAndRun({"decode", mp3_, "--module", modulePath(), "-o", wav, "-y"}, fresh, freshErr), 0)
      << freshErr.str();
  EXPECT_EQ(readWav(wav).info.frames, 132300);
}

// The options make the records the settings dialog makes for the same choices.
TEST(EncodeOptions, MakeTheDialogsRecords) {
  struct Case {
    const char* name;
    EncodeOptions options;
    Mp3EncodeChoice choice;
  };
  auto options = [](auto change) {
    EncodeOptions o;
    change(o);
    return o;
  };
  // Takes every field of the choice, so that each row below states in full what it expects and
  // leans on no default of Mp3EncodeChoice.
  auto choice = [](Mp3EncodeMode mode, int kbps, int quality, int vbrQ, bool joint, bool gain) {
    Mp3EncodeChoice c;
    c.mode = mode;
    c.bitrateKbps = kbps;
    c.quality = quality;
    c.vbrQuality = vbrQ;
    c.jointStereo = joint;
    c.replayGain = gain;
    return c;
  };
  // The rows spell out what an option left out stands for: 128 kbit/s, quality 2, VBR quality 4,
  // joint stereo on and replay gain off. The last row is used again by its index 4 after the loop,
  // so new rows belong behind it.
  const std::vector<Case> cases = {
      {"nothing given: CBR 128 at quality 2", options([](EncodeOptions&) {}),
       choice(Mp3EncodeMode::kCbr, 128, 2, 4, true, false)},
      {"--cbr 320 --quality 0 --no-joint",
       options([](EncodeOptions& o) { o.cbrKbps = 320, o.quality = 0, o.noJointStereo = true; }),
       choice(Mp3EncodeMode::kCbr, 320, 0, 4, false, false)},
      {"--vbr 0 --replaygain",
       options([](EncodeOptions& o) { o.vbrQuality = 0, o.replayGain = true; }),
       choice(Mp3EncodeMode::kVbr, 128, 2, 0, true, true)},
      {"--abr 96 --quality 9", options([](EncodeOptions& o) { o.abrKbps = 96, o.quality = 9; }),
       choice(Mp3EncodeMode::kAbr, 96, 9, 4, true, false)},
      {"--max --no-joint",
       options([](EncodeOptions& o) { o.maximum = true, o.noJointStereo = true; }),
       choice(Mp3EncodeMode::kMaximum, 128, 2, 4, false, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp3EncodeChoice made;
    std::string error;
    ASSERT_TRUE(encodeChoiceFor(c.options, &made, &error)) << error;
    const Mp3EncoderConfig got = makeMp3EncoderConfig(made);
    const Mp3EncoderConfig want = makeMp3EncoderConfig(c.choice);
    // Compares the records byte by byte, including bytes that belong to no field or that the mode
    // does not use. makeMp3EncoderConfig must therefore set every byte, or equal choices could
    // compare as different.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
  }
  // The maximum mode ignores the joint-stereo choice, as the dialog does.
  EXPECT_EQ(makeMp3EncoderConfig(cases[4].choice).flags, 0);

  // The values lie just outside what is allowed, such as -1 and 10 for the VBR quality. A bitrate
  // of 0 counts as given and is refused, not treated as an option left out. The last row asks for
  // two modes at once.
  const std::vector<std::pair<EncodeOptions, std::string>> refused = {
      {options([](EncodeOptions& o) { o.cbrKbps = 100; }), "--cbr takes one of 8, 16"},
      {options([](EncodeOptions& o) { o.cbrKbps = 0; }), "--cbr takes"},
      {options([](EncodeOptions& o) { o.abrKbps = 330; }), "--abr takes"},
      {options([](EncodeOptions& o) { o.vbrQuality = -1; }), "--vbr must lie"},
      {options([](EncodeOptions& o) { o.vbrQuality = 10; }), "--vbr must lie"},
      {options([](EncodeOptions& o) { o.quality = 10; }), "--quality must lie"},
      {options([](EncodeOptions& o) { o.cbrKbps = 128, o.maximum = true; }), "choose one of"},
  };
  for (const auto& [o, text] : refused) {
    Mp3EncodeChoice made;
    std::string error;
    EXPECT_FALSE(encodeChoiceFor(o, &made, &error)) << text;
    EXPECT_NE(error.find(text), std::string::npos) << error;
  }
}

TEST(EncodeOptions, MetadataEntriesAndThePicture) {
  EncodeOptions o;
  // The entry is split at its first equals sign, so later ones stay in the value: the first gives
  // the name ID3:TIT2 and the value "A = B". An empty value is kept as a pair.
  o.metadata = {"ID3:TIT2=A = B", "APE:Empty=", "IXML:NOTE=x"};
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string error;
  ASSERT_TRUE(sinkMetadataFor(o, &pairs, &error)) << error;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"ID3:TIT2", "A = B"}, {"APE:Empty", ""}, {"IXML:NOTE", "x"}};
  EXPECT_EQ(pairs, expected);
  // The simple names of the one vocabulary stand for their ID3v2 frame and APE item.
  o.metadata = {"title=x", "Album Artist=y"};
  // The vector still holds the three pairs of the call before. The exact comparison that follows
  // shows that a call replaces them and does not append.
  ASSERT_TRUE(sinkMetadataFor(o, &pairs, &error)) << error;
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                       {"ID3:TIT2", "x"}, {"APE:Title", "x"}, {"ID3:TPE2", "y"},
                       {"APE:Album Artist", "y"}}));
  // Each entry breaks a different rule: an unknown simple name, no equals sign, an empty prefix,
  // frame names that do not exist, a malformed language, a tag kind that is not written, and a
  // chapter whose second number is below its first.
  const std::pair<const char*, const char*> bad[] = {
      {"FOO=x", "unknown tag name 'FOO'"},
      {"ID3:TIT2", "NAME=VALUE"},
      {":TIT2=x", "unknown tag name"},
      {"ID3:WXYZ=x", "'ID3:WXYZ' is no ID3v2 frame"},
      {"ID3:ZZZZ=x", "'ID3:ZZZZ' is no ID3v2 frame"},
      {"ID3:COMM:1ab=x", "'ID3:COMM:1ab' is no ID3v2 frame"},
      {"VORBIS:TITLE=x", "'VORBIS:TITLE' is not written"},
      {"ID3:CHAP001=2000:1000:Back", "chapter ID3:CHAP001"},
  };
  for (const auto& [entry, reason] : bad) {
    o.metadata = {entry};
    EXPECT_FALSE(sinkMetadataFor(o, &pairs, &error)) << entry;
    EXPECT_NE(error.find(reason), std::string::npos) << entry << ": " << error;
  }
  // The last refused entry is still set. Left there, it would fail the next calls by itself, and
  // the picture would not be what is tested.
  o.metadata.clear();
  o.picture = "cover.gif";
  EXPECT_FALSE(sinkMetadataFor(o, &pairs, &error));
  o.picture = "/no/such/cover.png";
  EXPECT_FALSE(sinkMetadataFor(o, &pairs, &error));
  EXPECT_NE(error.find("cannot read picture"), std::string::npos) << error;
}

TEST_F(Commands, EncodeRendersThroughTheSinkWithTheHostsMetadata) {
  EncodeOptions o;
  o.module = modulePath();
  o.input = (dir_ / "sine.wav").string();
  o.output = (dir_ / "encoded.mp3").string();
  o.vbrQuality = 3;
  // One title goes to two kinds of tag, which makes the two pairs counted below. Its accented
  // letter must come back unchanged in the text info prints for the finished file.
  o.metadata = {"ID3:TIT2=Sinus à 440", "APE:Title=Sinus à 440"};
  const int status = runEncode(o, out_, err_);
  // Only a missing sink leads to a skip. Any other failure goes on to the assertion below and is
  // reported with its text.
  if (status == 1 && err_.str().find("no MP3 sink") != std::string::npos) {
    GTEST_SKIP() << "no LAME library";
  }
  ASSERT_EQ(status, 0) << err_.str();
  EXPECT_NE(out_.str().find("Wrote 132300 frames"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("MP3 (lame_enc) 44100Hz 2ch VBR V3 q=2"), std::string::npos) << out_.str();
  // The render's metadata went through the host's "EnumCurrentSinkMetadata".
  EXPECT_EQ(hostSettings().sinkMetadata.size(), 2u);
  InfoOptions info;
  info.module = modulePath();
  info.files = {o.output};
  std::ostringstream infoOut, infoErr;
  ASSERT_EQ(runInfo(info, infoOut, infoErr), 0) << infoErr.str();
  // The file is read back through the module's source, and the length equals the input's: what the
  // encoder adds at both ends has been removed again.
  EXPECT_NE(infoOut.str().find("132300 samples"), std::string::npos) << infoOut.str();
  EXPECT_NE(infoOut.str().find("Encoding: VBR"), std::string::npos) << infoOut.str();
  EXPECT_NE(infoOut.str().find("Sinus à 440"), std::string::npos) << infoOut.str();

  // The encoded file exists now: refused without a terminal, kept with -n, replaced with -y
  // (CBR 64 makes another file than VBR); no temporary file stays beside it.
  const std::string encoded = o.output;
  const auto bytesOf = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string first = bytesOf(encoded);
  const auto leftovers = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      // Searching backwards from position 0 can match only at the very start, so this counts names
      // that begin with the prefix. The finished encoded.mp3 has no leading dot and is not
      // counted.
      count += entry.path().filename().string().rfind(".encoded.mp3.", 0) == 0 ? 1 : 0;
    }
    return count;
  };
  // Takes the VBR choice back before CBR is set, so that the options name a single mode.
  o.vbrQuality.reset();
  o.cbrKbps = 64;
  std::ostringstream askedOut, askedErr;
  EXPECT_EQ(runEncode(o, askedOut, askedErr), 1);
  EXPECT_NE(askedErr.str().find("-y overwrites it, -n skips it"), std::string::npos)
      << askedErr.str();
  o.writing.overwrite = OverwritePolicy::kNever;
  std::ostringstream skippedOut, skippedErr;
  // Skipping counts as success: the status is 0 and the note goes to the error stream, leaving the
  // normal output empty.
  EXPECT_EQ(runEncode(o, skippedOut, skippedErr), 0);
  EXPECT_NE(skippedErr.str().find("not overwritten (-n)"), std::string::npos) << skippedErr.str();
  EXPECT_EQ(skippedOut.str(), "");
  EXPECT_EQ(bytesOf(encoded), first);
  o.writing.overwrite = OverwritePolicy::kAlways;
  o.writing.quiet = true;
  std::ostringstream replacedOut, replacedErr;
  EXPECT_EQ(runEncode(o, replacedOut, replacedErr), 0) << replacedErr.str();
  EXPECT_EQ(replacedOut.str() + replacedErr.str(), "");  // -q
  // An unchanged file would mean that the new render never took the old one's place, even though
  // the status was 0.
  EXPECT_NE(bytesOf(encoded), first);
  // Counted after the refused, the skipped and the replacing run, so one check covers what all
  // three may have left behind.
  EXPECT_EQ(leftovers(), 0);

  // A failed job leaves no file and says why; the input is never the output, not even with -y.
  std::ostringstream out, err;
  // The overwrite policy is still the one that always replaces, so the refusal has to come from
  // comparing the two paths.
  o.output = o.input;
  EXPECT_EQ(runEncode(o, out, err), 1);
  EXPECT_NE(err.str().find("is the input file"), std::string::npos) << err.str();
  o.output = (dir_ / "no" / "folder" / "x.mp3").string();
  EXPECT_EQ(runEncode(o, out, err), 1);
  EXPECT_NE(err.str().find("cannot write"), std::string::npos) << err.str();
  EXPECT_FALSE(fs::exists(o.output));
  o.output = "-";
  // This is refused as an option and not as a failed job, hence 2 where the two cases above give
  // 1.
  EXPECT_EQ(runEncode(o, out, err), 2);
  EXPECT_NE(err.str().find("standard output (-o -) cannot take the MP3"), std::string::npos)
      << err.str();
  // The settings belong to the process and not to the fixture, so the two pairs would otherwise
  // still be there for whatever runs next.
  hostSettings().sinkMetadata.clear();
}

}  // namespace
}  // namespace morbex::host
