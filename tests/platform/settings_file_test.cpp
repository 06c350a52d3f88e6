/*
 * Writes and reads INI files through the profile functions and compares the whole text of the
 * file, not only the value read back. Each test starts in an empty folder and either lays down its
 * own file or leaves it missing. Strings, integers and checksummed structs are covered, along with
 * input that must be refused without changing the file, links, and files above the size limit.
 */
#include "platform/settings_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace morbex {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together give each test its own folder, even when several
    // test programs run at once.
    dir_ = fs::temp_directory_path() /
           ("morbex_settings_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // Only names the file; nothing exists there until a test writes it.
    path_ = (dir_ / "morbex.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string contents() const {
    // Binary mode keeps the line ends as stored, so the comparisons are exact to the byte.
    std::ifstream in(path_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(SettingsFileTest, WritesIntoItsSectionAndKeepsEveryOtherLine) {
  write("; the host's own\n[General]\nwindow=12 34\n\n[Other]\nx=1\n");
  // Section names match without regard to case, so this lands in [General]. The new key goes after
  // window and before the blank line that ends the section.
  ASSERT_TRUE(writeProfileString(path_.c_str(), "general", "Theme", "dark"));
  ASSERT_TRUE(writeProfileString(path_.c_str(), "new one", "a", "b"));
  // Replaces the window line where it stands, and the key takes the spelling of this call.
  ASSERT_TRUE(writeProfileString(path_.c_str(), "GENERAL", "WINDOW", "5 6"));
  EXPECT_EQ(contents(),
            "; the host's own\n[General]\nWINDOW=5 6\nTheme=dark\n\n[Other]\nx=1\n\n[new one]\na=b\n");

  std::string value;
  ASSERT_TRUE(readProfileString(path_.c_str(), "Other", "X", &value));
  EXPECT_EQ(value, "1");
  // The key theme exists, but in [General]: a lookup must not run on into another section.
  EXPECT_FALSE(readProfileString(path_.c_str(), "Other", "theme", &value));
  EXPECT_FALSE(readProfileString(path_.c_str(), "missing", "x", &value));
}

TEST_F(SettingsFileTest, CreatesAMissingFileButNotAMissingFolder) {
  ASSERT_TRUE(writeProfileString(path_.c_str(), "s", "k", "v"));
  EXPECT_EQ(contents(), "[s]\nk=v\n");
  const std::string nowhere = (dir_ / "no folder" / "x.ini").string();
  EXPECT_FALSE(writeProfileString(nowhere.c_str(), "s", "k", "v"));
  EXPECT_FALSE(fs::exists(dir_ / "no folder"));
}

TEST_F(SettingsFileTest, RefusesWhatWouldBreakTheLines) {
  write("[s]\nk=v\n");
  // Written as it is, this value would end its line and add a second key. An equals sign in a key
  // or a closing bracket in a section name would likewise be read back as something else.
  EXPECT_FALSE(writeProfileString(path_.c_str(), "s", "k", "one\nother=injected"));
  EXPECT_FALSE(writeProfileString(path_.c_str(), "s", "k=x", "v"));
  EXPECT_FALSE(writeProfileString(path_.c_str(), "s]x", "k", "v"));
  EXPECT_FALSE(writeProfileString(path_.c_str(), "s", "", "v"));
  EXPECT_EQ(contents(), "[s]\nk=v\n");
}

TEST_F(SettingsFileTest, ReadsIntegersAsTheLeadingDecimalNumber) {
  write("[s]\na=32\nb= -7 \nc=12abc\nd=abc\ne=99999999999\nf=\n");
  struct Case {
    const char* key;
    int expected;
  };
  // The default 5 is for an absent key only: a key that is present with no leading number gives 0.
  // The value of e is beyond the int range and stops at 2147483647.
  for (const Case& c : {Case{"a", 32}, Case{"b", -7}, Case{"c", 12}, Case{"d", 0},
                        Case{"e", 2147483647}, Case{"f", 0}, Case{"absent", 5}}) {
    EXPECT_EQ(readProfileInt(path_.c_str(), "s", c.key, 5), c.expected) << c.key;
  }
}

TEST_F(SettingsFileTest, StructsAreHexBytesAndAChecksum) {
  const std::array<uint8_t, 4> bytes = {0x6C, 0x33, 0x70, 0xFF};
  ASSERT_TRUE(writeProfileStruct(path_.c_str(), "s", "blob", bytes.data(), bytes.size()));
  // 0x6C + 0x33 + 0x70 + 0xFF = 0x20E: the checksum byte is 0x0E.
  EXPECT_EQ(contents(), "[s]\nblob=6C3370FF0E\n");

  std::array<uint8_t, 4> back{};
  ASSERT_TRUE(readProfileStruct(path_.c_str(), "s", "blob", back.data(), back.size()));
  EXPECT_EQ(back, bytes);
}

TEST_F(SettingsFileTest, StructReadFailsOnWrongSizeChecksumOrDigits) {
  struct Case {
    const char* stored;
    const char* why;
  };
  const Case cases[] = {
      {"6C3370FF0E", "right (lower-case digits read as well)"},
      {"6C3370FF0F", "checksum off by one"},
      {"6C3370FF", "no checksum byte"},
      {"6C3370FF0E00", "one byte too many"},
      {"6C3370FG0E", "not hexadecimal"},
      {"", "empty"},
  };
  for (const Case& c : cases) {
    write(std::string("[s]\nblob=") + c.stored + "\n");
    // Non-zero start values make it visible if a failed read has written part of the data.
    std::array<uint8_t, 4> back = {1, 2, 3, 4};
    const bool read = readProfileStruct(path_.c_str(), "s", "blob", back.data(), back.size());
    // Only the first entry is valid; comparing addresses picks it out of the table.
    if (&c == &cases[0]) {
      EXPECT_TRUE(read) << c.why;
    } else {
      EXPECT_FALSE(read) << c.why;
      EXPECT_EQ(back, (std::array<uint8_t, 4>{1, 2, 3, 4})) << c.why << ": data touched";
    }
  }
  write("[s]\nblob=6c3370ff0e\n");
  std::array<uint8_t, 4> back{};
  EXPECT_TRUE(readProfileStruct(path_.c_str(), "s", "blob", back.data(), back.size()));
}

TEST_F(SettingsFileTest, ReplacesTheFileALinkNamesAndKeepsItsMode) {
  const std::string real = (dir_ / "real.ini").string();
  std::ofstream(real) << "[s]\nk=1\n";
  ::chmod(real.c_str(), 0600);
  // From here path_ is a link, and the write through it must change real.ini while the link stays
  // a link.
  fs::create_symlink(real, path_);
  ASSERT_TRUE(writeProfileString(path_.c_str(), "s", "k", "2"));
  EXPECT_TRUE(fs::is_symlink(path_));
  std::string value;
  ASSERT_TRUE(readProfileString(real.c_str(), "s", "k", &value));
  EXPECT_EQ(value, "2");
  struct stat status {};
  ASSERT_EQ(::stat(real.c_str(), &status), 0);
  // The owner-only mode must survive the rewrite, or private settings would become readable to
  // others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // No temporary file left beside it: the link and the file only.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2);
}

TEST_F(SettingsFileTest, AFileTooLargeIsNeitherReadNorRewritten) {
  {
    std::ofstream out(path_, std::ios::binary);
    // The key stands in the first 8 bytes and the filler alone fills the limit, so the file is 8
    // bytes over. A reader that merely stopped at the limit would still find k; the read must fail
    // instead.
    out << "[s]\nk=v\n" << std::string(kMaxSettingsFileBytes, ';');
  }
  const auto size = fs::file_size(path_);
  std::string value;
  EXPECT_FALSE(readProfileString(path_.c_str(), "s", "k", &value));
  EXPECT_FALSE(writeProfileString(path_.c_str(), "s", "k", "w"));
  EXPECT_EQ(fs::file_size(path_), size);
}

}  // namespace
}  // namespace morbex
