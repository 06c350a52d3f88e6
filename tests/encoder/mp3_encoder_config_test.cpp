/*
 * Pins the 32-byte record in which the MP3 settings are stored and what is made of it. A dialog
 * choice becomes a record through makeMp3EncoderConfig() and is read back as a mode by
 * modeOfConfig(). The quality, rate and flag helpers turn its numbers into what LAME is given. The
 * host-facing functions first ask whether a record is theirs, and only then answer with a text, a
 * data rate or an extension, using the host's translations where they fit.
 */
#include "encoder/mp3_encoder_config.h"

#include <gtest/gtest.h>

#include <cstring>

#include "encoder/sink_registration.h"
#include "encoder/sink_texts.h"
#include "encoder_test_support.h"

namespace morbex {
namespace {

using test::Bytes;
using test::recordBytes;

// A byte comparison is enough because the record is eight 4-byte fields with no padding, which the
// size check in the first test backs up. A field of another size could bring padding with
// undefined content.
bool sameFields(const Mp3EncoderConfig& a, const Mp3EncoderConfig& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Takes the values in the record's own order, behind the magic, so each row below can be read as a
// record.
Mp3EncoderConfig fields(int bitrate, int flags, int quality, int method, int vbrQ, int vbrMax,
                        int abrMean) {
  return Mp3EncoderConfig{kMp3ConfigMagic, bitrate, flags, quality, method, vbrQ, vbrMax, abrMean};
}

TEST(Mp3EncoderConfig, IsThirtyTwoLittleEndianBytesBehindTheMagic) {
  static_assert(sizeof(Mp3EncoderConfig) == kMp3ConfigBytes);
  const Mp3EncoderConfig record = fields(192, 1000 + kMp3ReplayGainFlag, 5, -1, 4, 192, 0);
  const Bytes bytes = recordBytes(record);
  // Low byte first: 1000 is 0x3E8 and the ReplayGain flag 0x40000, so the flags word 0x403E8 is
  // stored as E8 03 04 00. The method -1 is four bytes of FF.
  const Bytes expected = {0x6C, 0x33, 0x70, 0x6D, 192, 0, 0, 0, 0xE8, 0x03, 0x04, 0, 5, 0, 0, 0,
                          0xFF, 0xFF, 0xFF, 0xFF, 4,   0, 0, 0, 192,  0,    0,    0, 0, 0, 0, 0};
  EXPECT_EQ(bytes, expected);
  EXPECT_TRUE(sameFields(readMp3EncoderConfig(bytes.data(), kMp3ConfigBytes), record));
}

TEST(Mp3EncoderConfig, ShortForeignAndOwnRecords) {
  // These values differ from the defaults, so a short record that was partly read could not pass
  // for an all-default one.
  const Bytes full = recordBytes(fields(64, 0, 7, 0, 3, 256, 0));
  const Mp3EncoderConfig defaults{};
  struct Case {
    const char* name;
    Bytes bytes;
    // Decided by the first four bytes alone, so a record needs at least 4 bytes but not the full
    // 32.
    bool ours;
    // Anything shorter than the whole record falls back to the defaults completely: at 31 bytes
    // the seven complete fields are dropped too.
    bool allDefaults;
  };
  const std::vector<Case> cases = {
      {"the whole record", full, true, false},
      {"4 bytes: the magic only", Bytes(full.begin(), full.begin() + 4), true, true},
      {"31 bytes", Bytes(full.begin(), full.begin() + 31), true, true},
      {"a longer record: the first 32 bytes count",
       [&] {
         Bytes b = full;
         // The 8 extra bytes hold 9 and not 0, so they would show if they were taken for fields.
         b.resize(40, 9);
         return b;
       }(),
       true, false},
      {"3 bytes", Bytes(full.begin(), full.begin() + 3), false, true},
      {"another first word",
       [&] {
         Bytes b = full;
         // Offset 3 is the magic's highest byte; this turns 0x6D into 0x6E and leaves the other
         // three right, so the whole word has to be compared.
         b[3] = 0x6E;
         return b;
       }(),
       false, true},
      {"the magic in the other byte order",
       [&] {
         Bytes b = full;
         std::swap(b[0], b[3]);
         std::swap(b[1], b[2]);
         return b;
       }(),
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int size = static_cast<int>(c.bytes.size());
    EXPECT_EQ(isMp3EncoderRecord(c.bytes.data(), size), c.ours);
    // Reading presupposes a recognised record, so foreign ones stop here.
    if (!c.ours) continue;
    Mp3EncoderConfig read = readMp3EncoderConfig(c.bytes.data(), size);
    Mp3EncoderConfig expected = c.allDefaults ? defaults : fields(64, 0, 7, 0, 3, 256, 0);
    // Set on the expected side because a record read back carries the magic even when its other
    // fields are defaults.
    expected.magic = kMp3ConfigMagic;
    EXPECT_TRUE(sameFields(read, expected));
  }
  // A null pointer is refused even with a believable size, before any byte is read.
  EXPECT_FALSE(isMp3EncoderRecord(nullptr, 32));
}

TEST(Mp3EncoderConfig, TheDialogsFourModes) {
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
  struct Case {
    const char* name;
    Mp3EncodeChoice choice;
    Mp3EncoderConfig record;
  };
  // The method field tells the modes apart: -1 for constant, 0 for VBR, 4 for ABR. Maximum
  // overrides the rest of the choice except ReplayGain: 96 kbit/s, quality 5 and VBR quality 7
  // become 320, 10 and 4. Plain stereo adds 1000 to the flags and ReplayGain its own bit, so both
  // can be set together.
  const std::vector<Case> cases = {
      {"maximum: 320 kbit/s at quality 10, joint stereo whatever was chosen",
       choice(Mp3EncodeMode::kMaximum, 96, 5, 7, false, false), fields(320, 0, 10, -1, 4, 320, 0)},
      {"maximum with ReplayGain", choice(Mp3EncodeMode::kMaximum, 96, 5, 7, false, true),
       fields(320, kMp3ReplayGainFlag, 10, -1, 4, 320, 0)},
      {"VBR: minimum 32, the chosen VBR quality",
       choice(Mp3EncodeMode::kVbr, 96, 3, 6, true, false), fields(32, 0, 3, 0, 6, 320, 0)},
      {"VBR without joint stereo", choice(Mp3EncodeMode::kVbr, 96, 0, 0, false, true),
       fields(32, 1000 + kMp3ReplayGainFlag, 0, 0, 0, 320, 0)},
      {"ABR: the target in the mean field", choice(Mp3EncodeMode::kAbr, 160, 7, 1, true, false),
       fields(32, 0, 7, 4, 4, 320, 160)},
      {"CBR: the bitrate twice", choice(Mp3EncodeMode::kCbr, 192, 2, 1, true, false),
       fields(192, 0, 2, -1, 4, 192, 0)},
      {"CBR plain stereo with ReplayGain", choice(Mp3EncodeMode::kCbr, 64, 9, 1, false, true),
       fields(64, 1000 + kMp3ReplayGainFlag, 9, -1, 4, 64, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mp3EncoderConfig made = makeMp3EncoderConfig(c.choice);
    EXPECT_TRUE(sameFields(made, c.record));
    // Goes back from record to mode. A maximum record has the method of CBR, so its quality of 10
    // is what tells them apart.
    EXPECT_EQ(modeOfConfig(made), c.choice.mode);
  }
}

TEST(Mp3EncoderConfig, ReadBackAsAMode) {
  struct Case {
    Mp3EncoderConfig record;
    Mp3EncodeMode mode;
  };
  // Quality is looked at before the method: the first row has method 0, which would otherwise mean
  // VBR. After that a negative method is CBR, 4 is ABR and the others shown, 0 and 3, are VBR.
  const std::vector<Case> cases = {
      {fields(320, 0, 10, 0, 4, 320, 0), Mp3EncodeMode::kMaximum},  // quality 10 decides
      {fields(128, 0, 2, -1, 4, 128, 0), Mp3EncodeMode::kCbr},
      {fields(128, 0, 2, -7, 4, 128, 0), Mp3EncodeMode::kCbr},
      {fields(32, 0, 2, 4, 4, 320, 128), Mp3EncodeMode::kAbr},
      {fields(32, 0, 2, 0, 4, 320, 0), Mp3EncodeMode::kVbr},
      {fields(32, 0, 2, 3, 4, 320, 0), Mp3EncodeMode::kVbr},
  };
  for (const Case& c : cases) EXPECT_EQ(modeOfConfig(c.record), c.mode) << c.record.vbrMethod;
}

TEST(Mp3EncoderConfig, TheSinksReadingOfQualityRatesAndFlags) {
  // Values above 9 become 0, LAME's best quality, and negative ones become 2; 0 to 9 is LAME's own
  // range.
  const std::vector<std::pair<int, int>> qualities = {{0, 0},  {2, 2},  {9, 9}, {10, 0},
                                                      {12, 0}, {-1, 2}, {-3, 2}};
  for (auto [given, used] : qualities) EXPECT_EQ(effectiveQuality(given), used) << given;

  // Rounds up to the next rate MP3 has and not to the nearest: 8001 becomes 11025 although 8000 is
  // closer. The ends are clamped, so 0 gives 8000 and 96000 gives 48000.
  const std::vector<std::pair<int, int>> rates = {
      {-5, 8000},     {0, 8000},      {5000, 8000},   {8000, 8000},   {8001, 11025},
      {11025, 11025}, {11026, 12000}, {12000, 12000}, {15999, 16000}, {22050, 22050},
      {22051, 24000}, {24000, 24000}, {30000, 32000}, {32000, 32000}, {44000, 44100},
      {44100, 44100}, {44101, 48000}, {48000, 48000}, {88200, 48000}, {96000, 48000}};
  for (auto [given, snapped] : rates) EXPECT_EQ(snapSampleRate(given), snapped) << given;

  struct Mode {
    int channels;
    int32_t flags;
    int mode;
    bool replayGain;
  };
  // The flags hold two separate values. The low 16 bits mean plain stereo only when they are
  // exactly 1000, so 1001 is joint stereo. Bits 16 to 19 mean ReplayGain only when they are
  // exactly 4, so 0x50000, which holds 5, does not count. A single channel is mono whatever the
  // flags say.
  const std::vector<Mode> modes = {
      {2, 0, kLameModeJointStereo, false},
      {2, 1000, kLameModeStereo, false},
      {2, 1000 + kMp3ReplayGainFlag, kLameModeStereo, true},
      {2, 1001, kLameModeJointStereo, false},
      {2, 1000 + 0x10000, kLameModeStereo, false},          // bits 16-19 hold 1, not 4
      {2, 0x40000 | 0x100000, kLameModeJointStereo, true},  // bits above 19 do not count
      {2, 0x50000, kLameModeJointStereo, false},
      {1, 1000, kLameModeMono, false},
      {1, 0, kLameModeMono, false},
  };
  for (const Mode& m : modes) {
    EXPECT_EQ(channelModeFor(m.channels, m.flags), m.mode) << m.flags;
    EXPECT_EQ(wantsReplayGain(m.flags), m.replayGain) << m.flags;
  }
}

class SinkConfigInfoTest : public ::testing::Test {
 protected:
  test::HostScope host_;
};

TEST_F(SinkConfigInfoTest, ShortDescriptionAndDataRate) {
  struct Case {
    const char* name;
    Bytes record;
    const char* text;
    int rate;
  };
  const Bytes cbr128 = recordBytes(test::cbr(128));
  // The rate is in bytes per second: 128 kbit/s is 128 * 1000 / 8 = 16000. ABR takes 1.5 times
  // that, and 131 gives 24562.5, cut to 24562; cutting 196.5 kbit/s first would have given 24500.
  // Plain VBR has no rate to give and answers 0. Extreme bitrates stop at the limits of a 32-bit
  // int instead of wrapping.
  const std::vector<Case> cases = {
      {"CBR 128", cbr128, "128kbps MP3", 16000},
      {"CBR 320 plain stereo", recordBytes(fields(320, 1000, 2, -1, 4, 320, 0)),
       "320kbps MP3 [JS=0]", 40000},
      {"CBR 500: shown as asked", recordBytes(fields(500, 0, 2, -1, 4, 500, 0)), "500kbps MP3",
       62500},
      {"VBR without joint stereo", recordBytes(fields(32, 1000, 2, 0, 2, 320, 0)), "VBR MP3 [JS=0]",
       0},
      {"ABR 128: VBR in the text, 1.5 times the target", recordBytes(test::abr(128)), "VBR MP3",
       24000},
      {"ABR 131: integer divisions", recordBytes(test::abr(131)), "VBR MP3", 24562},
      {"maximum", recordBytes(makeMp3EncoderConfig({Mp3EncodeMode::kMaximum})), "320kbps MP3",
       40000},
      {"flags 1000 plus ReplayGain",
       recordBytes(fields(128, 1000 + kMp3ReplayGainFlag, 2, -1, 4, 128, 0)), "128kbps MP3 [JS=0]",
       16000},
      {"a record of 4 bytes: the defaults", Bytes(cbr128.begin(), cbr128.begin() + 4),
       "128kbps MP3", 16000},
      {"a hostile bitrate", recordBytes(fields(INT32_MAX, 0, 2, -1, 4, 0, 0)), "2147483647kbps MP3",
       INT32_MAX},
      {"a hostile ABR target", recordBytes(fields(32, 0, 2, 4, 4, 0, INT32_MIN)), "VBR MP3",
       INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int size = static_cast<int>(c.record.size());
    char buffer[sink::kConfigTextBytes];
    // Filled with a letter so that the text comparison also depends on the terminator being
    // written.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(SinkConfigInfo(sink::kConfigShortDescription, c.record.data(), size, buffer), 1);
    EXPECT_STREQ(buffer, c.text);
    // The rate is the return value itself, so this question needs no buffer, unlike the one for
    // the description.
    EXPECT_EQ(SinkConfigInfo(sink::kConfigDataRate, c.record.data(), size, nullptr), c.rate);
    EXPECT_STREQ(GetSinkExtension(c.record.data(), size), "mp3");
    EXPECT_EQ(ShowSinkConfig(c.record.data(), size, nullptr), nullptr);
  }
}

TEST_F(SinkConfigInfoTest, ForeignRecordsAndOtherCodesGetNothing) {
  const Bytes ours = recordBytes(test::cbr(128));
  Bytes foreign = ours;
  foreign[0] = 'x';
  // Still compared at the end, so a refused question that had written part of an answer would be
  // noticed.
  char buffer[sink::kConfigTextBytes] = "untouched";
  for (const Bytes* record : {&foreign}) {
    const int size = static_cast<int>(record->size());
    EXPECT_EQ(SinkConfigInfo(sink::kConfigShortDescription, record->data(), size, buffer), 0);
    EXPECT_EQ(SinkConfigInfo(sink::kConfigDataRate, record->data(), size, buffer), 0);
    EXPECT_EQ(GetSinkExtension(record->data(), size), nullptr);
    EXPECT_EQ(ShowSinkConfig(record->data(), size, nullptr), nullptr);
    EXPECT_EQ(CreateMp3Sink("/tmp/never.mp3", record->data(), size, 2, 44100, false), nullptr);
  }
  // Three bytes cannot hold the magic, so even the start of a real record is foreign.
  EXPECT_EQ(SinkConfigInfo(sink::kConfigShortDescription, ours.data(), 3, buffer), 0);
  EXPECT_EQ(GetSinkExtension(ours.data(), 3), nullptr);
  EXPECT_EQ(SinkConfigInfo(0x80003, ours.data(), 32, buffer), 0);
  // The text has nowhere to go without a buffer, so the answer is 0 even though the record is
  // recognised.
  EXPECT_EQ(SinkConfigInfo(sink::kConfigShortDescription, ours.data(), 32, nullptr), 0);
  EXPECT_STREQ(buffer, "untouched");
}

TEST_F(SinkConfigInfoTest, FormatCodeAndName) {
  const char* description = nullptr;
  // The same number as the record's magic, which the layout test shows stored low byte first as 6C
  // 33 70 6D.
  EXPECT_EQ(GetSinkFormatCode(&description), 0x6D70336Cu);
  EXPECT_STREQ(description, "MP3 (encoder by LAME project)");
  EXPECT_EQ(GetSinkFormatCode(nullptr), 0x6D70336Cu);
  EXPECT_EQ(test::hostRecord().localized.front(), "MP3 (encoder by LAME project)|mp3|0");
  const SinkRegistration& record = mp3SinkRegistration();
  EXPECT_EQ(record.getFormatCode, &GetSinkFormatCode);
  EXPECT_EQ(record.getExtension, &GetSinkExtension);
  EXPECT_EQ(record.showConfig, &ShowSinkConfig);
  EXPECT_EQ(record.createSink, &CreateMp3Sink);
  EXPECT_EQ(record.configInfo, &SinkConfigInfo);
}

TEST_F(SinkConfigInfoTest, TranslationsWithTheirFlagsAndOnlyWithTheSameConversions) {
  auto& translations = test::hostRecord().translations;
  translations["%dkbps MP3"] = "MP3 à %d kb/s";
  translations["VBR MP3"] = "MP3 variable";
  const Bytes cbr = recordBytes(test::cbr(96));
  const Bytes vbrPlain = recordBytes(fields(32, 1000, 2, 0, 2, 320, 0));
  char buffer[sink::kConfigTextBytes];
  SinkConfigInfo(sink::kConfigShortDescription, cbr.data(), 32, buffer);
  EXPECT_STREQ(buffer, "MP3 à 96 kb/s");
  SinkConfigInfo(sink::kConfigShortDescription, vbrPlain.data(), 32, buffer);
  EXPECT_STREQ(buffer, "MP3 variable [JS=0]");
  // One entry per text asked of the host, as text, section and flags. The flag is 1 for the text
  // with a conversion in it and 0 for the plain one. The [JS=0] suffix is added afterwards and is
  // not sent for translation.
  const std::vector<std::string> expected = {"%dkbps MP3|mp3|1", "VBR MP3|mp3|0"};
  EXPECT_EQ(test::hostRecord().localized, expected);

  // A translation that would read other arguments (or more of them) is not used.
  for (const char* bad : {"%s kbps", "%d %d kbps", "%n", "%ld kbps", "%d kbps %"}) {
    // The translation is used as a printf format with a single int behind it. %s would take that
    // int for a pointer, and a second %d would read an argument that was not passed, so the
    // built-in text is used instead.
    translations["%dkbps MP3"] = bad;
    SinkConfigInfo(sink::kConfigShortDescription, cbr.data(), 32, buffer);
    EXPECT_STREQ(buffer, "96kbps MP3") << bad;
  }
  // %% prints a percent sign and takes no argument, so this still has exactly one %d and is
  // accepted.
  translations["%dkbps MP3"] = "%% %d kbps";
  SinkConfigInfo(sink::kConfigShortDescription, cbr.data(), 32, buffer);
  EXPECT_STREQ(buffer, "% 96 kbps");
}

TEST(SinkTexts, TheSinksOwnDescription) {
  test::HostScope host;
  struct Case {
    SinkDescription sink;
    const char* text;
  };
  // The fields are rate, channels, bitrate, method, ABR target, quality and plain stereo. CBR is
  // shown within MP3's own range, so 500 reads as 320 and 2 as 8. ABR shows its target of 96 and
  // not the minimum of 32, and VBR shows no bitrate.
  const std::vector<Case> cases = {
      {{44100, 2, 192, -1, 0, 2, false}, "MP3 (lame_enc) 44100Hz 2ch 192kbps CBR q=2"},
      {{44100, 2, 320, -1, 0, 0, false}, "MP3 (lame_enc) 44100Hz 2ch 320kbps CBR q=0"},
      {{48000, 2, 500, -1, 0, 2, false}, "MP3 (lame_enc) 48000Hz 2ch 320kbps CBR q=2"},
      {{48000, 2, 2, -1, 0, 2, false}, "MP3 (lame_enc) 48000Hz 2ch 8kbps CBR q=2"},
      {{22050, 1, 32, 4, 96, 5, false}, "MP3 (lame_enc) 22050Hz 1ch 96kbps ABR q=5"},
      {{32000, 2, 32, 0, 0, 9, true}, "MP3 (lame_enc) 32000Hz 2ch VBR q=9 [JS=0]"},
  };
  for (const Case& c : cases) {
    char text[256];
    writeSinkDescription(c.sink, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
  // Every step is cut to the buffer.
  for (size_t size : {size_t(1), size_t(10), size_t(26), size_t(27), size_t(40), size_t(43)}) {
    // The text has 42 characters, so size 43 is the first that holds it whole. Sizes 26 and 27
    // fall on either side of the end of \"2ch\", and size 1 leaves room for the terminator only.
    char text[64];
    std::memset(text, 'x', sizeof text);
    writeSinkDescription(cases[0].sink, text, size);
    EXPECT_EQ(std::string(text), std::string(cases[0].text).substr(0, size - 1)) << size;
    // The byte just past the given size must keep its filler.
    EXPECT_EQ(text[size], 'x') << size;
  }
}

}  // namespace
}  // namespace morbex
