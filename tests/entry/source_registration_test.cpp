/*
 * Checks the rules by which the module accepts a file or type name, and what creating a source
 * then gives. The name tests run tables through acceptsFileName and acceptsTypeName and hold the
 * create functions to the same answers. The SourceFiles tests work on real files in a temporary
 * directory, including FIFOs that would block a careless open. The extension tests replace the
 * host table for their duration, because the description text goes through its localizeFunc.
 */
#include "entry/source_registration.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fifo_watchdog.h"
#include "hostapi/host_api.h"
#include "scoped_host_override.h"
#include "test_paths.h"

namespace morbex {
namespace {

namespace fs = std::filesystem;

// Used for file names and type names alike. In both tables a pass below 5 is refused however good
// the name is.
struct NameCase {
  const char* name;
  int pass;
  bool accepted;
};

TEST(SourceRegistration, FileNamesByExtensionAndPass) {
  // Case is ignored and only the last extension counts, so a.mp3.wav is refused. Something must
  // stand before the dot: .mp3 alone is no match. Null and empty names are refused without a
  // crash.
  const std::vector<NameCase> cases = {
      {"A.MP2", 5, true},      {"a.mp3", 5, true},
      {"x.Mp3", 6, true},      {"/music/take 1.mP2", 1000, true},
      {"a.mp3", 4, false},     {"a.mp3", 0, false},
      {"a.mp3", -5, false},    {".mp3", 5, false},
      {".MP2", 100, false},    {"mp3", 5, false},
      {"x.wav", 5, false},     {"a.mp4", 5, false},
      {"a.mp3.wav", 5, false}, {"a.mp3 ", 5, false},
      {"amp3", 5, false},      {"", 5, false},
      {nullptr, 5, false},     {"x.mp1", 5, true},
      {"x.MPA", 5, true},      {"x.Mp1", 4, false},
      {".mpa", 5, false},      {"x.mp4a", 5, false},
      {"x.mpg", 5, false},     {"x.mpa2", 5, false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(acceptsFileName(c.name, c.pass), c.accepted)
        << (c.name ? c.name : "(null)") << " pass " << c.pass;
    // Accepted names are left out, since whether they give a source also depends on the file
    // itself.
    if (!c.accepted) {
      EXPECT_EQ(createSourceForFile(c.name, c.pass), nullptr);
    }
  }
}

TEST(SourceRegistration, TypeNamesAreExactlyMp3) {
  const std::vector<NameCase> cases = {
      {"MP3", 5, true},  {"MP3", 9, true},  {"MP3", 4, false},
      {"mp3", 5, false}, {"Mp3", 5, false}, {"MP3 ", 5, false},
      {"MP2", 5, false}, {"", 5, false},    {nullptr, 5, false},
  };
  // Unlike file extensions, type names are case-sensitive and compared whole: "mp3" and "MP3 "
  // both fail.
  for (const NameCase& c : cases) {
    EXPECT_EQ(acceptsTypeName(c.name, c.pass), c.accepted)
        << (c.name ? c.name : "(null)") << " pass " << c.pass;
    AudioSource* source = createSourceForType(c.name, c.pass);
    EXPECT_EQ(source != nullptr, c.accepted) << (c.name ? c.name : "(null)") << " " << c.pass;
    if (source) {
      // A fresh source is bound to no file and not opened.
      EXPECT_STREQ(source->typeName(), "MP3");
      EXPECT_FALSE(source->isOnline());
      delete source;
    }
  }
}

class SourceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("morbex_entry_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SourceFiles, AFileThatIsNoMpegAudioGivesNoSource) {
  for (const char* name : {"text.mp3", "EMPTY.MP2"}) {
    fs::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    // Writes 2000 times 32 bytes, 64000 in all, so the parser has plenty to search in vain.
    // EMPTY.MP2 stays at zero bytes.
    if (std::string(name) == "text.mp3") {
      for (int i = 0; i < 2000; ++i) out << "This is not an MPEG audio file. ";
    }
    // Closing flushes the stream; otherwise the source could find a file still lacking its text.
    out.close();
    EXPECT_EQ(createSourceForFile(path.string().c_str(), 5), nullptr) << name;
  }
  EXPECT_EQ(createSourceForFile((dir_ / "missing.mp3").string().c_str(), 5), nullptr);
}

// A FIFO offered as a file (or found where its side file would be) gives no source, at once:
// nothing waits for a writer that never comes.
TEST_F(SourceFiles, AFifoGivesNoSourceAtOnce) {
  const std::string fifo = (dir_ / "pipe.mp3").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  AudioSource* source = nullptr;
  // A plain blocking open of a FIFO for reading waits until someone opens it for writing, which
  // would hang the test without the time limit.
  EXPECT_TRUE(
      test::returnsWithinASecond(fifo, [&] { source = createSourceForFile(fifo.c_str(), 5); }));
  EXPECT_EQ(source, nullptr);

  // 12 MiB of silent frames (every layer III field zero): long enough for a side file.
  const std::string copy = (dir_ / "long.mp3").string();
  {
    std::vector<char> frames(12 << 20, 0);
    // FF FB 90 starts an MPEG-1 layer III frame of 128 kbit/s at 44.1 kHz without padding, hence
    // 144 * 128000 / 44100 = 417 bytes. The 12582912 bytes hold 30174 such frames, and the last
    // 354 bytes stay zero.
    for (size_t at = 0; at + 417 <= frames.size(); at += 417) {
      frames[at] = '\xFF';
      frames[at + 1] = '\xFB';
      frames[at + 2] = '\x90';
      frames[at + 3] = '\x64';
    }
    std::ofstream(copy, std::ios::binary)
        .write(frames.data(), static_cast<std::streamsize>(frames.size()));
  }
  const std::string side = copy + ".morbindex";
  ASSERT_EQ(::mkfifo(side.c_str(), 0644), 0);
  source = nullptr;
  EXPECT_TRUE(
      test::returnsWithinASecond(side, [&] { source = createSourceForFile(copy.c_str(), 5); }));
  // A FIFO in the side file's place does not cost the source: the audio file itself still opens.
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(source->isOnline());
  delete source;
}

TEST_F(SourceFiles, AnUpperCaseExtensionOpens) {
  fs::path example = test::sourceDir() / "examples" / "chord.mp3";
  if (!fs::exists(example)) GTEST_SKIP() << "no bundled example";
  fs::path copy = dir_ / "A.MP2";
  // The copy takes a name with another extension, which shows that the extension only admits the
  // file and need not match its original one.
  fs::copy_file(example, copy);
  AudioSource* source = createSourceForFile(copy.string().c_str(), 5);
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(source->isOnline());
  EXPECT_EQ(source->channelCount(), 2);
  delete source;
  // The same file that just opened is refused at pass 4, before its contents can matter.
  EXPECT_EQ(createSourceForFile(copy.string().c_str(), 4), nullptr);
}

std::vector<std::string> gLocalized;
const char* recordLocalize(const char* text, const char* section, int flags) {
  gLocalized.push_back(std::string(text) + "|" + section + "|" + std::to_string(flags));
  return "Fichiers audio MPEG";
}
const char* refuseLocalize(const char*, const char*, int) { return nullptr; }

struct ExtensionCase {
  int index;
  const char* extensions;
  const char* description;
};

TEST(SourceRegistration, ListsTheExtensions) {
  // Index 0 lists the audio extensions and 4096 the side file's, which has no description. The
  // neighbours 4095 and 4097 and the index -1 give null.
  const std::vector<ExtensionCase> cases = {
      {0, "MP1;MP2;MP3;MPA", "MPEG Audio files"}, {1, nullptr, nullptr},
      {4096, "MORBINDEX", nullptr},       {-1, nullptr, nullptr},
      {4095, nullptr, nullptr},           {4097, nullptr, nullptr},
  };
  test::ScopedHostOverride noHost{HostApi{}};
  const SourceRegistration& record = sourceRegistration();
  for (const ExtensionCase& c : cases) {
    // A non-null start value proves that the call writes null for an index without a description,
    // instead of leaving the caller's pointer alone.
    const char* description = "untouched";
    EXPECT_STREQ(record.listFileExtensions(c.index, &description), c.extensions) << c.index;
    EXPECT_STREQ(description, c.description) << c.index;
    EXPECT_STREQ(record.listFileExtensions(c.index, nullptr), c.extensions) << c.index;
  }
}

TEST(SourceRegistration, TheDescriptionIsLocalised) {
  test::ScopedHostOverride host{HostApi{}};
  gLocalized.clear();
  host.set(&HostApi::localizeFunc, &recordLocalize);
  const char* description = nullptr;
  EXPECT_STREQ(listFileExtensions(0, &description), "MP1;MP2;MP3;MPA");
  EXPECT_STREQ(description, "Fichiers audio MPEG");
  // The hook receives the English text, the section and flags of 0, and its answer is passed on as
  // the description.
  EXPECT_EQ(gLocalized, std::vector<std::string>{"MPEG Audio files|mp3|0"});
  // No description wanted: nothing to translate.
  EXPECT_STREQ(listFileExtensions(0, nullptr), "MP1;MP2;MP3;MPA");
  EXPECT_EQ(gLocalized.size(), 1u);

  // A hook that answers null must not leave the caller without a description, so the English text
  // is used again.
  host.set(&HostApi::localizeFunc, &refuseLocalize);
  EXPECT_STREQ(listFileExtensions(0, &description), "MP1;MP2;MP3;MPA");
  EXPECT_STREQ(description, "MPEG Audio files");
}

TEST(SourceRegistration, TheRecordHoldsTheThreeFunctionsInOrder) {
  const SourceRegistration& record = sourceRegistration();
  EXPECT_EQ(record.createSourceForType, &createSourceForType);
  EXPECT_EQ(record.createSourceForFile, &createSourceForFile);
  EXPECT_EQ(record.listFileExtensions, &listFileExtensions);
}

}  // namespace
}  // namespace morbex
