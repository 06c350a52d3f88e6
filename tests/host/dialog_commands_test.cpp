// morbex-host properties and encoder-settings without a display: the dialogs as text, through
// the real module and the host's own dialog preparation.

#include "commands/encoder_settings_command.h"
#include "commands/properties_command.h"
#include "runtime/host_settings.h"
#include "runtime/localization.h"

#include <gtest/gtest.h>
#include <morbex/windowing.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_paths.h"

namespace morbex::host {
namespace {

namespace fs = std::filesystem;

// The tests drive this built shared object, and SetUp skips them when it has not been built.
std::string modulePath() { return (morbex::test::binaryDir() / "morbex_mp3.so").string(); }

// Points the process-wide host settings at a scratch folder and selects the headless backend, so a
// dialog run needs no display and leaves the real settings file alone. GoogleTest builds a new
// fixture object per test, so both streams start empty.
class DialogCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(modulePath())) GTEST_SKIP() << "module not built";
    // The process id keeps parallel runs of the binary apart. Tests within one process share the
    // name, which works because TearDown removes the folder between them.
    dir_ = fs::temp_directory_path() / ("morbex_dialog_commands_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    savedIni_ = hostSettings().iniFile;
    hostSettings().iniFile = (dir_ / "morbex.ini").string();
    mwSelectBackend(MW_BACKEND_HEADLESS);
  }
  void TearDown() override {
    hostSettings().iniFile = savedIni_;
    clearLanguage();
    // The error_code overload does not throw, so a folder that cannot be removed does not fail the
    // test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
  std::string savedIni_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(DialogCommands, PropertiesPrintsTheDialogWithItsTemplateTranslated) {
  // Keys have the form section/text. "File info:" and "Close" get no entry on purpose: the
  // expected output below shows that they keep their original wording. The %s has to survive
  // translation, since the value is filled in afterwards, giving "Kodierung: VBR".
  const std::string language = (dir_ / "de.txt").string();
  std::ofstream(language) << "mp3dec_DLG_120/Filename: = Dateiname:\n"
                          << "mp3dec_DLG_120/MP3 File Properties = MP3-Dateieigenschaften\n"
                          << "mp3dec_DLG_120/Encoding: %s = Kodierung: %s\n";
  ASSERT_TRUE(loadLanguageFile(language));
  const std::string example = std::string(MORBEX_SOURCE_DIR) + "/examples/chord.mp3";
  PropertiesOptions options;
  options.module = modulePath();
  options.file = example;
  options.headless = true;
  ASSERT_EQ(runProperties(options, out_, err_), 0) << err_.str();
  const std::string text = out_.str();
  for (const char* expected :
       {"dialog \"MP3-Dateieigenschaften\" (222 x 196 dialog units)", "static: \"Dateiname:\"",
        "static: \"File info:\"", "edit 1037: \"", "| MPEG layer 3, @ 44100 Hz 2 channels",
        "| Kodierung: VBR", "default button 1: \"Close\"",
        "check box 1013: [x] \"Correct compressor latency/length (recommended)\"",
        "correctLatency: on"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

TEST_F(DialogCommands, EncoderSettingsPrintsTheRecordAndStartsNextTimeFromIt) {
  EncoderSettingsOptions options;
  options.module = modulePath();
  options.headless = true;
  // 63 digits cannot be paired into bytes, so the run must be refused with 2. The next record has
  // 64 digits, which make 32 bytes.
  options.record = "6C33706D20000000E8030000050000000000000005000000400100000000000";
  EXPECT_EQ(runEncoderSettings(options, out_, err_), 2) << "an odd number of digits";
  options.record = "6C33706D20000000E80300000500000000000000050000004001000000000000";
  // Both streams accumulate over runs, so they are emptied to let the searches see just the latest
  // one.
  out_.str("");
  err_.str("");
  // A failure is excused as a skip when the error text mentions the sink; any other error fails
  // the test.
  if (runEncoderSettings(options, out_, err_) != 0) {
    if (err_.str().find("sink") == std::string::npos) FAIL() << err_.str();
    GTEST_SKIP() << "no MP3 sink (no LAME library): " << err_.str();
  }
  // VBR at quality 5 without joint stereo, read back from the controls (the maximum rate is
  // written fresh: 320).
  EXPECT_NE(
      out_.str().find("record: 6C33706D20000000E80300000500000000000000050000004001000000000000\n"),
      std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("description: VBR MP3 [JS=0]\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("window \"MP3 Encoder Settings\""), std::string::npos);

  out_.str("");
  // With no record given, the run must start from what the previous one left behind and end in the
  // same record, so this step depends on the successful run above.
  options.record.clear();
  ASSERT_EQ(runEncoderSettings(options, out_, err_), 0) << err_.str();
  EXPECT_NE(out_.str().find("  > Target quality  (VBR)"), std::string::npos) << out_.str();
  EXPECT_NE(
      out_.str().find("record: 6C33706D20000000E80300000500000000000000050000004001000000000000\n"),
      std::string::npos);
}

}  // namespace
}  // namespace morbex::host
