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
#include "scoped_host_override.h"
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
      {"1", true},    {"0", false},  {"", false},   {"-1", true},   {"0x10", true},
      {"0x0", false}, {"010", true}, {"00", false}, {"yes", false}, {"2abc", true},
  };
  for (const auto& [token, nonZero] : cases)
    EXPECT_EQ(stateTokenIsNonZero(token), nonZero) << token;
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
    resolved().clear();
  }

  // The host's "resolve_fn": records what it was asked and answers the name unchanged.
  static std::vector<std::string>& resolved() {
    static std::vector<std::string> names;
    return names;
  }
  static void recordingResolve(const char* stored, char* text, int size) {
    resolved().emplace_back(stored);
    std::snprintf(text, static_cast<size_t>(size), "%s", stored);
  }

  test::ScopedHostOverride host_;
};

TEST_F(SourceStateTest, WritesTheFileLineWithTheLatencyFlag) {
  host_.set(&HostApi::relativeFn, nullptr);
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
  host_.set(&HostApi::relativeFn, [](const char*, char* text, int size) {
    std::snprintf(text, static_cast<size_t>(size), "%s", "media/state.mp3");
  });
  ScriptedState relative;
  source.writeState(&relative);
  ASSERT_EQ(relative.written.size(), 1u);
  EXPECT_EQ(relative.written[0], "FILE \"media/state.mp3\" 0");
}

TEST_F(SourceStateTest, ReadingOpensTheFileAndSetsTheLatencyFlag) {
  host_.set(&HostApi::resolveFn, &recordingResolve);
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
  host_.set(&HostApi::resolveFn, &recordingResolve);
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

// The lines and blocks a reader must take: what they bind, what they do to the latency
// flag, what they return. "a.mp3" and "b.mp3" resolve to two real files.
TEST_F(SourceStateTest, BlocksOfLines) {
  const std::string a = file().path;
  const std::string b = second();
  host_.set(&HostApi::resolveFn, [](const char* stored, char* text, int size) {
    EXPECT_EQ(size, 4096);
    resolved().emplace_back(stored);
    std::string name = stored;
    if (name == "a.mp3") name = file().path;
    if (name == "b.mp3") name = second();
    std::snprintf(text, static_cast<size_t>(size), "%s", name.c_str());
  });
  const std::string longName(4095 - 7, 'n');  // FILE "<name>" fills the 4096-byte buffer
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int result;
    std::string bound;  // empty: left unbound
    bool correct;
    size_t unread;
  };
  const std::vector<Case> cases = {
      {"a FILE line and the end", {"FILE \"a.mp3\" 0", ">"}, 0, a, false, 0},
      {"a nested block is skipped",
       {"<X", "FILE \"b.mp3\" 1", ">", "FILE \"a.mp3\"", ">"},
       0,
       a,
       false,
       0},
      {"blocks nest deeper",
       {"<A", "<B", ">", "FILE b.mp3 1", ">", "FILE b.mp3 0", ">"},
       0,
       b,
       false,
       0},
      {"an unclosed quote drops the line", {"FILE \"b.mp3 1", ">"}, 0, "", false, 0},
      {"single quotes", {"FILE 'a.mp3' 1", ">"}, 0, a, true, 0},
      {"backticks, a token right after", {"FILE `a.mp3`1", ">"}, 0, a, true, 0},
      {"tabs and blanks", {"\t FILE\t a.mp3 \t 1 ", ">"}, 0, a, true, 0},
      {"FILE in any letter case", {"fIlE a.mp3 1", ">"}, 0, a, true, 0},
      {"hexadecimal flag", {"FILE a.mp3 0x10", ">"}, 0, a, true, 0},
      {"hexadecimal zero", {"FILE a.mp3 0x0", ">"}, 0, a, false, 0},
      {"octal flag", {"FILE a.mp3 010", ">"}, 0, a, true, 0},
      {"negative flag", {"FILE a.mp3 -1", ">"}, 0, a, true, 0},
      {"an empty flag is 0", {"FILE a.mp3 \"\"", ">"}, 0, a, false, 0},
      {"tokens past the flag", {"FILE a.mp3 1 more", ">"}, 0, a, true, 0},
      {"comments and empty lines",
       {"# FILE a.mp3 1", "; FILE a.mp3 1", "", "   ", ">"},
       0,
       "",
       false,
       0},
      {"a comment after the flag", {"FILE a.mp3 1 # note", ">"}, 0, a, true, 0},
      {"FILE alone", {"FILE", ">"}, 0, "", false, 0},
      {"the end comes first", {">", "FILE a.mp3 1"}, 0, "", false, 1},
      {"an end token with more", {">END", "FILE a.mp3 1"}, 0, "", false, 1},
      {"a later FILE line wins", {"FILE a.mp3 1", "FILE b.mp3 0", ">"}, 0, b, false, 0},
      {"no end", {"FILE a.mp3 1"}, -1, a, true, 0},
      {"nothing at all", {}, -1, "", false, 0},
      {"a line that fills the buffer", {"FILE \"" + longName + "\"", ">"}, 0, longName, false, 0},
      {"a line one byte longer is cut", {"FILE \"" + longName + "n\"", ">"}, 0, "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mp3Source source;
    ScriptedState block(c.lines);
    EXPECT_EQ(source.readState(nullptr, &block), c.result);
    EXPECT_EQ(source.fileName(), c.bound);
    EXPECT_EQ(source.correctLatency(), c.correct);
    EXPECT_EQ(block.unread(), c.unread);
    if (c.bound == a || c.bound == b) {
      EXPECT_TRUE(source.isOnline());
    }
  }
}

TEST_F(SourceStateTest, NamesWithQuotesAreWrittenSoThatTheyReadBack) {
  host_.set(&HostApi::relativeFn, nullptr);
  struct Case {
    std::string name;
    std::string line;
    bool readsBack;
  };
  const Case cases[] = {
      {"C:\\a.mp3", "FILE \"C:\\a.mp3\" 1", true},
      {"my \"best\".mp3", "FILE 'my \"best\".mp3' 1", true},
      {"it's \"q\".mp3", "FILE `it's \"q\".mp3` 1", true},
      {"it's `q`.mp3", "FILE \"it's `q`.mp3\" 1", true},
      // No quoting can hold all three; the line stays in the usual form.
      {"'a' \"b\" `c`.mp3", "FILE \"'a' \"b\" `c`.mp3\" 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp3Source source;
    source.renameFile(c.name.c_str());
    ScriptedState writer;
    source.writeState(&writer);
    ASSERT_EQ(writer.written.size(), 1u);
    EXPECT_EQ(writer.written[0], c.line);
    std::vector<std::string> tokens;
    ASSERT_TRUE(tokenizeStateLine(writer.written[0], &tokens));
    EXPECT_EQ(tokens == (std::vector<std::string>{"FILE", c.name, "1"}), c.readsBack);
  }
  // "relative_fn" gets 2048 bytes, and the quote is chosen for the stored form.
  host_.set(&HostApi::relativeFn, [](const char*, char* text, int size) {
    EXPECT_EQ(size, 2048);
    std::snprintf(text, static_cast<size_t>(size), "%s", "media/\"x\".mp3");
  });
  Mp3Source source;
  source.renameFile("/plain/name.mp3");
  ScriptedState writer;
  source.writeState(&writer);
  EXPECT_EQ(writer.written, std::vector<std::string>{"FILE 'media/\"x\".mp3' 1"});
}

}  // namespace
}  // namespace morbex
