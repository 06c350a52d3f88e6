/*
 * Holds the run-time binding of LAME to lame.h at compile time, then runs a LameBinding over a
 * FakeLameLoader, which maps library names to the symbols they offer and notes what is opened,
 * closed and kept. While nothing is bound, a question such as isAvailable() makes one more
 * attempt, up to a limit. attempts() therefore reads as a count of failures until it turns into
 * one of the marks kBound or kGivenUp. The last two tests leave the fake aside for the real
 * library and the system loader.
 */
#include "encoder/lame_binding.h"

#include <gtest/gtest.h>
#include <lame/lame.h>

#include <cstdlib>
#include <thread>
#include <type_traits>

#include "encoder_test_support.h"

namespace morbex {
namespace {

using test::FakeLameLoader;

// The bound types are LAME's own (the two setters that take LAME's enums take an int, which
// is how those enums pass).
static_assert(std::is_same_v<decltype(LameApi::close), decltype(&::lame_close)>);
static_assert(std::is_same_v<decltype(LameApi::init), decltype(&::lame_init)>);
static_assert(
    std::is_same_v<decltype(LameApi::setInSamplerate), decltype(&::lame_set_in_samplerate)>);
static_assert(
    std::is_same_v<decltype(LameApi::setNumChannels), decltype(&::lame_set_num_channels)>);
static_assert(
    std::is_same_v<decltype(LameApi::setOutSamplerate), decltype(&::lame_set_out_samplerate)>);
static_assert(std::is_same_v<decltype(LameApi::setQuality), decltype(&::lame_set_quality)>);
static_assert(std::is_same_v<decltype(LameApi::setBrate), decltype(&::lame_set_brate)>);
static_assert(std::is_same_v<decltype(LameApi::initParams), decltype(&::lame_init_params)>);
static_assert(std::is_same_v<decltype(LameApi::getFramesize), decltype(&::lame_get_framesize)>);
static_assert(
    std::is_same_v<decltype(LameApi::encodeBufferFloat), decltype(&::lame_encode_buffer_float)>);
static_assert(std::is_same_v<decltype(LameApi::encodeFlush), decltype(&::lame_encode_flush)>);
static_assert(std::is_same_v<decltype(LameApi::setVbrQ), decltype(&::lame_set_VBR_q)>);
static_assert(std::is_same_v<decltype(LameApi::setVbrMeanBitrateKbps),
                             decltype(&::lame_set_VBR_mean_bitrate_kbps)>);
static_assert(std::is_same_v<decltype(LameApi::setVbrMinBitrateKbps),
                             decltype(&::lame_set_VBR_min_bitrate_kbps)>);
static_assert(std::is_same_v<decltype(LameApi::setVbrMaxBitrateKbps),
                             decltype(&::lame_set_VBR_max_bitrate_kbps)>);
static_assert(
    std::is_same_v<decltype(LameApi::getLametagFrame), decltype(&::lame_get_lametag_frame)>);
static_assert(
    std::is_same_v<decltype(LameApi::setFindReplayGain), decltype(&::lame_set_findReplayGain)>);
static_assert(std::is_same_v<decltype(LameApi::getLameVersion), decltype(&::get_lame_version)>);
// The binding hands these numbers to LAME as plain ints, so the compiler would not notice a wrong
// one; a mismatch would quietly pick another channel mode or VBR method.
static_assert(int(STEREO) == kLameModeStereo && int(JOINT_STEREO) == kLameModeJointStereo &&
              int(MONO) == kLameModeMono);
static_assert(int(vbr_abr) == kLameVbrAverage && int(vbr_mtrh) == kLameVbrDefault);

constexpr const char* kPlugins = "/host/Plugins";
// Must stay kPlugins, a slash and kPlain: the binding joins folder and name itself, and the
// expected open lists are compared with the joined path as text.
constexpr const char* kInPlugins = "/host/Plugins/libmp3lame.so.0";
constexpr const char* kPlain = "libmp3lame.so.0";

// With false, the plug-in folder is tried before the plain name. With true, the plain path would
// be the only place looked at.
LameSearch systemSearch() { return LameSearch{kPlain, false}; }

// Looks at the members one by one through the symbol list, so a symbol added to
// MORBEX_LAME_SYMBOLS is covered here without an edit.
bool tableIsEmpty(const LameApi& api) {
  bool empty = true;
#define MORBEX_EMPTY(symbol, member, type, required) \
  if (api.member != nullptr) empty = false;
  // Expands to one null check per listed symbol; the macro takes the type and required columns
  // only because the list passes them.
  MORBEX_LAME_SYMBOLS(MORBEX_EMPTY)
#undef MORBEX_EMPTY
  return empty;
}

// The order is part of the contract: the required symbols are the first kLameRequiredSymbolCount
// entries, here lame_close to lame_encode_flush. An optional symbol inserted among them would
// shift the boundary.
TEST(LameBinding, SymbolTableIsTwentyInOrderTwelveRequired) {
  const std::vector<std::string> expected = {"lame_close",
                                             "lame_init",
                                             "lame_set_in_samplerate",
                                             "lame_set_num_channels",
                                             "lame_set_out_samplerate",
                                             "lame_set_quality",
                                             "lame_set_mode",
                                             "lame_set_brate",
                                             "lame_init_params",
                                             "lame_get_framesize",
                                             "lame_encode_buffer_float",
                                             "lame_encode_flush",
                                             "lame_set_VBR",
                                             "lame_set_VBR_q",
                                             "lame_set_VBR_mean_bitrate_kbps",
                                             "lame_set_VBR_min_bitrate_kbps",
                                             "lame_set_VBR_max_bitrate_kbps",
                                             "lame_get_lametag_frame",
                                             "lame_set_findReplayGain",
                                             "get_lame_version"};
  EXPECT_EQ(test::allLameSymbols(), expected);
  EXPECT_EQ(test::requiredLameSymbols(),
            std::set<std::string>(expected.begin(), expected.begin() + kLameRequiredSymbolCount));
}

// Where the libraries are, what the plug-in start and the questions after it try, and what
// the binding ends with.
struct SearchCase {
  const char* name;
  // Path to exported symbols. A path that is not in the map cannot be opened, and one with an
  // incomplete set opens but may be refused.
  std::map<std::string, std::set<std::string>> libraries;
  LameSearch search;
  const char* pluginFolder;  // null: the entry has none
  int questions;             // isAvailable calls after loadFromDirectory
  // The paths handed to the loader, in order, failed opens included.
  std::vector<std::string> opened;
  bool available;
  // The number of failed attempts, or kBound or kGivenUp once one of those ends the counting. One
  // attempt may open two paths: without lame_encode_flush the start opens both places and two
  // questions open the plain name again, which is 4 opens but 3 attempts.
  int attempts;
};

TEST(LameBinding, SearchOrderAndOutcome) {
  const auto all = test::allLameSymbolSet();
  const auto required = test::requiredLameSymbols();
  auto without = [&](const char* symbol) {
    auto s = all;
    s.erase(symbol);
    return s;
  };
  // A slash and kMaxPathBytes letters are already one byte over the limit before the library's
  // name is added, so the joined path cannot fit and the folder has to be passed over instead of
  // cut.
  const std::string tooLong = "/" + std::string(LameBinding::kMaxPathBytes, 'd');
  const std::vector<SearchCase> cases = {
      {"in the plug-in folder: bound at the first try",
       {{kInPlugins, all}},
       systemSearch(),
       kPlugins,
       3,
       {kInPlugins},
       true,
       LameBinding::kBound},
      {"only on the system path: the same attempt's second try",
       {{kPlain, all}},
       systemSearch(),
       kPlugins,
       0,
       {kInPlugins, kPlain},
       true,
       LameBinding::kBound},
      {"both: the plug-in folder wins",
       {{kInPlugins, all}, {kPlain, all}},
       systemSearch(),
       kPlugins,
       0,
       {kInPlugins},
       true,
       LameBinding::kBound},
      {"only the twelve required symbols",
       {{kPlain, required}},
       systemSearch(),
       kPlugins,
       0,
       {kInPlugins, kPlain},
       true,
       LameBinding::kBound},
      {"no lame_encode_flush: refused, asked again by each question",
       {{kPlain, without("lame_encode_flush")}},
       systemSearch(),
       kPlugins,
       2,
       {kInPlugins, kPlain, kPlain, kPlain},
       false,
       3},
      {"a missing optional symbol is no obstacle",
       {{kPlain, without("get_lame_version")}},
       systemSearch(),
       kPlugins,
       0,
       {kInPlugins, kPlain},
       true,
       LameBinding::kBound},
      {"no plug-in folder: the plain name only",
       {{kPlain, all}},
       systemSearch(),
       nullptr,
       0,
       {kPlain},
       true,
       LameBinding::kBound},
      {"a folder too long for the name is not tried",
       {{kPlain, all}},
       systemSearch(),
       tooLong.c_str(),
       0,
       {kPlain},
       true,
       LameBinding::kBound},
      {"the environment's folder is the only place",
       {{kInPlugins, all}},
       LameSearch{"/empty/libmp3lame.so.0", true},
       kPlugins,
       1,
       {"/empty/libmp3lame.so.0", "/empty/libmp3lame.so.0"},
       false,
       2},
      {"nowhere: 31 attempts, then no more",
       {},
       systemSearch(),
       kPlugins,
       35,
       [] {
         // The start is one attempt with two opens. The next 30 questions open the plain name once
         // each, giving 31 attempts and 32 opens; the last 5 of the 35 questions open nothing.
         std::vector<std::string> v = {kInPlugins, kPlain};
         v.insert(v.end(), 30, kPlain);
         return v;
       }(),
       false,
       LameBinding::kGivenUp},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLameLoader loader;
    loader.libraries = c.libraries;
    LameBinding binding(loader, c.search);
    binding.loadFromDirectory(c.pluginFolder);
    // Read from the counter, because asking isAvailable() would itself be a further attempt when
    // nothing is bound and would upset the rows with 0 questions.
    bool available = binding.attempts() == LameBinding::kBound;
    for (int i = 0; i < c.questions; ++i) available = binding.isAvailable();
    EXPECT_EQ(loader.opened, c.opened);
    EXPECT_EQ(available, c.available);
    EXPECT_EQ(binding.attempts(), c.attempts);
    EXPECT_EQ(binding.api().hasRequired(), c.available);
    if (!c.available) {
      // A refused library may have resolved some of its symbols before the missing one was
      // noticed. None of those pointers may stay, since they lead into a library that has been
      // closed.
      EXPECT_TRUE(tableIsEmpty(binding.api()));
    }
  }
}

// Calls bind() directly, without the search around it, to see what a single refusal leaves behind.
TEST(LameBinding, ARefusedLibraryIsReleasedAndLeavesTheTableEmpty) {
  auto symbols = test::allLameSymbolSet();
  symbols.erase("lame_encode_flush");
  FakeLameLoader loader;
  loader.libraries[kPlain] = symbols;
  LameBinding binding(loader, systemSearch());
  EXPECT_FALSE(binding.bind(kPlain));
  // Read before versionText(), which can try to bind on its own and could then open and release
  // the library a second time.
  EXPECT_EQ(loader.closed, 1);
  EXPECT_TRUE(tableIsEmpty(binding.api()));
  EXPECT_EQ(binding.versionText(), nullptr);
}

TEST(LameBinding, OptionalSymbolsAreBoundWhenPresentAndNullWhenNot) {
  FakeLameLoader loader;
  loader.libraries[kPlain] = test::requiredLameSymbols();
  LameBinding minimal(loader, systemSearch());
  ASSERT_TRUE(minimal.isAvailable());
  const LameApi& api = minimal.api();
  EXPECT_EQ(api.setVbr, nullptr);
  EXPECT_EQ(api.getLametagFrame, nullptr);
  EXPECT_EQ(api.setFindReplayGain, nullptr);
  EXPECT_EQ(api.getLameVersion, nullptr);
  EXPECT_NE(api.encodeFlush, nullptr);
  // The version symbol is optional, so a bound library without it still gets a text. A null text
  // is kept for the case where nothing is bound.
  EXPECT_STREQ(minimal.versionText(), "LAME ?.??");
  // A bound library has to stay open, because the table's pointers lead into it.
  EXPECT_EQ(loader.closed, 0);
  EXPECT_EQ(loader.kept, 1);

  FakeLameLoader full;
  full.libraries[kPlain] = test::allLameSymbolSet();
  LameBinding complete(full, systemSearch());
  ASSERT_TRUE(complete.isAvailable());
  EXPECT_NE(complete.api().getLametagFrame, nullptr);
  EXPECT_STREQ(complete.versionText(), "LAME 3.100-test");
}

TEST(LameBinding, VersionTextForAnEmptyOrMissingVersion) {
  // The cast gives both list entries the type const char*; a bare nullptr beside a string literal
  // would leave the loop's list type undeducible.
  for (const char* version : {static_cast<const char*>(nullptr), ""}) {
    // Set before the binding exists, and on state shared by the whole test program.
    test::recordingLame().version = version;
    FakeLameLoader loader;
    loader.libraries[kPlain] = test::allLameSymbolSet();
    LameBinding binding(loader, systemSearch());
    // No isAvailable() comes first: the question for the version makes the attempt itself.
    EXPECT_STREQ(binding.versionText(), "LAME ?.??");
  }
  // Puts the shared recorder back to its defaults, or the last version set here would show up in
  // later tests.
  test::recordingLame() = test::RecordingLameState{};
}

TEST(LameBinding, ALibraryInstalledWhileTheHostRunsIsFoundByTheNextQuestion) {
  FakeLameLoader loader;
  LameBinding binding(loader, systemSearch());
  binding.loadFromDirectory(kPlugins);
  // One attempt at the start and five questions make the 6 expected below, well short of the
  // limit, so the next question still looks.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(binding.isAvailable());
  EXPECT_EQ(binding.attempts(), 6);
  loader.libraries[kPlain] = test::allLameSymbolSet();
  EXPECT_TRUE(binding.isAvailable());
  EXPECT_EQ(binding.attempts(), LameBinding::kBound);
  // Bound: no question touches the file system again, not even the plug-in start's.
  const size_t opened = loader.opened.size();
  // The fake notes each open, so an unchanged list length shows that neither the start nor the
  // questions went back to the loader.
  binding.loadFromDirectory(kPlugins);
  EXPECT_TRUE(binding.isAvailable());
  EXPECT_NE(binding.versionText(), nullptr);
  EXPECT_EQ(loader.opened.size(), opened);
}

TEST(LameBinding, ConcurrentFirstQuestionsCountEachAttemptOnce) {
  // Eight threads ask at once while no library exists: every question up to the limit makes
  // exactly one attempt, and none after it. Unserialised, the counter would lose increments
  // (and ThreadSanitizer would report the table and the counter).
  FakeLameLoader loader;
  LameBinding binding(loader, systemSearch());
  std::vector<std::thread> threads;
  // Holds the threads back until they have all been created, so that their questions overlap
  // instead of running one thread after another.
  std::atomic<int> go{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (go.load() == 0) {
      }
      for (int i = 0; i < 10; ++i) binding.isAvailable();
    });
  }
  go = 1;
  for (auto& thread : threads) thread.join();
  // 8 threads with 10 questions each ask 80 times. The first 31 open the plain name once each, as
  // no plug-in folder was given, and the other 49 open nothing.
  EXPECT_EQ(loader.opened.size(), 31u);
  EXPECT_EQ(binding.attempts(), LameBinding::kGivenUp);
}

TEST(LameBinding, ConcurrentQuestionsBindOnceWhenTheLibraryIsThere) {
  FakeLameLoader loader;
  loader.libraries[kPlain] = test::allLameSymbolSet();
  LameBinding binding(loader, systemSearch());
  std::vector<std::thread> threads;
  // Works as a barrier: each thread counts itself in and spins until all 8 are there, so the first
  // questions arrive together.
  std::atomic<int> ready{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < 8) {
      }
      EXPECT_TRUE(binding.isAvailable());
      // The table is read here without a lock of the caller's own. It must be completely filled
      // before any thread is told that LAME is available.
      EXPECT_NE(binding.api().encodeBufferFloat, nullptr);
      EXPECT_STREQ(binding.versionText(), "LAME 3.100-test");
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(loader.opened.size(), 1u);
}

TEST(LameBinding, TheEnvironmentNamesTheOnlyFolder) {
  const char* saved = std::getenv(kLameDirectoryVariable);
  // Copied at once, since the pointer from getenv may no longer be good after setenv or unsetenv
  // changes the variable.
  const std::string previous = saved ? saved : "";
  ::unsetenv(kLameDirectoryVariable);
  LameSearch plain = lameSearchFromEnvironment();
  EXPECT_STREQ(plain.plainPath, "libmp3lame.so.0");
  EXPECT_FALSE(plain.onlyPlainPath);
  ::setenv(kLameDirectoryVariable, "/opt/lame", 1);
  LameSearch named = lameSearchFromEnvironment();
  EXPECT_STREQ(named.plainPath, "/opt/lame/libmp3lame.so.0");
  EXPECT_TRUE(named.onlyPlainPath);
  // A folder whose path with the name would be cut names nowhere: nothing is looked for.
  const std::string deep = "/" + std::string(LameSearch::kMaxPathBytes - 16, 'd');
  ::setenv(kLameDirectoryVariable, deep.c_str(), 1);
  // The folder has kMaxPathBytes - 15 bytes, and a slash with the 15 letters of the library name
  // adds 16. The result is one byte over kMaxPathBytes, so this is the boundary and not just some
  // long path.
  LameSearch tooDeep = lameSearchFromEnvironment();
  EXPECT_STREQ(tooDeep.plainPath, "");
  EXPECT_TRUE(tooDeep.onlyPlainPath);
  ::setenv(kLameDirectoryVariable, "", 1);
  EXPECT_FALSE(lameSearchFromEnvironment().onlyPlainPath);
  // The environment belongs to the whole process, so it goes back as it was found: the old value,
  // or no variable if there was none.
  if (saved) {
    ::setenv(kLameDirectoryVariable, previous.c_str(), 1);
  } else {
    ::unsetenv(kLameDirectoryVariable);
  }
}

TEST(LameBinding, TheRealLibraryBindsEverySymbolAndSaysItsVersion) {
  MORBEX_REQUIRE_LAME();
  const LameApi& api = test::realLame().api();
// Streams the symbol's name, because a failure inside the expanded list would otherwise point at
// one line for all the symbols.
#define MORBEX_PRESENT(symbol, member, type, required) EXPECT_NE(api.member, nullptr) << symbol;
  MORBEX_LAME_SYMBOLS(MORBEX_PRESENT)
#undef MORBEX_PRESENT
  EXPECT_EQ(std::string(test::realLame().versionText()), std::string("LAME ") + get_lame_version());
}

TEST(LameBinding, AnEmptyFolderOnlyGivesUp) {
  test::TempDir empty;
  // Goes through the system's loader, so the failed open is a real one. With true, the folder
  // passed to loadFromDirectory() is not a second place to look.
  LameBinding binding(systemLameLoader(), LameSearch(empty.file(kPlain).c_str(), true));
  binding.loadFromDirectory(empty.path().c_str());
  EXPECT_FALSE(binding.isAvailable());
  EXPECT_EQ(binding.versionText(), nullptr);
}

}  // namespace
}  // namespace morbex
