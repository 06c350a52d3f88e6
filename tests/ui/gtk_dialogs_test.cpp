// Both dialogs on the GTK back end, on a real display (Xvfb in CI: run_under_xvfb.sh). Each
// case skips itself when there is no display or GTK cannot be started.

#include <gtest/gtest.h>

#include <morbex/interface_names.h>
#include <morbex/mp3_encoder_config.h>
#include <morbex/windowing.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mp3_file_builder.h"
#include "resources/dialog_resources.h"
#include "source/mp3_source.h"
#include "ui/encoder_settings_dialog.h"
#include "ui/properties_dialog.h"
#include "ui_test_host.h"

namespace morbex::test {
namespace {

namespace props = properties_dialog;
namespace settings = encoder_settings_dialog;

// Takes the folder from MORBEX_SCREENSHOT_DIR when that is set and not empty, else "screenshots"
// under the build folder. The folder is created on the way, so that mwSaveImage has somewhere to
// write; one that exists is left as it is, and a failure to create it throws.
std::string screenshotPath(const std::string& name) {
  const char* folder = std::getenv("MORBEX_SCREENSHOT_DIR");
  std::filesystem::path dir = folder != nullptr && folder[0] != '\0'
                                  ? std::filesystem::path(folder)
                                  : std::filesystem::path(MORBEX_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// The record starts zeroed, so after a failed query the caller goes on with zeros rather than
// stray values, and the failure is still reported here.
MwViewInfo viewOf(void* window) {
  MwViewInfo info{};
  EXPECT_EQ(mwGetViewInfo(window, &info), 1);
  return info;
}

std::string shownText(void* window, int item = -1) {
  char text[4096];
  return mwGetViewText(window, item, text, sizeof text) >= 0 ? text : "<none>";
}

// Every shown control of a dialog: inside the dialog, given at least the room its content
// needs (so no text is cut off), and clear of every other shown control.
void checkLayout(void* dialog, const MwViewInfo& area) {
  std::vector<std::pair<int, MwViewInfo>> shown;
  for (int i = 0;; ++i) {
    void* control = mwGetChild(dialog, i);
    if (control == nullptr) break;
    const MwViewInfo info = viewOf(control);
    // Hidden controls are left out of both checks, so one may lie under a shown control.
    if (!info.shown) continue;
    const int id = mwGetDlgCtrlID(control);
    SCOPED_TRACE(::testing::Message() << "control " << i << " (id " << id << ") \""
                                      << windowText(control) << "\"");
    // The area must be in the same coordinates as the controls' views. Touching its edges is
    // allowed: in an area at x 0 and 300 wide, a control at 200 may be 100 wide but not 101.
    EXPECT_GE(info.x, area.x);
    EXPECT_GE(info.y, area.y);
    EXPECT_LE(info.x + info.width, area.x + area.width);
    EXPECT_LE(info.y + info.height, area.y + area.height);
    // An edit control may be smaller than its text, so its natural size does not bind it.
    if (mwGetWindowKind(control) != MW_KIND_EDIT) {
      EXPECT_GE(info.width, info.naturalWidth);
      EXPECT_GE(info.height, info.naturalHeight);
    }
    shown.emplace_back(id, info);
  }
  // Each pair is met once, since b starts after a. The numbers in the failure message are
  // positions among the shown controls, so they can be lower than the child indexes in the trace
  // above, which count hidden controls too.
  for (size_t a = 0; a < shown.size(); ++a) {
    for (size_t b = a + 1; b < shown.size(); ++b) {
      const MwViewInfo& p = shown[a].second;
      const MwViewInfo& q = shown[b].second;
      // Two rectangles are clear when one ends at or before the other's start on either axis. A
      // control at x 10 and 20 wide ends at 30: a neighbour at x 30 passes, one at 29 needs to be
      // clear of it vertically.
      const bool apart = p.x + p.width <= q.x || q.x + q.width <= p.x || p.y + p.height <= q.y ||
                         q.y + q.height <= p.y;
      EXPECT_TRUE(apart) << "controls " << a << " and " << b << " overlap";
    }
  }
}

// host_ is constructed before SetUp runs, so the switch to GTK comes after the host's own choice
// of back end. TearDown also runs after a skip and selects the headless back end again while host_
// still exists.
class GtkDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') GTEST_SKIP() << "no display";
    if (mwSelectBackend(MW_BACKEND_GTK) == 0) GTEST_SKIP() << "GTK cannot be started";
  }
  void TearDown() override { mwSelectBackend(MW_BACKEND_HEADLESS); }

  UiTestHost host_;
};

TEST_F(GtkDialogsTest, PropertiesDialogShowsEveryControlAndTakesEsc) {
  ASSERT_EQ(mwSelectBackend(MW_BACKEND_GTK), 1);  // the host fixture chose headless
  const std::vector<uint8_t> bytes = thousandFrameStream();
  const std::string file = (host_.folder() / "thousand frames.mp3").string();
  writeBytes(file, bytes);
  Mp3Source source;
  source.setFileName(file.c_str(), 0);
  ASSERT_TRUE(source.isOnline());

  // Counted outside the callback: had it never run, none of the expectations inside it would have
  // been checked, and the test could pass without them.
  int shownTimes = 0;
  OnShown shown([&](void* dialog) {
    ++shownTimes;
    EXPECT_EQ(mwWindowBackend(dialog), MW_BACKEND_GTK);
    EXPECT_EQ(shownText(dialog), "MP3 File Properties");
    const MwViewInfo area = viewOf(dialog);
    EXPECT_TRUE(area.shown);
    EXPECT_GT(area.width, 0);
    const MwDialogTemplate& t = propertiesDialogTemplate();
    // The last template index must have a child before the loop, which pairs child i with template
    // control i and asks for its view.
    ASSERT_EQ(mwGetChild(dialog, t.controlCount - 1) != nullptr, true);
    for (int i = 0; i < t.controlCount; ++i) {
      void* control = mwGetChild(dialog, i);
      const MwViewInfo info = viewOf(control);
      EXPECT_TRUE(info.shown && info.enabled) << t.controls[i].text;
      // The edit controls hold the file's name and details by now, so the template's text is
      // expected just of the others.
      if (mwGetWindowKind(control) != MW_KIND_EDIT) {
        EXPECT_EQ(shownText(control), t.controls[i].text);
      }
    }
    // Only the size of the dialog's view is used; the origin is set to 0, 0, because the controls'
    // positions count from the dialog's own corner here.
    checkLayout(dialog, MwViewInfo{1, 1, 0, 0, area.width, area.height, 0, 0});
    EXPECT_EQ(shownText(mwGetDlgItem(dialog, props::kFileName)), file);
    // Compares the text the widget displays with the control's window text as a whole, line breaks
    // included.
    EXPECT_EQ(shownText(mwGetDlgItem(dialog, props::kFileInfo)),
              windowText(mwGetDlgItem(dialog, props::kFileInfo)));
    EXPECT_NE(shownText(mwGetDlgItem(dialog, props::kFileInfo)).find("1000 frames in file"),
              std::string::npos);
    EXPECT_EQ(mwSaveImage(dialog, screenshotPath("properties_dialog.png").c_str()), 1);
    // Unchecked by a click on the widget, then Esc as a key press on the window.
    EXPECT_EQ(mwUserClick(mwGetDlgItem(dialog, props::kCorrectLatency)), 1);
    EXPECT_EQ(mwIsDlgButtonChecked(dialog, props::kCorrectLatency), 0);
    EXPECT_EQ(mwUserCancel(dialog), 1);
  });
  // Returns once the callback's cancel has ended the dialog. Esc does not discard the change: the
  // cleared box is what turns the source's latency correction off.
  EXPECT_EQ(runPropertiesDialog(source, nullptr, nullptr), 0);
  EXPECT_EQ(shownTimes, 1);
  EXPECT_FALSE(source.correctLatency());
}

// The same clicks on either back end; returns the record the dialog then gives.
std::array<uint8_t, kMp3ConfigBytes> clickThrough(void* dialog) {
  auto item = [&](int id) { return mwGetDlgItem(dialog, id); };
  // The mode has to come first. In the constant bitrate mode the dialog starts in, the quality
  // list is disabled and the bitrate enabled; VBR swaps the two, which the selections below rely
  // on.
  EXPECT_EQ(mwUserSelect(item(settings::kMode), 1), 1);      // VBR
  EXPECT_EQ(mwUserSelect(item(settings::kQuality), 4), 1);   // 50
  EXPECT_EQ(mwUserSelect(item(settings::kPreset), 3), 1);    // fast
  EXPECT_EQ(mwUserClick(item(settings::kNoJointStereo)), 1);
  EXPECT_EQ(mwUserClick(item(settings::kReplayGain)), 1);
  EXPECT_EQ(mwUserClick(item(settings::kReplayGain)), 1);    // and off again
  EXPECT_EQ(mwUserSelect(item(settings::kBitrate), 3), 0);   // disabled in VBR
  int size = 0;
  std::array<uint8_t, kMp3ConfigBytes> record{};
  // The dialog answers through two pointers: the size goes to the int behind the first, the
  // record's bytes to the array behind the second. The array must have room for kMp3ConfigBytes.
  mwSendMessage(dialog, dialog::kGetRecord, reinterpret_cast<uintptr_t>(&size),
                reinterpret_cast<intptr_t>(record.data()));
  EXPECT_EQ(size, kMp3ConfigBytes);
  return record;
}

TEST_F(GtkDialogsTest, SettingsDialogEmbedsAndGivesTheHeadlessRecord) {
  // The key is the section, a slash and the exact source text, both spaces before the bracket
  // included. The accented letters and the dash check that text beyond ASCII reaches the widget
  // unharmed.
  host_.translations[std::string(names::kSectionSettingsDialog) + "/Target bitrate  (ABR)"] =
      "Débit cible  (ABR) — ø";
  const uint8_t magic[4] = {0x6C, 0x33, 0x70, 0x6D};

  // Headless first.
  ASSERT_EQ(mwSelectBackend(MW_BACKEND_HEADLESS), 1);
  void* headlessFrame = mwCreateFrameWindow("MP3 Encoder Settings", 302, 66);
  void* headless = showEncoderSettingsDialog(magic, 4, headlessFrame, nullptr);
  ASSERT_NE(headless, nullptr);
  const auto expected = clickThrough(headless);
  // The record has been copied into expected, so the headless windows can go before the other back
  // end is selected.
  mwDestroyWindow(headlessFrame);
  std::remove(host_.iniPath().c_str());  // both start from the built-in defaults

  ASSERT_EQ(mwSelectBackend(MW_BACKEND_GTK), 1);
  void* frame = mwCreateFrameWindow("MP3 Encoder Settings", 302, 66);
  ASSERT_NE(frame, nullptr);
  void* dialog = showEncoderSettingsDialog(magic, 4, frame, nullptr);
  ASSERT_NE(dialog, nullptr);
  // Moves the dialog away from the frame's corner. Its view, origin included, later serves as the
  // area for checkLayout.
  mwMoveWindow(dialog, 7, 7);
  EXPECT_EQ(mwWindowBackend(dialog), MW_BACKEND_GTK);
  std::array<uint8_t, kMp3ConfigBytes> given{};
  int shownTimes = 0;
  // The callback is handed the frame that is being run, not the dialog embedded in it, so the
  // dialog is reached through the captured pointer.
  OnShown shown([&](void* window) {
    ++shownTimes;
    EXPECT_EQ(window, frame);
    EXPECT_EQ(shownText(frame), "MP3 Encoder Settings");
    const MwViewInfo area = viewOf(dialog);
    EXPECT_TRUE(area.shown);
    // Constant 128 kbit/s: every control shown, the quality's three disabled, the bitrate's
    // mark hidden.
    const MwDialogTemplate& t = encoderSettingsDialogTemplate();
    for (int i = 0; i < t.controlCount; ++i) {
      const int id = t.controls[i].id;
      const MwViewInfo info = viewOf(mwGetChild(dialog, i));
      SCOPED_TRACE(::testing::Message() << "id " << id);
      const bool qualityPart = id == settings::kQualityLabel || id == settings::kQuality ||
                               id == settings::kQualityApproximate;
      EXPECT_EQ(info.shown != 0, id != settings::kBitrateApproximate);
      // For the hidden mark the enabled state is left open.
      if (info.shown) {
        EXPECT_EQ(info.enabled != 0, !qualityPart);
      }
    }
    checkLayout(dialog, area);
    // Entry 2 of the mode list is the ABR one, whose text the host translates above.
    EXPECT_EQ(shownText(mwGetDlgItem(dialog, settings::kMode), 2), "Débit cible  (ABR) — ø");
    EXPECT_EQ(shownText(mwGetDlgItem(dialog, settings::kBitrate)), "128 kbps");
    EXPECT_EQ(mwSaveImage(frame, screenshotPath("encoder_settings_cbr.png").c_str()), 1);
    given = clickThrough(dialog);
    // The view follows: 160 kbit/s shown, disabled and marked approximate.
    EXPECT_EQ(shownText(mwGetDlgItem(dialog, settings::kBitrate)), "160 kbps");
    EXPECT_FALSE(viewOf(mwGetDlgItem(dialog, settings::kBitrate)).enabled);
    EXPECT_TRUE(viewOf(mwGetDlgItem(dialog, settings::kBitrateApproximate)).shown);
    // The area is the one measured before the clicks: the newly shown mark has to fit into the
    // dialog's first size.
    checkLayout(dialog, area);
    EXPECT_EQ(mwSaveImage(frame, screenshotPath("encoder_settings_vbr.png").c_str()), 1);
    EXPECT_EQ(mwUserCancel(frame), 1);
  });
  EXPECT_EQ(mwRunFrame(frame), 1);
  EXPECT_EQ(shownTimes, 1);
  // Equality alone would also hold if both back ends gave the same wrong record, so the fields
  // below pin down what the clicks must yield. Replay gain was switched on and off again, which
  // leaves the joint stereo flag as the sole one set.
  EXPECT_EQ(given, expected);
  const Mp3EncoderConfig record = readMp3EncoderConfig(given.data(), kMp3ConfigBytes);
  EXPECT_EQ(record.vbrMethod, 0);
  EXPECT_EQ(record.vbrQuality, 5);
  EXPECT_EQ(record.flags, kMp3NoJointStereoFlag);
  mwDestroyWindow(frame);
}

}  // namespace
}  // namespace morbex::test
