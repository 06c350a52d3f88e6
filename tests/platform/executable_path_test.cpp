/*
 * Compares the reported path of the running program and its directory with the place expected in
 * the binary directory, then tries buffers around the exact size needed. A result is the whole
 * path or length 0, never a shortened one.
 */
#include "platform/executable_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_paths.h"

namespace morbex {
namespace {

namespace fs = std::filesystem;

TEST(ExecutablePath, IsThisTestProgram) {
  char path[4096];
  size_t length = executablePath(path, sizeof path);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(std::string(path).size(), length);
  fs::path expected = fs::canonical(test::binaryDir() / "tests" / "platform" / "platform_tests");
  EXPECT_EQ(fs::path(path), expected);

  char directory[4096];
  size_t directoryLength = executableDirectory(directory, sizeof directory);
  EXPECT_EQ(fs::path(directory), expected.parent_path());
  EXPECT_EQ(directoryLength, expected.parent_path().string().size());
}

TEST(ExecutablePath, TooSmallABufferGivesNothingRatherThanACutPath) {
  char path[4096];
  size_t length = executablePath(path, sizeof path);
  ASSERT_GT(length, 4u);
  // Starts non-empty so that the check on the first byte shows a refusal writing an empty string.
  char small[8] = "garbage";
  EXPECT_EQ(executablePath(small, length), 0u);  // no room for the terminating NUL
  EXPECT_EQ(executablePath(small, 4), 0u);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(executableDirectory(small, 4), 0u);
  EXPECT_EQ(executablePath(nullptr, 100), 0u);
  char exact[4096];
  // One byte more than the text is exactly enough, for the terminating NUL.
  EXPECT_EQ(executablePath(exact, length + 1), length);
}

}  // namespace
}  // namespace morbex
