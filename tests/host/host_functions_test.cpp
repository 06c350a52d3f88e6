// The reference host's plain host functions, called through the table a module fetches them
// from, so that a wrong signature or a missing entry shows as well.
#include "runtime/host_functions.h"
#include "runtime/file_names.h"
#include "runtime/host_settings.h"
#include "runtime/localization.h"
#include "runtime/state_context.h"

#include <morbex/host_abi.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace morbex::host {
namespace {

namespace fs = std::filesystem;

// Looks a function up by name and casts the untyped pointer to F. The cast is unchecked, so F must
// match the real signature. The check is an EXPECT because ASSERT cannot be used in a function
// that returns a value; a missing entry is recorded as a failure and null is still returned.
template <typename F>
F fetch(const char* name) {
  void* f = lookupHostFunction(name);
  EXPECT_NE(f, nullptr) << name;
  return reinterpret_cast<F>(f);
}

// Returns an empty folder for one test. Removing it first drops whatever an earlier call with the
// same name left there, so a second call with that name also deletes the first caller's files.
// Nothing removes the folder after the test.
fs::path scratchDir(const char* name) {
  fs::path dir = fs::temp_directory_path() / ("morbex_host_" + std::to_string(::getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(HostFunctions, EveryFunctionTheModuleFetchesIsThere) {
  for (const char* name : {"Resampler_Create",
                           "format_timestr",
                           "PeakGet_Create",
                           "PeakBuild_CreateEx",
                           "resolve_fn",
                           "relative_fn",
                           "GetPeakFileName",
                           "GetPeakFileNameEx2",
                           "update_disk_counters",
                           "get_ini_file",
                           "GetResourcePath",
                           "GetExePath",
                           "EnumCurrentSinkMetadata",
                           "__mergesort",
                           "GetPreferredDiskReadMode",
                           "GetPreferredDiskReadModePeak",
                           "HiresPeaksFromSource",
                           "gOnMallocFail",
                           "__localizeFunc",
                           "__localizeMenu",
                           "__localizeInitializeDialog",
                           "__localizePrepareDialog"}) {
    EXPECT_NE(lookupHostFunction(name), nullptr) << name;
  }
  // An unknown name and a null name are both answered with null, which is how a caller can tell
  // that an entry is absent.
  EXPECT_EQ(lookupHostFunction("NoSuchFunction"), nullptr);
  EXPECT_EQ(lookupHostFunction(nullptr), nullptr);
}

TEST(HostFunctions, FormatTimestr) {
  auto format = fetch<FormatTimeStrFn>("format_timestr");
  struct Case {
    double seconds;
    const char* text;
  };
  // Rounding to milliseconds comes before the split into fields: 59.9996 becomes 60.000 and
  // carries into the minute, not "0:00:60.000". Likewise -0.0001 rounds to zero and loses its
  // sign. Hours are neither wrapped nor capped, so 360000 seconds give 100.
  const Case cases[] = {
      {0.0, "0:00:00.000"},      {1.5, "0:00:01.500"},        {59.9996, "0:01:00.000"},
      {3599.999, "0:59:59.999"}, {3661.25, "1:01:01.250"},    {-2.5, "-0:00:02.500"},
      {-0.0001, "0:00:00.000"},  {360000.0, "100:00:00.000"},
  };
  for (const Case& c : cases) {
    char text[512];
    // The buffer is filled with a non-zero character so that a missing terminator shows up as
    // trailing x's in the comparison.
    std::memset(text, 'x', sizeof text);
    format(c.seconds, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.seconds;
  }
  // Six bytes hold five characters and the terminator, so "1:01:01.250" is cut to "1:01:".
  char small[6];
  format(3661.25, small, sizeof small);
  EXPECT_STREQ(small, "1:01:");
  char invalid[32];
  // Not-a-number is formatted as zero instead of reaching the field arithmetic.
  format(std::nan(""), invalid, sizeof invalid);
  EXPECT_STREQ(invalid, "0:00:00.000");
}

// The sort looks at key alone. order holds the position before sorting, which makes stability
// checkable, and pad repeats that position as text, so a record that was moved incompletely is
// noticed.
struct Record {
  int key;
  int order;
  char pad[16];
};

// Subtracting the two comparisons gives -1, 0 or 1 and cannot overflow, as x - y could for keys
// far apart.
int byKey(const void* a, const void* b) {
  const int x = static_cast<const Record*>(a)->key;
  const int y = static_cast<const Record*>(b)->key;
  return (x > y) - (x < y);
}

TEST(HostFunctions, MergesortIsStableForAnyRecordSize) {
  auto sort = fetch<MergeSortFn>("__mergesort");
  // The counts include the edge cases: none, where data() may be null, a single record, an odd
  // number and a larger run.
  for (size_t count : {0u, 1u, 2u, 7u, 64u, 1000u}) {
    std::vector<Record> records(count);
    // A fixed seed makes the input the same on every run, and unsigned arithmetic wraps without
    // undefined behaviour. Keys are limited to 0 to 4, so the larger counts contain many equal
    // keys, without which stability would go untested.
    unsigned seed = 12345;
    for (size_t i = 0; i < count; ++i) {
      seed = seed * 1103515245u + 12345u;
      records[i] = {static_cast<int>((seed >> 16) % 5), static_cast<int>(i), {}};
      std::snprintf(records[i].pad, sizeof records[i].pad, "r%zu", i);
    }
    // The null last argument means the caller supplies no scratch area.
    sort(records.data(), count, sizeof(Record), byKey, nullptr);
    for (size_t i = 1; i < count; ++i) {
      ASSERT_LE(records[i - 1].key, records[i].key);
      if (records[i - 1].key == records[i].key) {
        // Equal keys must keep their input order. The strict comparison also catches a record that
        // was duplicated over another.
        ASSERT_LT(records[i - 1].order, records[i].order);
      }
    }
    for (const Record& r : records) EXPECT_EQ(std::string(r.pad), "r" + std::to_string(r.order));
  }
  // With the caller's scratch area the result is the same.
  std::vector<Record> records = {{2, 0, {}}, {1, 1, {}}, {2, 2, {}}, {1, 3, {}}};
  std::vector<Record> scratch(records.size());
  sort(records.data(), records.size(), sizeof(Record), byKey, scratch.data());
  // The keys are 2, 1, 2, 1 at positions 0 to 3. The two records with key 1 come first in input
  // order, 1 then 3, followed by 0 and 2.
  const int orders[] = {1, 3, 0, 2};
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].order, orders[i]);
}

TEST(HostFunctions, StateWriterAndReaderRoundTrip) {
  StateWriter writer;
  StateContext* w = &writer;
  w->addLine("FILE \"%s\" %d", "/music/a b.mp3", 1);
  // An empty line still counts as a line; dropping it would shift what the reader returns
  // afterwards.
  w->addLine("%s", "");
  w->addLine(">");
  ASSERT_EQ(writer.lines().size(), 3u);
  EXPECT_EQ(writer.lines()[0], "FILE \"/music/a b.mp3\" 1");

  StateReader reader(writer.lines());
  StateContext* r = &reader;
  char text[4096];
  for (const std::string& expected : writer.lines()) {
    ASSERT_EQ(r->getLine(text, sizeof text), 0);
    EXPECT_EQ(expected, text);
  }
  // The end of the lines is reported by a non-zero result. The buffer still holds ">" from the
  // last read, so finding it empty proves that the reader cleared it.
  EXPECT_NE(r->getLine(text, sizeof text), 0);
  EXPECT_STREQ(text, "");

  // A line longer than the buffer is cut and still counts as read: of 5000 characters, 15 fit into
  // 16 bytes beside the terminator.
  StateReader longLine({std::string(5000, 'a')});
  char cut[16];
  ASSERT_EQ(longLine.getLine(cut, sizeof cut), 0);
  EXPECT_EQ(std::strlen(cut), 15u);
}

TEST(HostFunctions, ProjectNamesResolveAndRelativise) {
  auto resolve = fetch<ResolveFnFn>("resolve_fn");
  auto relative = fetch<RelativeFnFn>("relative_fn");
  hostSettings().projectFolder = "/projects/song";
  struct Case {
    const char* stored;
    const char* resolved;
  };
  // A relative name is joined to the project folder, an absolute one is kept, and ".." is folded
  // away, so "../shared/c.mp3" leaves the song folder.
  for (const Case& c : {Case{"audio/a.mp3", "/projects/song/audio/a.mp3"},
                        Case{"/elsewhere/b.mp3", "/elsewhere/b.mp3"},
                        Case{"../shared/c.mp3", "/projects/shared/c.mp3"}}) {
    char text[4096];
    resolve(c.stored, text, sizeof text);
    EXPECT_STREQ(text, c.resolved);
  }
  // In this direction stored is the full path and resolved the expected short form.
  // "/projects/songs" begins with the same characters as "/projects/song" but is a different
  // folder, so the match has to end at a separator. Names outside the project stay absolute.
  for (const Case& c : {Case{"/projects/song/audio/a.mp3", "audio/a.mp3"},
                        Case{"/projects/songs/x.mp3", "/projects/songs/x.mp3"},
                        Case{"/elsewhere/b.mp3", "/elsewhere/b.mp3"}}) {
    char text[2048];
    relative(c.stored, text, sizeof text);
    EXPECT_STREQ(text, c.resolved);
  }
  // Without a project folder a relative name is still answered as a full path, the current
  // directory's.
  hostSettings().projectFolder.clear();
  char full[4096];
  resolve("audio/../a.mp3", full, sizeof full);
  EXPECT_EQ(std::string(full), (fs::current_path() / "a.mp3").string());
  // A cut never splits a UTF-8 character.
  char text[6];
  // The name takes six bytes and the buffer has room for five plus the terminator. A plain cut
  // would keep half of the second two-byte character, so the result stops after four bytes.
  resolve("/b\xC3\xA9\xC3\xA9", text, sizeof text);
  EXPECT_STREQ(text, "/b\xC3\xA9");
}

TEST(HostFunctions, SideFilesGoNextToTheFileOrToTheCache) {
  auto ex2 = fetch<GetPeakFileNameEx2Fn>("GetPeakFileNameEx2");
  auto peakName = fetch<GetPeakFileNameFn>("GetPeakFileName");
  const fs::path dir = scratchDir("sidefiles");
  hostSettings().peakCacheFolder = (dir / "cache").string();
  const std::string audio = (dir / "a.mp3").string();
  char text[2048];
  ex2(audio.c_str(), text, sizeof text, true, ".morbindex");
  EXPECT_EQ(std::string(text), audio + ".morbindex");
  // While the audio file's own folder is writable, the flag makes no difference: both calls answer
  // the name beside the audio file, although no such side file exists yet.
  ex2(audio.c_str(), text, sizeof text, false, ".morbindex");
  EXPECT_EQ(std::string(text), audio + ".morbindex");

  // A folder nobody may write into, root included.
  ASSERT_NE(::access("/proc/self", W_OK), 0);
  const std::string inside = "/proc/self/b.mp3";
  ex2(inside.c_str(), text, sizeof text, true, ".morbpeaks");
  const std::string cached = text;
  // rfind with position 0 tests for a prefix. The exact name inside the cache is left open; it has
  // to lie in the cache folder and contain the audio file's name with the extension.
  EXPECT_EQ(cached.rfind((dir / "cache").string() + "/", 0), 0u) << cached;
  EXPECT_NE(cached.find("b.mp3.morbpeaks"), std::string::npos);
  // The temporary stream closes at the end of the statement, so the file is there for the next
  // lookup. The test never creates the cache folder itself, so the call that answered this name
  // must have done so.
  std::ofstream(cached) << "x";
  // Reading finds the cached file; deleting until the name repeats removes it.
  peakName(inside.c_str(), text, sizeof text);
  EXPECT_EQ(cached, text);
  std::remove(text);
  peakName(inside.c_str(), text, sizeof text);
  // With the cached file gone, the answer falls back to the name beside the audio file, even
  // though that folder cannot be written. A caller that deletes and asks again therefore reaches a
  // name that stays the same.
  EXPECT_EQ(std::string(text), inside + ".morbpeaks");
  // Settings are shared by the whole process, so the cache folder must not carry over into later
  // tests.
  hostSettings().peakCacheFolder.clear();
}

TEST(HostFunctions, SettingsFileAndCounters) {
  const fs::path dir = scratchDir("ini");
  // "sub" does not exist yet: asking for the settings file has to create its folder as well as
  // return the path.
  hostSettings().iniFile = (dir / "sub" / "morbex.ini").string();
  auto ini = fetch<GetIniFileFn>("get_ini_file");
  EXPECT_EQ(std::string(ini()), hostSettings().iniFile);
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
  hostSettings().iniFile.clear();

  // The counters belong to the process, and the totals below are exact, so they must start from
  // zero.
  resetHostCounters();
  auto disk = fetch<UpdateDiskCountersFn>("update_disk_counters");
  disk(4096, 0);
  disk(100, 512);
  // Both constants become negative as int and count as write failures, one of them also as a full
  // disk. The -5 that follows changes no counter. Negative values never reduce bytesWritten, which
  // stays at 512, while the reads add up to 4096 + 100 = 4196.
  disk(0, static_cast<int>(0xF9FAB541u));
  disk(0, static_cast<int>(0xF9FAB542u));
  disk(0, -5);
  EXPECT_EQ(hostCounters().bytesRead, 4196);
  EXPECT_EQ(hostCounters().bytesWritten, 512);
  EXPECT_EQ(hostCounters().writeFailures, 2);
  EXPECT_EQ(hostCounters().diskFullFailures, 1);
  fetch<OnMallocFailFn>("gOnMallocFail")(1 << 20);
  EXPECT_EQ(hostCounters().mallocFailures, 1);
  EXPECT_EQ(hostCounters().lastMallocFailBytes, 1 << 20);
}

TEST(HostFunctions, SinkMetadataAndDiskPreferences) {
  // TITLE comes before ARTIST here, so the checks below also show that entries are answered in the
  // order given and not sorted by key.
  hostSettings().sinkMetadata = {{"TITLE", "Song"}, {"ARTIST", "Band"}};
  auto enumerate = fetch<EnumCurrentSinkMetadataFn>("EnumCurrentSinkMetadata");
  const char* key = nullptr;
  EXPECT_STREQ(enumerate(0, &key), "Song");
  EXPECT_STREQ(key, "TITLE");
  EXPECT_STREQ(enumerate(1, &key), "Band");
  EXPECT_STREQ(key, "ARTIST");
  EXPECT_EQ(enumerate(2, &key), nullptr);
  // key still pointed to "ARTIST" from the previous call, so an index past the end must reset it
  // as well as return null.
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(enumerate(-1, &key), nullptr);
  hostSettings().sinkMetadata.clear();

  auto mode = fetch<GetPreferredDiskReadModeFn>("GetPreferredDiskReadMode");
  auto modePeak = fetch<GetPreferredDiskReadModeFn>("GetPreferredDiskReadModePeak");
  // The three values go in as the caller's defaults and are overwritten just where a setting
  // exists. With none set they come back unchanged.
  int m = 1, count = 16, size = 65536;
  mode(&m, &count, &size);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(count, 16);
  EXPECT_EQ(size, 65536);
  // One field is set, for the peak variant, so count changes from 16 to 3 while the other two
  // defaults survive.
  hostSettings().diskReadModePeak.bufferCount = 3;
  modePeak(&m, &count, &size);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(size, 65536);
  hostSettings().diskReadModePeak = {};
}

TEST(HostFunctions, LocalisationFromALanguageFile) {
  auto localize = fetch<LocalizeFuncFn>("__localizeFunc");
  const char* text = "Error opening file";
  // The log is shared by the process. Without clearing it, its front could be a text requested by
  // an earlier test.
  clearLocalizedTextLog();
  // EXPECT_EQ on char pointers compares addresses: an untranslated text must come back as the very
  // pointer passed in, not as a copy.
  EXPECT_EQ(localize(text, "mp3", 0), text);
  const fs::path file = scratchDir("lang") / "de.txt";
  // The file contains a backslash followed by n, which loading or lookup has to turn into a real
  // line break. The literal is split after \x9F because the following "e" is a hex digit and would
  // otherwise be read as part of the escape.
  std::ofstream(file) << "# German\nmp3/MPEG Audio files = MPEG-Audiodateien\n"
                         "mp3/Line = Zeile\\neins\nmp3dec_DLG_120/Close = Schlie\xC3\x9F"
                         "en\n";
  ASSERT_TRUE(loadLanguageFile(file.string()));
  EXPECT_STREQ(localize("MPEG Audio files", "mp3", 0), "MPEG-Audiodateien");
  EXPECT_STREQ(localize("Line", "mp3", 0), "Zeile\neins");
  EXPECT_STREQ(localize("Close", "mp3dec_DLG_120", 0),
               "Schlie\xC3\x9F"
               "en");
  // The section is part of the key: "Close" has a translation under the dialog's section and none
  // under "mp3".
  const char* untranslated = "Close";
  EXPECT_EQ(localize(untranslated, "mp3", 0), untranslated);
  clearLanguage();
  EXPECT_STREQ(localize("MPEG Audio files", "mp3", 0), "MPEG Audio files");
  // The texts asked for are kept, so that an opening failure can be shown.
  const std::vector<std::string> log = recentLocalizedTexts();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front(), "Error opening file");
  // The log keeps the text as requested, oldest first, whether or not a translation was found.
  EXPECT_EQ(log.back(), "MPEG Audio files");
  EXPECT_FALSE(loadLanguageFile((file.parent_path() / "missing.txt").string()));
  auto prepare = fetch<LocalizePrepareDialogFn>("__localizePrepareDialog");
  char area[256];
  EXPECT_EQ(prepare("mp3dec_", nullptr, "120", nullptr, 0, area, 5), nullptr);
}

}  // namespace
}  // namespace morbex::host
