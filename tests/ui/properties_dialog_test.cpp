/*
 * Checks the properties dialog without a display: what it shows for a source, what closing it
 * changes, and how its texts and its procedure pass through the host. A test typically writes a
 * generated file into the host's folder, binds an Mp3Source to it and installs an OnShown callback
 * before the call that runs the dialog. That call returns after the dialog has ended, so controls
 * are read or clicked inside the callback, while the effect on the source is checked afterwards.
 * UiTestHost supplies translations and records the localisation calls.
 */
#include "ui/properties_dialog.h"

#include <gtest/gtest.h>

#include <morbex/interface_names.h>
#include <morbex/windowing.h>

#include <memory>
#include <string>
#include <vector>

#include "mp3_file_builder.h"
#include "resources/dialog_resources.h"
#include "source/mp3_source.h"
#include "source/properties_dialog_hook.h"
#include "ui_test_host.h"

namespace morbex::test {
namespace {

namespace ids = properties_dialog;

// Splits at CR LF and marks a last piece that lacks it, so that a missing line end makes a
// comparison fail: "a\r\nb" gives "a" and "b <no CR LF>". Empty lines in between are kept, and an
// empty text gives no lines at all.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + " <no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// What a shown dialog held, and what the test then did to it.
struct Seen {
  std::string caption;
  std::string fileName;
  std::vector<std::string> info;
  // Stays -1 if the callback never ran, which matches neither state of the box.
  int checked = -1;
};

class PropertiesDialogTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (host_.folder() / name).string(); }

  // The example of a VBR file of 1000 frames (the first holds the Xing tag) and 417,960 audio
  // bytes. The scanner drops the tag frame and the decoder's delay with the encoder's, so that
  // the tag's 0 and 624 remove 576 + 1200 samples in all, as the example's delay and padding.
  std::string thousandFrameFile() {
    // At 128 kbit/s and 44100 Hz a frame takes 144 * 128000 / 44100 = 417 whole bytes, or 418 when
    // padded. The 960 padded frames make 401,280 bytes and the other 40, the tag frame among them,
    // 16,680: together 417,960.
    const std::vector<uint8_t> bytes = thousandFrameStream();
    EXPECT_EQ(bytes.size(), 417960u);
    const std::string file = path("thousand.mp3");
    writeBytes(file, bytes);
    return file;
  }

  // Runs the dialog of source; action gets it once shown (the headless back end then cancels
  // it, as the system would, when the action did not end it).
  template <typename Action>
  int run(Mp3Source& source, Action action) {
    // The callback must be in place before the dialog is run, because runPropertiesDialog does not
    // return until the dialog has ended. The count then proves that the action ran exactly once.
    OnShown shown([&](void* dialog) { action(dialog); });
    const int result = runPropertiesDialog(source, nullptr, nullptr);
    EXPECT_EQ(shown.times, 1);
    return result;
  }

  // Copies everything out while the dialog still exists. The action does not end the dialog, so it
  // is cancelled, and as the box was not touched the source keeps its latency setting.
  Seen look(Mp3Source& source) {
    Seen seen;
    run(source, [&](void* dialog) {
      seen.caption = windowText(dialog);
      seen.fileName = windowText(mwGetDlgItem(dialog, ids::kFileName));
      seen.info = linesOf(windowText(mwGetDlgItem(dialog, ids::kFileInfo)));
      seen.checked = mwIsDlgButtonChecked(dialog, ids::kCorrectLatency);
    });
    return seen;
  }

  UiTestHost host_;
};

TEST_F(PropertiesDialogTest, TheThousandFrameExampleLines) {
  const std::string file = thousandFrameFile();
  struct Case {
    bool correctLatency;
    const char* length;
  };
  // 1,150,224 and 1,152,000 samples at 44100 Hz; 417,960 bytes over either is 128 kbit/s.
  for (const Case& c : {Case{true, "Length: 26.082 s"}, Case{false, "Length: 26.122 s"}}) {
    SCOPED_TRACE(c.correctLatency ? "latency corrected" : "latency kept");
    Mp3Source source;
    source.setFileName(file.c_str(), 0);
    ASSERT_TRUE(source.isOnline());
    source.setCorrectLatency(c.correctLatency);
    const Seen seen = look(source);
    EXPECT_EQ(seen.caption, "MP3 File Properties");
    EXPECT_EQ(seen.fileName, file);
    EXPECT_EQ(seen.checked, c.correctLatency ? 1 : 0);
    const std::vector<std::string> expected = {"MPEG layer 3, @ 44100 Hz 2 channels",
                                               c.length,
                                               "Encoding: VBR",
                                               "Channel Mode: Joint Stereo",
                                               "Bitrate (average): 128 kbps",
                                               "1000 frames in file [indexed]"};
    // The size has to be asserted first, since the range below reaches six lines in. Lines after
    // the sixth are allowed and not compared.
    ASSERT_GE(seen.info.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(seen.info.begin(), seen.info.begin() + 6), expected);
  }
}

TEST_F(PropertiesDialogTest, ASourceThatIsNotOnlineShowsOneLineSayingWhy) {
  const std::string good = thousandFrameFile();
  const std::string bad = path("noise.mp3");
  std::vector<uint8_t> noise(20000);
  // The remainder is taken before the mask, so i = 19 gives 133 and then 5. With the top bit
  // cleared no byte can be 0xFF, the byte an MPEG frame header starts with, and the scanner finds
  // nothing to synchronise to.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 7 % 251 & 0x7F);
  writeBytes(bad, noise);
  // Just the offline message gets a translation; the other two lines are expected in their source
  // wording.
  host_.translations["mp3dec_DLG_120/File offline"] = "Datei offline";

  struct Case {
    const char* what;
    std::string file;  // empty: no file bound
    bool takeOffline;
    const char* line;
  };
  const Case cases[] = {
      {"taken offline", good, true, "Datei offline"},
      {"failed to open", bad, false, "Error synchronizing to MPEG bitstream"},
      {"never bound", "", false, "File not opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mp3Source source;
    // The third case skips the call altogether, because a source that was never given a file is a
    // different state from one whose file failed to open.
    if (!c.file.empty()) source.setFileName(c.file.c_str(), 0);
    if (c.takeOffline) source.setOnline(false);
    ASSERT_FALSE(source.isOnline());
    // The whole list is compared, so a second line would fail, and so would a single line without
    // its closing CR LF, which linesOf marks.
    EXPECT_EQ(look(source).info, std::vector<std::string>{c.line});
  }
}

TEST_F(PropertiesDialogTest, CloseEscAndTheCloseBoxSetTheLatencyFromTheBox) {
  const std::string file = thousandFrameFile();
  enum class How { kCloseButton, kEsc };
  struct Case {
    How how;
    bool before;
    bool toggle;
    bool after;
  };
  // Covers both ways of closing, a click that clears the box and one that sets it, and Esc with
  // the box left alone in either state. In each row the value afterwards is that of the box,
  // whichever way the dialog was closed.
  const Case cases[] = {
      {How::kEsc, true, true, false},  // unchecked, then Esc: off all the same
      {How::kCloseButton, true, true, false}, {How::kCloseButton, false, true, true},
      {How::kEsc, false, false, false},       {How::kEsc, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.how == How::kEsc ? "Esc" : "Close") << " before "
                                      << c.before << " toggle " << c.toggle);
    Mp3Source source;
    source.setFileName(file.c_str(), 0);
    source.setCorrectLatency(c.before);
    const double lengthBefore = source.lengthSeconds();
    const int result = run(source, [&](void* dialog) {
      if (c.toggle) {
        EXPECT_EQ(mwUserClick(mwGetDlgItem(dialog, ids::kCorrectLatency)), 1);
      }
      // Until the dialog closes the source keeps its setting.
      EXPECT_EQ(source.correctLatency(), c.before);
      if (c.how == How::kEsc) {
        EXPECT_EQ(mwUserCancel(dialog), 1);
      } else {
        EXPECT_EQ(mwUserClick(mwGetDlgItem(dialog, ids::kClose)), 1);
      }
      // Asking the dialog to end does not destroy it on the spot: its handle must still be valid
      // here, inside the callback.
      EXPECT_TRUE(mwIsWindow(dialog)) << "destroyed only once its procedure returned";
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(source.correctLatency(), c.after);
    // The next length question sees the change.
    EXPECT_EQ(source.lengthSeconds() != lengthBefore, c.before != c.after);
  }
}

TEST_F(PropertiesDialogTest, TextsGoThroughTheHostWithTheirFlags) {
  const std::string file = thousandFrameFile();
  Mp3Source source;
  source.setFileName(file.c_str(), 0);
  // Drops what was recorded while the file was being bound, so that the calls examined below come
  // from the dialog's run.
  host_.calls.clear();
  look(source);
  struct Expected {
    const char* text;
    int flags;
  };
  // The texts with format fields are expected with flag 1 and the plain ones with 0. Words put
  // into a line, such as "VBR", are looked up on their own, apart from their format.
  const Expected expected[] = {
      {"MPEG layer %d, @ %d Hz %d channels", 1},
      {"Length:", 0},
      {"Encoding: %s", 1},
      {"VBR", 0},
      {"Channel Mode: %s", 1},
      {"Joint Stereo", 0},
      {"Bitrate (average): %.0f kbps", 1},
      {"%d frames in file [indexed]", 1},
  };
  const std::vector<LocalizeCall> calls = host_.callsIn(names::kSectionPropertiesDialog);
  for (const Expected& e : expected) {
    bool found = false;
    // One call with both the right text and the right flags is enough; order and repeats do not
    // matter.
    for (const LocalizeCall& call : calls) found |= call.text == e.text && call.flags == e.flags;
    EXPECT_TRUE(found) << e.text << " with flags " << e.flags;
  }
  // Goes through the calls of all sections, not just the dialog's own as above.
  for (const LocalizeCall& call : host_.calls) {
    EXPECT_EQ(call.text.find("Start offset"), std::string::npos);
  }
}

// The host's hook gets the prefix, the instance, the template's name and the module's
// procedure with the source; the dialog then runs with the hook's procedure and the area.
struct PrepareRecord {
  std::string prefix;
  void* instance = nullptr;
  std::string templateName;
  DialogProc procedure = nullptr;
  intptr_t parameter = 0;
  void* area = nullptr;
  int lastArgument = 0;
  intptr_t initParameter = 0;
  int messages = 0;
};
// A global, because the preparation hook and wrapperProc are plain functions that cannot capture
// anything. The test clears it before use.
PrepareRecord gPrepared;

// Stands in for the procedure a host would return. The dialog is started with the area as its
// parameter, so on MW_INITDIALOG that value is noted and the saved parameter, the source's
// address, is passed on instead; without the swap the module's procedure would take the area for
// its source. Other messages go through unchanged.
intptr_t wrapperProc(void* window, unsigned message, uintptr_t wParam, intptr_t lParam) {
  ++gPrepared.messages;
  if (message == MW_INITDIALOG) {
    gPrepared.initParameter = lParam;
    return gPrepared.procedure(window, message, wParam, gPrepared.parameter);
  }
  return gPrepared.procedure(window, message, wParam, lParam);
}

TEST_F(PropertiesDialogTest, RunsThroughTheHostsDialogPreparation) {
  const std::string file = thousandFrameFile();
  gPrepared = {};
  ScopedHostOverride prepare(
      &HostApi::localizePrepareDialog,
      [](const char* prefix, void* instance, const char* name, DialogProc procedure,
         intptr_t parameter, void* area, int last) -> DialogProc {
        gPrepared.prefix = prefix;
        gPrepared.instance = instance;
        gPrepared.templateName = name;
        gPrepared.procedure = procedure;
        gPrepared.parameter = parameter;
        gPrepared.area = area;
        gPrepared.lastArgument = last;
        // This, not the module's own procedure, is what the dialog runs with; the module's is
        // reached through gPrepared.
        return &wrapperProc;
      });
  Mp3Source source;
  source.setFileName(file.c_str(), 0);
  // Its value is never used; the address serves as an instance handle that can be recognised
  // again.
  int instanceTag = 0;
  OnShown shown([&](void* dialog) {
    EXPECT_EQ(windowText(mwGetDlgItem(dialog, ids::kFileName)), file);
    mwUserClick(mwGetDlgItem(dialog, ids::kCorrectLatency));
    mwUserClick(mwGetDlgItem(dialog, ids::kClose));
  });
  EXPECT_EQ(runPropertiesDialog(source, nullptr, &instanceTag), 0);
  EXPECT_EQ(gPrepared.prefix, "mp3dec_");
  EXPECT_EQ(gPrepared.instance, &instanceTag);
  EXPECT_EQ(gPrepared.templateName, "120");
  EXPECT_EQ(gPrepared.procedure, &propertiesDialogProc);
  EXPECT_EQ(gPrepared.parameter, reinterpret_cast<intptr_t>(&source));
  EXPECT_NE(gPrepared.area, nullptr);
  EXPECT_EQ(gPrepared.lastArgument, 5);
  // Shows that the dialog was started with the area handed to the hook, not with the source.
  EXPECT_EQ(gPrepared.initParameter, reinterpret_cast<intptr_t>(gPrepared.area));
  EXPECT_GE(gPrepared.messages, 3);  // initialisation, the two commands, destruction
  // The click reached the right source, so the parameter swap in wrapperProc worked through to the
  // close.
  EXPECT_FALSE(source.correctLatency());
}

TEST_F(PropertiesDialogTest, TheSourceRunsTheInstalledDialog) {
  const std::string file = thousandFrameFile();
  Mp3Source source;
  source.setFileName(file.c_str(), 0);
  // With no dialog installed showProperties has nothing to run and answers -1, which differs from
  // the 0 of a dialog that ran.
  setPropertiesDialog(nullptr);
  EXPECT_EQ(source.showProperties(nullptr), -1);
  setPropertiesDialog(
      [](Mp3Source& s, void* parent) { return runPropertiesDialog(s, parent, nullptr); });
  OnShown shown([](void* dialog) { mwUserClick(mwGetDlgItem(dialog, ids::kCorrectLatency)); });
  EXPECT_EQ(source.showProperties(nullptr), 0);  // cancelled headless: the box counts
  EXPECT_FALSE(source.correctLatency());
  // The installed function is not tied to this source, so it is taken out again for the tests that
  // follow.
  setPropertiesDialog(nullptr);
}

}  // namespace
}  // namespace morbex::test
