/*
 * Creates files of known size in a scratch folder and checks what statUtf8 reports and what
 * deleteFileUtf8 removes. Missing, empty and null names must fail in both. Names outside ASCII
 * must reach the same file through these calls as through std::filesystem.
 */
#include "platform/file_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace morbex {
namespace {

namespace fs = std::filesystem;

class FileStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("morbex_platform_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string makeFile(const std::string& name, size_t bytes) {
    fs::path path = dir_ / fs::u8path(name);
    // The temporary stream closes at the end of this statement, so all bytes are written before
    // the caller asks for the size.
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    return path.string();
  }

  fs::path dir_;
};

TEST_F(FileStatusTest, ReportsSizeKindAndTime) {
  std::string name = makeFile("plain.mp3", 1234);
  FileStatus status;
  ASSERT_TRUE(statUtf8(name.c_str(), &status));
  EXPECT_EQ(status.size, 1234);
  EXPECT_FALSE(status.isDirectory);
  EXPECT_GT(status.modifiedSeconds, 1500000000);  // after 2017: a real time stamp
  // A null status is allowed and leaves a plain test for existence.
  EXPECT_TRUE(statUtf8(name.c_str(), nullptr));

  FileStatus folder;
  ASSERT_TRUE(statUtf8(dir_.string().c_str(), &folder));
  EXPECT_TRUE(folder.isDirectory);
}

TEST_F(FileStatusTest, MissingOrEmptyNamesFail) {
  FileStatus status;
  std::string missing = (dir_ / "missing.mp3").string();
  EXPECT_FALSE(statUtf8(missing.c_str(), &status));
  EXPECT_FALSE(statUtf8("", &status));
  EXPECT_FALSE(statUtf8(nullptr, &status));
  EXPECT_FALSE(deleteFileUtf8(missing.c_str()));
  EXPECT_FALSE(deleteFileUtf8(""));
  EXPECT_FALSE(deleteFileUtf8(nullptr));
}

TEST_F(FileStatusTest, NonAsciiNamesAreFoundAndDeleted) {
  for (const char* name : {"caf\xC3\xA9 \xE2\x80\x93 ch\xC5\x93ur.mp3",     // é – œ
                           "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.mp2",  // ファイル
                           "\xF0\x9F\x8E\xB5.mp3",                          // U+1F3B5
                           "latin1-\xE9.mp3"}) {                            // not UTF-8 at all
    std::string path = makeFile(name, 77);
    FileStatus status;
    ASSERT_TRUE(statUtf8(path.c_str(), &status)) << name;
    EXPECT_EQ(status.size, 77) << name;
    EXPECT_TRUE(deleteFileUtf8(path.c_str())) << name;
    // Checked through statUtf8 and again through std::filesystem, so that a lookup failing on the
    // name cannot pass for a deletion.
    EXPECT_FALSE(statUtf8(path.c_str(), &status)) << name;
    EXPECT_FALSE(fs::exists(fs::path(path))) << name;
  }
}

}  // namespace
}  // namespace morbex
