// Several files at once: the batch runner's order, failures and status with jobs made to finish
// out of order, and decode and info of several files through the built module, held against
// the same files done one at a time.
#include "commands/batch_runner.h"
#include "commands/decode_command.h"
#include "commands/info_command.h"

#include <test_paths.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace morbex::host {
namespace {

namespace fs = std::filesystem;

// Lets a job wait until others have got somewhere; gives up after a long while so that a
// runner that never runs jobs side by side fails instead of hanging.
class Gate {
 public:
  void open() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool waitOpen() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(BatchRunner, JobsFinishingInReverseAreReportedInTheOrderGiven) {
  // Job i waits for job i + 1 to finish: the last finishes first, the first last, and none can
  // finish at all unless all four run at once.
  constexpr size_t kCount = 4;
  Gate finished[kCount];
  std::atomic<int> timedOut{0};
  std::vector<std::string> names = {"a", "b", "c", "d"};
  BatchSettings settings;
  settings.threads = 4;
  settings.command = "test";
  settings.names = &names;
  std::ostringstream out;
  std::ostringstream err;
  const int status = runBatch(
      kCount,
      [&](size_t index, std::ostream& jobOut, std::ostream& jobErr) {
        if (index + 1 < kCount && !finished[index + 1].waitOpen()) ++timedOut;
        jobOut << "out " << index << "\n";
        jobErr << "err " << index << "\n";
        finished[index].open();
        return 0;
      },
      settings, out, err);
  EXPECT_EQ(timedOut.load(), 0) << "the jobs did not run side by side";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.str(), "out 0\nout 1\nout 2\nout 3\n");
  EXPECT_EQ(err.str(), "err 0\nerr 1\nerr 2\nerr 3\n");
}

TEST(BatchRunner, FailuresStopNothingAndTheFirstIsNamed) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("file" + std::to_string(i));
  for (int threads : {1, 3, 8}) {
    std::atomic<int> ran{0};
    BatchSettings settings;
    settings.threads = threads;
    settings.command = "decode";
    settings.names = &names;
    std::ostringstream out;
    std::ostringstream err;
    const int status = runBatch(
        names.size(),
        [&](size_t index, std::ostream&, std::ostream& jobErr) {
          ++ran;
          if (index % 7 != 5) return 0;
          jobErr << "failed " << index << "\n";
          return 1;
        },
        settings, out, err);
    EXPECT_EQ(status, 1) << threads;
    EXPECT_EQ(ran.load(), 40) << threads;
    EXPECT_EQ(err.str(),
              "failed 5\nfailed 12\nfailed 19\nfailed 26\nfailed 33\n"
              "morbex-host: decode: 5 of 40 files failed, the first 'file5'\n")
        << threads;
  }
  // A job that throws fails alone.
  std::ostringstream out;
  std::ostringstream err;
  BatchSettings settings;
  settings.threads = 2;
  EXPECT_EQ(runBatch(
                3,
                [](size_t index, std::ostream& jobOut, std::ostream&) -> int {
                  if (index == 1) throw std::runtime_error("out of luck");
                  jobOut << index;
                  return 0;
                },
                settings, out, err),
            1);
  EXPECT_EQ(out.str(), "02");
  EXPECT_NE(err.str().find("out of luck"), std::string::npos) << err.str();
}

TEST(BatchRunner, ThreadCountFollowsTheRequestTheJobsAndTheMemory) {
  EXPECT_EQ(batchThreadCount(3, 10, 1), 3);
  EXPECT_EQ(batchThreadCount(8, 2, 1), 2);  // no more threads than jobs
  EXPECT_EQ(batchThreadCount(100, 100, 1), kMaxBatchThreads);
  EXPECT_GE(batchThreadCount(0, 100, 1), 1);  // the processors this process may use
  EXPECT_LE(batchThreadCount(0, 100, 1), kMaxBatchThreads);
  EXPECT_EQ(batchThreadCount(0, 100, size_t(1) << 62), 1);  // memory holds one job at most
}

std::string modulePath() { return (morbex::test::binaryDir() / "morbex_mp3.so").string(); }

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class BatchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(modulePath())) GTEST_SKIP() << "module not built";
    dir_ = fs::temp_directory_path() / ("morbex_batch_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "one");
    fs::create_directories(dir_ / "all");
    // Six short files of different lengths and signals, so that a mix-up between them shows.
    for (int i = 0; i < 6; ++i) {
      const std::string mp3 = (dir_ / ("f" + std::to_string(i) + ".mp3")).string();
      const std::string command =
          "ffmpeg -loglevel error -y -f lavfi -i 'sine=f=" + std::to_string(300 + 97 * i) +
          ":d=" + std::to_string(1 + i % 3) + "' -ac 2 -ar 44100 -f wav - 2>/dev/null | " +
          "lame --quiet -b 128 - '" + mp3 + "' 2>/dev/null";
      if (std::system(command.c_str()) != 0 || !fs::exists(mp3)) GTEST_SKIP() << "no ffmpeg, lame";
      files_.push_back(mp3);
    }
    std::ofstream(dir_ / "noise.mp3") << std::string(20000, '\x5A');
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path dir_;
  std::vector<std::string> files_;
};

TEST_F(BatchCommands, DecodeWritesWhatOneAtATimeWritesAndReportsInOrder) {
  DecodeOptions one;
  one.module = modulePath();
  one.output = (dir_ / "one").string() + "/";
  one.jobs = 1;
  DecodeOptions all = one;
  all.output = (dir_ / "all").string() + "/";
  all.jobs = 4;
  std::ostringstream out;
  std::ostringstream err;
  for (const std::string& file : files_) {
    one.files = {file};
    ASSERT_EQ(runDecode(one, out, err), 0) << err.str();
  }
  // A file that cannot be read among them, and one that does not exist.
  all.files = files_;
  all.files.insert(all.files.begin() + 2, (dir_ / "noise.mp3").string());
  all.files.insert(all.files.begin() + 5, (dir_ / "missing.mp3").string());
  std::ostringstream batchErr;
  EXPECT_EQ(runDecode(all, out, batchErr), 1);
  for (int i = 0; i < 6; ++i) {
    const std::string name = "f" + std::to_string(i) + ".wav";
    const std::string expected = fileText(dir_ / "one" / name);
    ASSERT_FALSE(expected.empty()) << name;
    EXPECT_TRUE(fileText(dir_ / "all" / name) == expected) << name << " differs";
  }
  // One line per input, in the order given, then the closing line.
  std::vector<std::string> lines;
  std::istringstream text(batchErr.str());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 9u) << batchErr.str();
  for (size_t i = 0; i < all.files.size(); ++i) {
    const std::string name = fs::path(all.files[i]).filename().string();
    const std::string stem = fs::path(all.files[i]).stem().string();
    const bool good = name[0] == 'f';
    EXPECT_NE(lines[i].find(good ? stem + ".wav" : name), std::string::npos)
        << "line " << i << ": " << lines[i];
    EXPECT_EQ(lines[i].rfind("Wrote", 0) == 0, good) << lines[i];
  }
  EXPECT_NE(lines[8].find("2 of 8 files failed, the first '" + all.files[2] + "'"),
            std::string::npos)
      << lines[8];
}

TEST_F(BatchCommands, InfoPrintsEachFileInTheOrderGiven) {
  // One object a line, so that the batch's output is the files' own, one after the other.
  InfoOptions options;
  options.module = modulePath();
  options.jsonLines = true;
  options.jobs = 1;
  std::string expected;
  std::ostringstream err;
  for (const std::string& file : files_) {
    options.files = {file};
    std::ostringstream out;
    ASSERT_EQ(runInfo(options, out, err), 0) << err.str();
    expected += out.str();
  }
  options.files = files_;
  options.jobs = 6;
  std::ostringstream out;
  ASSERT_EQ(runInfo(options, out, err), 0) << err.str();
  EXPECT_EQ(out.str(), expected);

  options.files.push_back((dir_ / "noise.mp3").string());
  std::ostringstream failedOut;
  std::ostringstream failedErr;
  EXPECT_EQ(runInfo(options, failedOut, failedErr), 1);
  EXPECT_EQ(failedOut.str(), expected);
  EXPECT_NE(failedErr.str().find("1 of 7 files failed"), std::string::npos) << failedErr.str();

  // --json of the batch: one array of the same objects, in the same order, the failed one left
  // out.
  options.jsonLines = false;
  options.json = true;
  std::ostringstream arrayOut, arrayErr;
  EXPECT_EQ(runInfo(options, arrayOut, arrayErr), 1);
  const std::string array = arrayOut.str();
  ASSERT_GE(array.size(), 4u);
  EXPECT_EQ(array.substr(0, 2), "[\n");
  EXPECT_EQ(array.substr(array.size() - 2), "]\n");
  size_t at = 0;
  for (const std::string& file : files_) {
    const size_t found = array.find("\"file\": \"" + file + "\"", at);
    ASSERT_NE(found, std::string::npos) << file;
    at = found;
  }
}

}  // namespace
}  // namespace morbex::host
