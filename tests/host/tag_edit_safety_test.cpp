// morbex-host tag under the conditions that used to fail quietly: a full disk names its cause,
// an in-place edit keeps the file's owner, mode and attributes and says when a hard link keeps
// the old contents, and two commands editing one file at once keep both changes.
#include <test_paths.h>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "commands/info_command.h"
#include "commands/tag_command.h"
#include "peer_tools.h"

namespace morbex::host {
namespace {

namespace fs = std::filesystem;
using morbex::test::quote;

std::string modulePath() { return (morbex::test::binaryDir() / "morbex_mp3.so").string(); }

// The options of `tag FILE --in-place --keep --set ASSIGNMENT`.
TagOptions inPlaceEdit(const std::string& file, const std::string& assignment) {
  TagOptions o;
  o.module = modulePath();
  o.file = file;
  o.inPlace = true;
  o.keep = true;
  o.set = {assignment};
  return o;
}

class TagEditSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(modulePath())) GTEST_SKIP() << "module not built";
    dir_ = fs::temp_directory_path() / ("morbex_tag_safety_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string raw = (dir_ / "noise.raw").string();
    {
      std::ofstream out(raw, std::ios::binary);
      uint32_t state = 5;
      for (int i = 0; i < 44100 * 2; ++i) {
        state = state * 1664525u + 1013904223u;
        const int16_t sample = static_cast<int16_t>((state >> 16) / 4);
        out.write(reinterpret_cast<const char*>(&sample), 2);
      }
    }
    file_ = (dir_ / "song.mp3").string();
    const std::string command = "lame --quiet -r -s 44.1 --bitwidth 16 -b 128 --tt Old " +
                                quote(raw) + " " + quote(file_) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0 || !fs::exists(file_)) GTEST_SKIP() << "no lame";
    fs::remove(raw);
  }
  void TearDown() override { fs::remove_all(dir_); }

  TagOptions inPlace(const std::string& assignment) const { return inPlaceEdit(file_, assignment); }
  // The file's fields as info prints them.
  std::string fields(const std::string& path) const {
    InfoOptions o;
    o.module = modulePath();
    o.files = {path};
    std::ostringstream out, err;
    runInfo(o, out, err);
    return out.str();
  }

  fs::path dir_;
  std::string file_;
};

TEST_F(TagEditSafety, AFullDiskIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=12k") != 0) GTEST_SKIP() << "no tmpfs";
  TagOptions o;
  o.module = modulePath();
  o.file = file_;
  o.output = (small / "copy.mp3").string();
  o.set = {"TITLE=New"};
  std::ostringstream out, err;
  EXPECT_EQ(runTag(o, out, err), 1);
  EXPECT_NE(err.str().find("No space left on device"), std::string::npos) << err.str();
  EXPECT_TRUE(fs::is_empty(small));
  EXPECT_EQ(::umount(small.c_str()), 0);
}

TEST_F(TagEditSafety, InPlaceKeepsOwnerModeAttributesAndSaysWhenALinkKeepsTheOldFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of another owner need root";
  ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
  const bool attributes = ::setxattr(file_.c_str(), "user.rating", "5", 1, 0) == 0;
  const std::string other = (dir_ / "other.mp3").string();
  ASSERT_EQ(::link(file_.c_str(), other.c_str()), 0);
  std::ostringstream out, err;
  ASSERT_EQ(runTag(inPlace("TITLE=New"), out, err), 0) << err.str();
  EXPECT_NE(err.str().find("1 other hard link(s); they keep the old contents"), std::string::npos)
      << err.str();
  struct stat after {};
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_gid, 65534u);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  char value[4] = {};
  if (attributes) {
    EXPECT_EQ(::getxattr(file_.c_str(), "user.rating", value, sizeof value), 1);
  }
  EXPECT_NE(fields(file_).find("New"), std::string::npos);
  EXPECT_EQ(fields(other).find("New"), std::string::npos);
}

// Two commands at once, as two shells would run them, 100 times: both fields end up set.
TEST_F(TagEditSafety, TwoCommandsAtOnceKeepBothChanges) {
  const std::string original = (dir_ / "original.mp3").string();
  fs::copy_file(file_, original);
  int bothKept = 0;
  constexpr int kRuns = 100;
  for (int run = 0; run < kRuns; ++run) {
    fs::copy_file(original, file_, fs::copy_options::overwrite_existing);
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
      children[child] = ::fork();
      if (children[child] == 0) {
        // A fresh process, as two commands are: a forked copy of this one would inherit the
        // loaded module's threads and locks.
        ::setenv("MORBEX_TEST_EDIT_FILE", file_.c_str(), 1);
        ::setenv("MORBEX_TEST_EDIT_SET", child == 0 ? "TITLE=First" : "ARTIST=Second", 1);
        ::execl("/proc/self/exe", "host_tests", "--gtest_filter=TagEditChild.OneEdit",
                static_cast<char*>(nullptr));
        ::_exit(127);
      }
    }
    bool ok = true;
    for (pid_t child : children) {
      int status = 0;
      ::waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "an edit ended with status " << status;
        ok = false;
      }
    }
    EXPECT_TRUE(ok) << "run " << run;
    const std::string listed = fields(file_);
    if (listed.find("First") != std::string::npos && listed.find("Second") != std::string::npos) {
      ++bothKept;
    } else {
      ADD_FAILURE() << "run " << run << " lost a change; the file's fields:\n" << listed;
    }
  }
  EXPECT_EQ(bothKept, kRuns);
}

// One edit of the two above, in a process of its own: run only by them.
TEST(TagEditChild, OneEdit) {
  const char* file = std::getenv("MORBEX_TEST_EDIT_FILE");
  const char* assignment = std::getenv("MORBEX_TEST_EDIT_SET");
  if (file == nullptr || assignment == nullptr) GTEST_SKIP() << "run by TwoCommandsAtOnce";
  std::ostringstream out, err;
  const int status = runTag(inPlaceEdit(file, assignment), out, err);
  if (status != 0) std::fprintf(stderr, "edit %s failed: %s\n", assignment, err.str().c_str());
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace
}  // namespace morbex::host
