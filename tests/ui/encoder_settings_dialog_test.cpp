/*
 * Drives the encoder settings dialog inside a test host, pressing its controls as a user would and
 * reading back both what the lists show and the 32-byte record it returns. A test opens the dialog
 * on a record, on the bare magic that asks for defaults or on something invalid, then compares
 * list selections, enabled and visible states and record bytes. Closing the dialog stores its
 * settings in the host's ini file, and the next dialog opened without a full record starts from
 * them, so the order of opening and closing matters within a test. The last two tests check the
 * mapping rules between qualities, presets and bitrates without a window.
 */
#include "ui/encoder_settings_dialog.h"

#include <gtest/gtest.h>

#include <morbex/interface_names.h>
#include <morbex/mp3_encoder_config.h>
#include <morbex/windowing.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "encoder/lame_binding.h"
#include "platform/settings_file.h"
#include "resources/dialog_resources.h"
#include "ui/encoder_settings_rules.h"
#include "ui_test_host.h"

namespace morbex::test {
namespace {

namespace ids = encoder_settings_dialog;

using Bytes = std::array<uint8_t, kMp3ConfigBytes>;

// Records are compared in this serialised form, so a difference in any byte of what would reach
// the host counts.
Bytes bytesOf(const Mp3EncoderConfig& record) {
  Bytes bytes;
  writeMp3EncoderConfig(record, bytes.data());
  return bytes;
}

// Fills in the magic; the arguments follow the order of the record's remaining fields.
Mp3EncoderConfig makeRecord(int bitrate, int flags, int quality, int vbrMethod, int vbrQuality,
                            int vbrMax, int abrMean) {
  return {kMp3ConfigMagic, bitrate, flags, quality, vbrMethod, vbrQuality, vbrMax, abrMean};
}

// The four-byte record of a host that has none of its own: the dialog takes the defaults.
const uint8_t kMagicOnly[4] = {0x6C, 0x33, 0x70, 0x6D};

// The first three are list positions counted from 0, but the bitrate is the value in kbps from the
// table, or -1 when nothing is selected.
struct Selections {
  int mode, preset, qualityStep, bitrateKbps;
  bool operator==(const Selections&) const = default;
};

// Lets gtest print both sides of a failed comparison in readable form. It has to stay in the
// namespace of Selections to be found.
std::ostream& operator<<(std::ostream& out, const Selections& s) {
  return out << "{mode " << s.mode << ", preset " << s.preset << ", step " << s.qualityStep
             << ", " << s.bitrateKbps << " kbps}";
}

class EncoderSettingsDialogTest : public ::testing::Test {
 protected:
  EncoderSettingsDialogTest() { frame_ = mwCreateFrameWindow("MP3 Encoder Settings", 302, 66); }
  ~EncoderSettingsDialogTest() override {
    // A test may have destroyed the frame itself, so it is destroyed here only if it still exists.
    if (mwIsWindow(frame_)) mwDestroyWindow(frame_);
  }

  // Remembers the last dialog, and a refused one as null. The other helpers work on that one, so
  // an open dialog should be closed before the next is opened.
  void* open(const void* record, int size) {
    dialog_ = showEncoderSettingsDialog(record, size, frame_, nullptr);
    return dialog_;
  }
  void* open(const Mp3EncoderConfig& record) {
    // These bytes are gone once open returns, so the dialog must take what it needs from the
    // record while it is being created.
    const Bytes bytes = bytesOf(record);
    return open(bytes.data(), kMp3ConfigBytes);
  }
  void* open() { return open(kMagicOnly, 4); }
  // Also the moment at which the dialog writes its settings to the ini file.
  void close() { mwDestroyWindow(dialog_); }

  void* item(int id) const { return mwGetDlgItem(dialog_, id); }
  Selections selections() const {
    const int bitrate = mwListGetCurSel(item(ids::kBitrate));
    // Without a selection the index is negative and must not reach the table.
    return {mwListGetCurSel(item(ids::kMode)), mwListGetCurSel(item(ids::kPreset)),
            mwListGetCurSel(item(ids::kQuality)), bitrate >= 0 ? kMp3BitrateTable[bitrate] : -1};
  }
  Mp3EncoderConfig record() const {
    int size = 0;
    Bytes bytes{};
    // The first parameter carries the address for the size, the second the buffer, which must have
    // room for the whole record.
    mwSendMessage(dialog_, dialog::kGetRecord, reinterpret_cast<uintptr_t>(&size),
                  reinterpret_cast<intptr_t>(bytes.data()));
    EXPECT_EQ(size, kMp3ConfigBytes);
    return readMp3EncoderConfig(bytes.data(), kMp3ConfigBytes);
  }
  // The user chooses mode, then an item of the list id.
  void choose(int id, int index) { ASSERT_EQ(mwUserSelect(item(id), index), 1) << id; }

  void storeDefaults(const std::string& size, const std::string& value) {
    // Replaces the whole ini file. The stream is a temporary, so the text is on disk when the
    // statement ends and a dialog opened next can read it.
    std::ofstream(host_.iniPath()) << "[mp3 encoder defaults]\ndefault_size=" << size
                                   << "\ndefault=" << value << "\n";
  }

  // Declared first on purpose or not, it outlives the destructor's body: destroying the frame
  // closes a dialog that is still open, and that dialog then stores its settings through the host.
  UiTestHost host_;
  void* frame_ = nullptr;
  void* dialog_ = nullptr;
};

// The text form of a stored structure: two hex digits per byte, then the sum of the bytes modulo
// 256 in the same form. The bytes 6C 33 70 6D add up to 17C, so the text is 6C33706D7C.
std::string hexWithChecksum(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  uint8_t sum = 0;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
    sum = static_cast<uint8_t>(sum + b);
  }
  text += digits[sum >> 4];
  text += digits[sum & 15];
  return text;
}

// A form that can be shortened or altered to make damaged records.
std::vector<uint8_t> vectorOf(const Mp3EncoderConfig& record) {
  const Bytes bytes = bytesOf(record);
  return {bytes.begin(), bytes.end()};
}

TEST_F(EncoderSettingsDialogTest, WhereTheFirstRecordComesFrom) {
  const Mp3EncoderConfig storedVbr = makeRecord(32, 0, 5, 0, 3, 320, 0);
  std::vector<uint8_t> shortStored = vectorOf(storedVbr);
  // Keeps the magic and gets a correct checksum below, so the length is its one defect.
  shortStored.resize(16);
  std::vector<uint8_t> foreign = vectorOf(storedVbr);
  // Changed before the checksum is made, so the checksum is right and the missing magic alone must
  // cause the refusal.
  foreign[0] = 'x';
  std::string damaged = hexWithChecksum(vectorOf(storedVbr));
  // Swaps the last digit for one that surely differs from it.
  damaged.back() = damaged.back() == '0' ? '1' : '0';
  const Selections builtIn{3, 1, 3, 128};  // CBR 128, "Better q=2", step 3 approximate

  struct Case {
    const char* what;
    std::string size;   // empty: nothing stored
    std::string value;
    bool hostRecord;    // a 32-byte record of the host's own (ABR 192, quality 7)
    Selections expected;
  };
  // The stored record has quality 5, which is preset 3, and VBR quality 3, which is step 9 - 3 = 6
  // and is shown with 192 kbps. The host's own record has quality 7, preset 4, and its ABR target
  // of 192 leads to step 6 as well.
  const Case cases[] = {
      {"nothing stored, no host record", "", "", false, builtIn},
      {"stored VBR record", "32", hexWithChecksum(vectorOf(storedVbr)), false, {1, 3, 6, 192}},
      {"the host's record wins", "32", hexWithChecksum(vectorOf(storedVbr)), true, {2, 4, 6, 192}},
      {"stored record of 16 bytes", "16", hexWithChecksum(shortStored), false, builtIn},
      {"stored record without the magic", "32", hexWithChecksum(foreign), false, builtIn},
      {"stored record with a wrong checksum", "32", damaged, false, builtIn},
      {"stored size that does not match", "40", hexWithChecksum(vectorOf(storedVbr)), false, builtIn},
      {"stored size absurdly large", "2000000000", "00", false, builtIn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Closing the dialog of the previous case stored its settings; without this they could stand
    // in for the defaults of a case that stores nothing.
    std::remove(host_.iniPath().c_str());
    if (!c.size.empty()) storeDefaults(c.size, c.value);
    if (c.hostRecord) {
      ASSERT_NE(open(makeRecord(32, 0, 7, 4, 4, 320, 192)), nullptr);
    } else {
      ASSERT_NE(open(), nullptr);
    }
    EXPECT_EQ(selections(), c.expected);
    close();
  }
}

TEST_F(EncoderSettingsDialogTest, BuiltInDefaultsShowConstant128WithTheQualityApproximate) {
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(listItem(item(ids::kMode), 3), "Constant bitrate  (CBR)");
  EXPECT_EQ(listItem(item(ids::kPreset), 1), "Better q=2 (recommended)");
  EXPECT_EQ(listItem(item(ids::kQuality), 3), "40");
  EXPECT_FALSE(mwIsWindowEnabled(item(ids::kQuality)));
  EXPECT_TRUE(mwIsWindowVisible(item(ids::kQualityApproximate)));
  EXPECT_TRUE(mwIsWindowEnabled(item(ids::kBitrate)));
  EXPECT_FALSE(mwIsWindowVisible(item(ids::kBitrateApproximate)));
  const Mp3EncoderConfig r = record();
  // The quality list stands on step 3, but that is a display following the bitrate: the VBR
  // quality in the record stays 4 rather than becoming 9 - 3 = 6. The VBR maximum takes the
  // constant bitrate.
  EXPECT_EQ(bytesOf(r), bytesOf(makeRecord(128, 0, 2, -1, 4, 128, 0)));
}

TEST_F(EncoderSettingsDialogTest, TheListsHoldTheirExactTexts) {
  ASSERT_NE(open(), nullptr);
  const std::vector<std::string> modes = {"Maximum bitrate/quality", "Target quality  (VBR)",
                                          "Target bitrate  (ABR)", "Constant bitrate  (CBR)"};
  // The order has to match qualityOfPresetIndex, since the position in the list is what gets
  // translated into a quality.
  const std::vector<std::string> presets = {"Maximum q=0 (slow)", "Better q=2 (recommended)",
                                            "Normal q=3",         "Fast encode q=5",
                                            "Faster encode q=7",  "Fastest encode q=9"};
  const std::vector<std::string> steps = {"10 (worst)", "20", "30", "40", "50",
                                          "60",         "70", "80", "90", "100 (best)"};
  std::vector<std::string> bitrates;
  // Built from the table, so the list must have one item per table entry in the same order; the
  // other tests use a list position as an index into it.
  for (int kbps : kMp3BitrateTable) bitrates.push_back(std::to_string(kbps) + " kbps");
  auto itemsOf = [&](int id) {
    std::vector<std::string> items;
    for (int i = 0; i < mwListGetCount(item(id)); ++i) items.push_back(listItem(item(id), i));
    return items;
  };
  EXPECT_EQ(itemsOf(ids::kMode), modes);
  EXPECT_EQ(itemsOf(ids::kPreset), presets);
  EXPECT_EQ(itemsOf(ids::kQuality), steps);
  EXPECT_EQ(itemsOf(ids::kBitrate), bitrates);
}

TEST_F(EncoderSettingsDialogTest, ModesFollowEnableAndShowTheirControls) {
  struct Case {
    const char* what;
    int mode;
    int chooseId;  // then one more choice in this list (0: none)
    int chooseIndex;
    Selections shown;
    bool qualityEnabled, bitrateEnabled, qualityMark, bitrateMark, presetShown;
    Mp3EncoderConfig expected;
  };
  // In VBR the record's quality is 9 minus the step: step 4 gives 5 and step 9 gives 0. In the
  // other modes it is 4, whatever the list shows. VBR and ABR write 32 and 320 as the bitrate
  // limits and ABR adds its target, while CBR writes its bitrate in both places. Maximum mode is
  // marked by quality 10.
  const Case cases[] = {
      // VBR with step 4 (50) shows 160 kbps, disabled, marked approximate.
      {"VBR at 50", 1, ids::kQuality, 4, {1, 1, 4, 160}, true, false, false, true, true,
       makeRecord(32, 0, 2, 0, 5, 320, 0)},
      {"VBR at 100", 1, ids::kQuality, 9, {1, 1, 9, 256}, true, false, false, true, true,
       makeRecord(32, 0, 2, 0, 0, 320, 0)},
      {"ABR at 192", 2, ids::kBitrate, 13, {2, 1, 6, 192}, false, true, true, false, true,
       makeRecord(32, 0, 2, 4, 4, 320, 192)},
      {"CBR at 64", 3, ids::kBitrate, 7, {3, 1, 0, 64}, false, true, true, false, true,
       makeRecord(64, 0, 2, -1, 4, 64, 0)},
      {"maximum", 0, 0, 0, {0, 1, 9, 320}, false, false, false, false, false,
       makeRecord(320, 0, 10, -1, 4, 320, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The ini file is not cleared between the cases, so from the second one on the dialog starts
    // with what the previous case stored. The preset remains 1 throughout because no case touches
    // it.
    ASSERT_NE(open(), nullptr);
    choose(ids::kMode, c.mode);
    if (c.chooseId != 0) choose(c.chooseId, c.chooseIndex);
    EXPECT_EQ(selections(), c.shown);
    // The window calls return an int, which is reduced to a bool before the comparison.
    EXPECT_EQ(mwIsWindowEnabled(item(ids::kQuality)) != 0, c.qualityEnabled);
    EXPECT_EQ(mwIsWindowEnabled(item(ids::kQualityLabel)) != 0, c.qualityEnabled);
    EXPECT_EQ(mwIsWindowEnabled(item(ids::kBitrate)) != 0, c.bitrateEnabled);
    EXPECT_EQ(mwIsWindowEnabled(item(ids::kBitrateLabel)) != 0, c.bitrateEnabled);
    EXPECT_EQ(mwIsWindowVisible(item(ids::kQualityApproximate)) != 0, c.qualityMark);
    EXPECT_EQ(mwIsWindowVisible(item(ids::kBitrateApproximate)) != 0, c.bitrateMark);
    EXPECT_EQ(mwIsWindowVisible(item(ids::kPreset)) != 0, c.presetShown);
    EXPECT_EQ(mwIsWindowVisible(item(ids::kNoJointStereo)) != 0, c.presetShown);
    EXPECT_EQ(bytesOf(record()), bytesOf(c.expected));
    close();
  }
}

TEST_F(EncoderSettingsDialogTest, MaximumModeDropsJointStereoButKeepsReplayGain) {
  ASSERT_NE(open(), nullptr);
  mwUserClick(item(ids::kNoJointStereo));
  mwUserClick(item(ids::kReplayGain));
  // The last preset, "Fastest encode q=9", hence the quality of 9 below.
  choose(ids::kPreset, 5);
  EXPECT_EQ(record().flags, kMp3NoJointStereoFlag + kMp3ReplayGainFlag);
  EXPECT_EQ(record().quality, 9);
  choose(ids::kMode, 0);
  EXPECT_EQ(mwUserClick(item(ids::kNoJointStereo)), 0) << "hidden, so it cannot be pressed";
  // The joint stereo flag is left out because its box is hidden, although it is still ticked;
  // ReplayGain stays in. The preset's 9 gives way to the 10 of maximum mode.
  EXPECT_EQ(bytesOf(record()), bytesOf(makeRecord(320, kMp3ReplayGainFlag, 10, -1, 4, 320, 0)));
  // Back in CBR the box still holds its state.
  choose(ids::kMode, 3);
  EXPECT_EQ(record().flags, kMp3NoJointStereoFlag + kMp3ReplayGainFlag);
}

TEST_F(EncoderSettingsDialogTest, ARecordPicksPresetModeAndLists) {
  struct Case {
    Mp3EncoderConfig record;
    Selections expected;
    bool noJoint, replayGain;
  };
  // For the flags, 1000 plus 0x40000 ticks both boxes, 1001 ticks neither and 0x40001 ticks
  // ReplayGain alone, so the part without 0x40000 has to be exactly 1000 for the stereo box. In
  // the fifth case the VBR quality 14 becomes 9, which is step 0 and shows 64 kbps; in the sixth,
  // 129 goes up to 160, which is step 4.
  const Case cases[] = {
      {makeRecord(128, 1000 + 0x40000, 3, -1, 4, 128, 0), {3, 2, 3, 128}, true, true},
      {makeRecord(500, 1001, 12, -1, 4, 320, 0), {3, 0, 9, 320}, false, false},  // clamped to 320
      {makeRecord(8, 0x40001, -3, -1, 2, 8, 0), {3, 0, 0, 8}, false, true},
      {makeRecord(32, 0, 10, 0, 0, 320, 0), {0, 1, 9, 320}, false, false},  // quality 10: maximum
      {makeRecord(32, 0, 6, 0, 14, 320, 0), {1, 3, 0, 64}, false, false},   // vbrQuality clamped to 9
      {makeRecord(32, 0, 8, 4, 4, 320, 129), {2, 4, 4, 160}, false, false},  // ABR target up to 160
      {makeRecord(32, 0, 9, 7, 1, 320, 0), {1, 5, 8, 256}, false, false},    // other method: VBR
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "quality " << c.record.quality << " method "
                                      << c.record.vbrMethod);
    // A complete record takes precedence over the settings stored by the case before, so these
    // cases don't influence one another.
    ASSERT_NE(open(c.record), nullptr);
    EXPECT_EQ(selections(), c.expected);
    EXPECT_EQ(mwIsDlgButtonChecked(dialog_, ids::kNoJointStereo) != 0, c.noJoint);
    EXPECT_EQ(mwIsDlgButtonChecked(dialog_, ids::kReplayGain) != 0, c.replayGain);
    close();
  }
}

TEST_F(EncoderSettingsDialogTest, SelectBitrateTakesTheFirstNotBelow) {
  ASSERT_NE(open(), nullptr);
  struct Case {
    intptr_t kbps;
    int shown;
  };
  // Values above the table end on its last entry. The -5 travels as an unsigned number and has to
  // be read as signed again to give 8, and 2^40 must not be cut to 32 bits, where it would turn
  // into 0 and select 8 instead of 320.
  for (const Case& c : {Case{0, 8}, Case{8, 8}, Case{9, 16}, Case{129, 160}, Case{320, 320},
                        Case{321, 320}, Case{-5, 8}, Case{INT64_C(1) << 40, 320}}) {
    mwSendMessage(dialog_, dialog::kSelectBitrate, static_cast<uintptr_t>(c.kbps), 0);
    EXPECT_EQ(selections().bitrateKbps, c.shown) << c.kbps;
  }
}

TEST_F(EncoderSettingsDialogTest, TheRecordMessageToleratesMissingPointers) {
  ASSERT_NE(open(), nullptr);
  int size = 0;
  // Without a buffer the message still reports the size, so a caller can ask for it first and
  // provide the space afterwards.
  EXPECT_EQ(mwSendMessage(dialog_, dialog::kGetRecord, reinterpret_cast<uintptr_t>(&size), 0), 0);
  EXPECT_EQ(size, kMp3ConfigBytes);
  // Starts as zeros, so a valid magic afterwards can only have been written by the dialog.
  Bytes bytes{};
  mwSendMessage(dialog_, dialog::kGetRecord, 0, reinterpret_cast<intptr_t>(bytes.data()));
  EXPECT_TRUE(isMp3EncoderRecord(bytes.data(), kMp3ConfigBytes));
}

TEST_F(EncoderSettingsDialogTest, ForeignRecordsAndMissingParentsGetNoDialog) {
  // The right length with the wrong magic. The calls below go on to a record one byte shorter than
  // the magic, a null pointer that claims 32 bytes, and a valid record without a parent window.
  const uint8_t foreign[32] = {'R', 'I', 'F', 'F'};
  EXPECT_EQ(open(foreign, 32), nullptr);
  EXPECT_EQ(open(kMagicOnly, 3), nullptr);
  EXPECT_EQ(open(nullptr, 32), nullptr);
  EXPECT_EQ(showEncoderSettingsDialog(kMagicOnly, 4, nullptr, nullptr), nullptr);
  // The refused calls must not leave a half-made child window in the frame.
  EXPECT_EQ(mwGetChild(frame_, 0), nullptr);
}

TEST_F(EncoderSettingsDialogTest, DefaultsAreStoredOnCloseAndReadByTheNextDialog) {
  ASSERT_NE(open(), nullptr);
  choose(ids::kMode, 2);
  choose(ids::kBitrate, 13);  // 192
  mwUserClick(item(ids::kReplayGain));
  // Taken before closing, since the record can only be asked of a living dialog.
  const Mp3EncoderConfig edited = record();
  close();
  EXPECT_EQ(readProfileInt(host_.iniPath().c_str(), "mp3 encoder defaults", "default_size", 0), 32);
  Bytes stored{};
  // Reading succeeds only if length and checksum agree, so this covers the stored format as well
  // as the bytes compared below.
  ASSERT_TRUE(readProfileStruct(host_.iniPath().c_str(), "mp3 encoder defaults", "default",
                                stored.data(), stored.size()));
  EXPECT_EQ(stored, bytesOf(edited));

  ASSERT_NE(open(), nullptr);
  // Step 6 was never chosen; it follows from the 192 kbps.
  EXPECT_EQ(selections(), (Selections{2, 1, 6, 192}));
  EXPECT_EQ(mwIsDlgButtonChecked(dialog_, ids::kReplayGain), 1);
  EXPECT_EQ(bytesOf(record()), bytesOf(edited));
  // Closing the window around it closes the dialog, which stores again.
  mwDestroyWindow(frame_);
  EXPECT_EQ(readProfileInt(host_.iniPath().c_str(), "mp3 encoder defaults", "default_size", 0), 32);
}

TEST_F(EncoderSettingsDialogTest, ADamagedSettingsFileFallsBackToTheBuiltInDefaults) {
  // The section line lacks its bracket, the size is not a number, and control bytes follow. None
  // of this may stop the dialog from opening.
  std::ofstream(host_.iniPath()) << "[mp3 encoder defaults\ndefault_size=thirty-two\n"
                                 << "default=6C33706D\n\x01\x02garbage";
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(selections(), (Selections{3, 1, 3, 128}));
  close();
  // And closing writes a good record into it.
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(selections(), (Selections{3, 1, 3, 128}));
}

TEST_F(EncoderSettingsDialogTest, NonAsciiTranslationsArriveIntact) {
  const std::string section = names::kSectionSettingsDialog;
  // A key is the section, a slash and the English text. The entries are made before the dialog is
  // opened, because it fills its lists while it is created.
  host_.translations[section + "/Constant bitrate  (CBR)"] = "Débit constant  (CBR)";
  // The unit is translated on its own and joined to the number afterwards, so one entry changes
  // the whole bitrate list. The "(best)" of the quality list works the same way.
  host_.translations[section + "/kbps"] = "кбит/с";
  host_.translations[section + "/(best)"] = "(最高)";
  host_.translations[section + "/Normal q=3"] = "Normál q=3 🎧";
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(listItem(item(ids::kMode), 3), "Débit constant  (CBR)");
  EXPECT_EQ(listItem(item(ids::kBitrate), 11), "128 кбит/с");
  EXPECT_EQ(listItem(item(ids::kQuality), 9), "100 (最高)");
  EXPECT_EQ(listItem(item(ids::kPreset), 2), "Normál q=3 🎧");
  // A cut copy never ends inside a character: 7 bytes would end in half of "б".
  char cut[8];
  // The result is the length of the whole text, not of the copy: 4 bytes for "128 ", 10 for the
  // five Cyrillic letters and 1 for the slash. The copy itself holds 4 + 2 = 6 bytes and the
  // terminator.
  EXPECT_EQ(mwListGetText(item(ids::kBitrate), 11, cut, sizeof cut), 15);
  EXPECT_STREQ(cut, "128 к");
}

TEST_F(EncoderSettingsDialogTest, TheVersionLabelNamesTheLibrary) {
  if (GetLameVersionText() == nullptr) GTEST_SKIP() << "no LAME library on this machine";
  ASSERT_NE(open(), nullptr);
  // Compares the beginning alone, as the version that follows depends on the installed library.
  EXPECT_EQ(windowText(item(ids::kLameVersion)).rfind("LAME ", 0), 0u);
}

// The binding is process-wide and, once made, never undone: this runs in a process of its
// own, which never sees the library.
TEST_F(EncoderSettingsDialogTest, WithoutTheLibraryTheLabelSaysSoAndTheRestWorks) {
  // In this style the child process starts the test program afresh and runs just this test,
  // instead of continuing from a copy of the current process in which the library may already be
  // bound.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed expectations in the child would not reach the parent, so the findings are gathered in a
  // bool and passed on as the exit code. The variable is set before the dialog opens, as that is
  // when the library is looked for, and the && keeps the label from being read when there is no
  // dialog.
  EXPECT_EXIT(
      {
        ::setenv("MORBEX_LAME_DIR", host_.folder().c_str(), 1);
        host_.translations[std::string(names::kSectionSettingsDialog) + "/LAME unavailable"] =
            "LAME nicht verfügbar";
        bool fine = open() != nullptr &&
                    windowText(item(ids::kLameVersion)) == "LAME nicht verfügbar";
        fine = fine && mwUserSelect(item(ids::kMode), 1) == 1 && record().vbrMethod == 0;
        std::exit(fine ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The rules on their own.
TEST(EncoderSettingsRulesTest, PresetIndexForEveryQuality) {
  // A quality between two presets takes the one with the next lower number: 4 gives index 2, which
  // is q=3, and 8 gives index 4, which is q=7. The 10 of maximum mode shows the recommended
  // preset, and values outside the range give index 0.
  const int expected[] = {0, 0, 0, 0, 1, 2, 2, 3, 3, 4, 4, 5, 1, 0};  // quality -2 .. 11
  for (int quality = -2; quality <= 11; ++quality) {
    EXPECT_EQ(presetIndexForQuality(quality), expected[quality + 2]) << quality;
  }
  EXPECT_EQ(presetIndexForQuality(1000), 0);
  const int qualities[] = {0, 2, 3, 5, 7, 9};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(qualityOfPresetIndex(i), qualities[i]);
  // Positions outside the list, such as the -1 of an empty selection, fall back to the recommended
  // quality 2.
  EXPECT_EQ(qualityOfPresetIndex(-1), 2);
  EXPECT_EQ(qualityOfPresetIndex(6), 2);
}

TEST(EncoderSettingsRulesTest, FollowedBitratesAndQualitySteps) {
  const int followed[] = {64, 96, 112, 128, 160, 192, 192, 224, 256, 256};
  for (int step = 0; step < 10; ++step) {
    // The bitrate a step asks for is looked up in the table first, so what is compared is the
    // entry the list would really show.
    EXPECT_EQ(kMp3BitrateTable[bitrateIndexFor(bitrateFollowingQualityStep(step))], followed[step])
        << step;
  }
  struct Case {
    int kbps, step;
  };
  // Not an exact inverse of the table above. The step is the highest one whose bitrate does not
  // exceed the given one: 80 stays at step 0, since step 1 needs 96. 192 belongs to steps 5 and 6
  // and gives 6, and 256 belongs to 8 and 9 and gives 9. Below 64 the step is 0.
  for (const Case& c : {Case{8, 0}, Case{64, 0}, Case{80, 0}, Case{96, 1}, Case{128, 3},
                        Case{192, 6}, Case{224, 7}, Case{256, 9}, Case{320, 9}}) {
    EXPECT_EQ(qualityStepFollowingBitrate(c.kbps), c.step) << c.kbps;
  }
}

}  // namespace
}  // namespace morbex::test
