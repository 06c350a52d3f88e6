// The project state of a source: the line it writes, the lines it reads back (tokens, quotes,
// comments, nested blocks) and what reading does to the binding and the latency setting.
#include "source/state_line.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hostapi/host_api.h"
#include "mp3_fixtures.h"
#include "source/mp3_file_info.h"
#include "source/mp3_source.h"

namespace morbex {
namespace {

// Writes collect formatted lines; reads hand back the given lines, then report the end.
class ScriptedState final : public StateContext {
 public:
  explicit ScriptedState(std::vector<std::string> lines = {}) : lines_(std::move(lines)) {}
  void addLine(const char* format, ...) override {
    char line[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    written.emplace_back(line);
  }
  int getLine(char* text, int size) override {
    if (next_ >= lines_.size()) return 1;
    std::snprintf(text, static_cast<size_t>(size), "%s", lines_[next_++].c_str());
    return 0;
  }
  size_t unread() const { return lines_.size() - next_; }
  std::vector<std::string> written;

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

TEST(StateLineTest, TokensFollowTheQuotingAndCommentRules) {
  struct Case {
    const char* line;
    bool accepted;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"FILE \"C:\\a b.mp3\" 1", true, {"FILE", "C:\\a b.mp3", "1"}},
      {"  FILE\t'x.mp3'\t0  ", true, {"FILE", "x.mp3", "0"}},
      {"FILE `it's \"q\".mp3` 1", true, {"FILE", "it's \"q\".mp3", "1"}},
      {"FILE \"a.mp3\"1", true, {"FILE", "a.mp3", "1"}},  // a token may follow a quote directly
      {"FILE \"\" 1", true, {"FILE", "", "1"}},
      {"FILE a.mp3 # the rest is a comment", true, {"FILE", "a.mp3"}},
      {"; only a comment", true, {}},
      {"FILE a#b.mp3", true, {"FILE", "a#b.mp3"}},  // only a token's first character counts
      {"", true, {}},
      {"FILE a.mp3 1\r\n", true, {"FILE", "a.mp3", "1"}},
      {"FILE \"never closed 1", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> tokens{"stale"};
    EXPECT_EQ(tokenizeStateLine(c.line, &tokens), c.accepted) << c.line;
    EXPECT_EQ(tokens, c.tokens) << c.line;
  }
}

TEST(StateLineTest, TheFlagReadsAsAnInteger) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true},   {"0", false},    {"", false},     {"-1", true},   {"0x10", true},
      {"0x0", false}, {"010", true},  {"00", false},   {"yes", false}, {"2abc", true},
  };
  for (const auto& [token, nonZero] : cases) EXPECT_EQ(stateTokenIsNonZero(token), nonZero) << token;
}

class SourceStateTest : public ::testing::Test {
 protected:
  static const test::EncodedFile& file() {
    static test::EncodedFile f = test::encodeSignal("state.mp3", "lame", "-b 128", 44100, 44100, 2);
    return f;
  }
  static std::string second() {
    auto target = test::fixtureDir() / "state_second.mp3";
    if (!std::filesystem::exists(target)) std::filesystem::copy_file(file().path, target);
    return target.string();
  }
  void SetUp() override {
    if (file().path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
    saved_ = hostApi();
    resolved().clear();
  }
  void TearDown() override { hostApi() = saved_; }

  // The host's "resolve_fn": records what it was asked and answers the name unchanged.
  static std::vector<std::string>& resolved() {
    static std::vector<std::string> names;
    return names;
  }
  static void recordingResolve(const char* stored, char* text, int size) {
    resolved().emplace_back(stored);
    std::snprintf(text, static_cast<size_t>(size), "%s", stored);
  }

  HostApi saved_;
};

TEST_F(SourceStateTest, WritesTheFileLineWithTheLatencyFlag) {
  hostApi().relativeFn = nullptr;
  Mp3Source source;
  source.setFileName(file().path.c_str(), 0);
  ScriptedState writer;
  source.writeState(&writer);
  source.setCorrectLatency(false);
  source.writeState(&writer);
  ASSERT_EQ(writer.written.size(), 2u);
  EXPECT_EQ(writer.written[0], "FILE \"" + file().path + "\" 1");
  EXPECT_EQ(writer.written[1], "FILE \"" + file().path + "\" 0");

  // With "relative_fn" the host's stored form of the name is written.
  hostApi().relativeFn = [](const char*, char* text, int size) {
    std::snprintf(text, static_cast<size_t>(size), "%s", "media/state.mp3");
  };
  ScriptedState relative;
  source.writeState(&relative);
  ASSERT_EQ(relative.written.size(), 1u);
  EXPECT_EQ(relative.written[0], "FILE \"media/state.mp3\" 0");
}

TEST_F(SourceStateTest, ReadingOpensTheFileAndSetsTheLatencyFlag) {
  hostApi().resolveFn = &recordingResolve;
  const std::string path = file().path;

  // An unopened source (as the type registration makes it) is bound and opened by the block.
  Mp3Source source;
  ScriptedState block({"FILE \"" + path + "\" 0", ">", "left for the host"});
  EXPECT_EQ(source.readState(nullptr, &block), 0);
  EXPECT_EQ(block.unread(), 1u);
  EXPECT_TRUE(source.isOnline());
  EXPECT_STREQ(source.fileName(), path.c_str());
  EXPECT_FALSE(source.correctLatency());
  EXPECT_EQ(resolved(), std::vector<std::string>{path});
  const double rawLength = source.lengthSeconds();
  EXPECT_EQ(rawLength * 44100, static_cast<double>(source.info()->lengthSamples));

  // The same name again on an online source rebinds nothing (the keyword in any case).
  resolved().clear();
  ScriptedState again({"file \"" + path + "\" 0x1", ">"});
  EXPECT_EQ(source.readState(nullptr, &again), 0);
  EXPECT_TRUE(resolved().empty());
  EXPECT_TRUE(source.correctLatency());
  EXPECT_LT(source.lengthSeconds(), rawLength);

  // Nested blocks are skipped; a FILE line without its flag leaves correction off; comments,
  // blank lines and a line with an unclosed quote are ignored.
  resolved().clear();
  ScriptedState nested({"<X", "FILE \"" + second() + "\" 1", "<Y", ">", ">", "",
                        "# FILE \"" + second() + "\" 1", "FILE \"" + second() + " 1",
                        "FILE '" + second() + "'", ">"});
  EXPECT_EQ(source.readState(nullptr, &nested), 0);
  EXPECT_EQ(resolved(), std::vector<std::string>{second()});
  EXPECT_STREQ(source.fileName(), second().c_str());
  EXPECT_TRUE(source.isOnline());
  EXPECT_FALSE(source.correctLatency());

  // A block without a FILE line keeps the binding but still turns correction off.
  source.setCorrectLatency(true);
  ScriptedState empty({"SOMETHING else", ">"});
  EXPECT_EQ(source.readState(nullptr, &empty), 0);
  EXPECT_STREQ(source.fileName(), second().c_str());
  EXPECT_FALSE(source.correctLatency());
}

TEST_F(SourceStateTest, ABlockThatEndsEarlyOrNamesAMissingFile) {
  hostApi().resolveFn = &recordingResolve;
  const std::string missing = (test::fixtureDir() / "no_such_state.mp3").string();
  Mp3Source source;
  ScriptedState cut({"FILE \"" + file().path + "\" 1"});
  EXPECT_EQ(source.readState(nullptr, &cut), -1);
  // What was read stays applied.
  EXPECT_TRUE(source.isOnline());
  EXPECT_TRUE(source.correctLatency());

  ScriptedState gone({"FILE \"" + missing + "\" 1", ">"});
  EXPECT_EQ(source.readState(nullptr, &gone), 0);
  EXPECT_FALSE(source.isOnline());
  EXPECT_STREQ(source.fileName(), missing.c_str());
  ASSERT_NE(source.info(), nullptr);
  EXPECT_STREQ(source.info()->lastError, kErrorOpeningFile);

  EXPECT_EQ(source.readState(nullptr, nullptr), -1);
}

}  // namespace
}  // namespace morbex
