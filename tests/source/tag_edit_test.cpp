// The tag editor's edit (extended::kEditTags) on the file itself: in the tag's own space the
// file stays the same file (inode, hard links, owner, mode) with its audio bytes as they were;
// a tag that grows goes through a copy that takes the name; a read-only file is refused; and
// sources reading the file meanwhile get every block exact (run under the tsan preset too).

#include <gtest/gtest.h>
#include <morbex/interface_names.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hostapi/host_api.h"
#include "metadata/find_tags.h"
#include "metadata/metadata_map.h"
#include "mp3_fixtures.h"
#include "scoped_host_override.h"
#include "source/mp3_file_info.h"
#include "source/mp3_source.h"
#include "source_test_util.h"
#include "tag_bytes.h"
#include "temp_dir.h"

namespace morbex {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// ThreadSanitizer cannot see the kernel's side of io_uring; under it the sources read
// synchronously (as in the concurrency tests).
struct SynchronousReadsUnderThreadSanitizer {
#if defined(__SANITIZE_THREAD__)
  test::ScopedHostOverride host{&HostApi::getPreferredDiskReadMode,
                                [](int* mode, int*, int*) { *mode = 0; }};
#endif
};

struct EditResult {
  int returned = 0;
  int outcome = 0;
  int error = 0;
};

EditResult edit(AudioSource& source, const Pairs& pairs, bool keep = true,
                const char* destination = nullptr) {
  std::vector<MetadataPair> list;
  for (const auto& [key, value] : pairs) {
    list.push_back({const_cast<char*>(key.c_str()), const_cast<char*>(value.c_str())});
  }
  MetadataList fields{list.data(), static_cast<int>(list.size() * sizeof(MetadataPair))};
  TagEditRequest request;
  request.destination = destination;
  request.fields = &fields;
  request.flags = keep ? tag_edit::kKeepExisting : 0;
  EditResult result;
  result.returned = source.extendedCall(extended::kEditTags, &request, nullptr, nullptr);
  result.outcome = request.outcome;
  result.error = request.error;
  return result;
}

EditResult editFile(const std::string& path, const Pairs& pairs, bool keep = true) {
  auto source = test::openSource(path);
  if (!source->isOnline()) return {};
  return edit(*source, pairs, keep);
}

struct Tags {
  std::map<std::string, std::string> values;
  std::vector<uint8_t> audio;  // the bytes between the tags
};

Tags tagsOf(const std::string& path) {
  const std::vector<uint8_t> bytes = test::readBytes(path);
  MetadataMap map;
  int64_t start = 0, end = 0;
  FindTagsInMemory(bytes.data(), bytes.size(), &map, &start, &end);
  Tags tags;
  for (int i = 0; i < map.count(); ++i) tags.values[map.keyAt(i)] = map.valueAt(i);
  // The header of an APE tag that the locator leaves in the range is not audio.
  if (end - start >= 32 && std::memcmp(bytes.data() + end - 32, "APETAGEX", 8) == 0) end -= 32;
  tags.audio.assign(bytes.begin() + start, bytes.begin() + end);
  return tags;
}

struct stat statOf(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status;
}

class TagEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    encoded_ = test::encodeSignal("tag_edit.mp3", "lame", "--quiet -b 128", 44100 * 3, 44100, 2, 5);
    if (encoded_.path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
    path_ = dir_.file("song.mp3");
    std::filesystem::copy_file(encoded_.path, path_);
    // The first edit of an untagged file makes room: a new tag with its padding, by a copy.
    const EditResult first = editFile(
        path_,
        {{"TITLE", "Song"}, {"ARTIST", "Band"}, {"ALBUM", "Record"}, {"ID3:TPE2", "Various"}});
    ASSERT_EQ(first.returned, 1);
    ASSERT_EQ(first.outcome, tag_edit::kThroughCopy);
  }

  test::TempDir dir_{"morbex_tag_edit_"};
  test::EncodedFile encoded_;
  std::string path_;
};

TEST_F(TagEditTest, EditsInTheTagsSpaceKeepTheFileAndItsAudio) {
  const std::string link = dir_.file("other name.mp3");
  ASSERT_EQ(::link(path_.c_str(), link.c_str()), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  // Another owner, when the tests may give one: the edit must not make the file ours.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
  }
  const struct stat before = statOf(path_);
  const Tags original = tagsOf(path_);
  ASSERT_EQ(original.values.at("ID3:TIT2"), "Song");

  struct Case {
    const char* name;
    Pairs fields;
    std::map<std::string, std::string> changed;  // "" : gone
  };
  const Case cases[] = {
      {"a longer title",
       {{"TITLE", "A much longer title than before"}},
       {{"ID3:TIT2", "A much longer title than before"},
        {"APE:Title", "A much longer title than before"}}},
      {"an extra frame",
       {{"ID3:TCOM", "Composer"}, {"APE:Composer", "Composer"}},
       {{"ID3:TCOM", "Composer"}, {"APE:Composer", "Composer"}}},
      {"a frame removed", {{"ID3:TPE2", ""}}, {{"ID3:TPE2", ""}}},
      {"a comment in a language", {{"ID3:COMM:deu", "Hallo"}}, {{"ID3:COMM:deu", "Hallo"}}},
      {"a shorter title", {{"TITLE", "S"}}, {{"ID3:TIT2", "S"}, {"APE:Title", "S"}}},
      {"the artist cleared", {{"ARTIST", ""}}, {{"ID3:TPE1", ""}, {"APE:Artist", ""}}},
  };
  std::map<std::string, std::string> expected = original.values;
  for (const Case& c : cases) {
    const EditResult result = editFile(path_, c.fields);
    ASSERT_EQ(result.returned, 1) << c.name;
    EXPECT_EQ(result.outcome, tag_edit::kInTagSpace) << c.name;
    const struct stat after = statOf(path_);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_nlink, 2u) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
    EXPECT_EQ(after.st_gid, before.st_gid) << c.name;
    const Tags now = tagsOf(path_);
    EXPECT_EQ(now.audio, original.audio) << c.name;
    for (const auto& [key, value] : c.changed) {
      if (value.empty()) {
        expected.erase(key);
      } else {
        expected[key] = value;
      }
    }
    // Everything else as it was: only what the edit named changed (the documents that carry
    // the title and artist aside).
    for (const auto& [key, value] : expected) {
      if (key.rfind("XMP:", 0) == 0 || key.rfind("IXML:", 0) == 0 || key.rfind("ID3:PRIV", 0) == 0)
        continue;
      EXPECT_EQ(now.values.count(key) ? now.values.at(key) : "(none)", value)
          << c.name << ": " << key;
    }
    for (const auto& [key, value] : c.changed) {
      if (value.empty()) {
        EXPECT_EQ(now.values.count(key), 0u) << c.name << ": " << key;
      }
    }
    // The other name is the same file.
    EXPECT_EQ(test::readBytes(link), test::readBytes(path_)) << c.name;
  }
}

TEST_F(TagEditTest, ATagThatGrowsGoesThroughACopyThatLeavesRoomForTheNext) {
  const std::string link = dir_.file("linked.mp3");
  ASSERT_EQ(::link(path_.c_str(), link.c_str()), 0);
  const Tags original = tagsOf(path_);
  const std::string lyrics(100000, 'l');
  const EditResult grown = editFile(path_, {{"ID3:USLT:eng", lyrics}});
  ASSERT_EQ(grown.returned, 1);
  EXPECT_EQ(grown.outcome, tag_edit::kThroughCopyLinksSplit);
  const Tags copied = tagsOf(path_);
  EXPECT_EQ(copied.values.at("ID3:USLT:eng"), lyrics);
  EXPECT_EQ(copied.values.at("ID3:TIT2"), "Song");
  EXPECT_EQ(copied.audio, original.audio);
  // The split link keeps the file as it was.
  EXPECT_EQ(tagsOf(link).values.count("ID3:USLT:eng"), 0u);
  // The copy's tag has room: the next edit fits it.
  const EditResult next = editFile(path_, {{"TITLE", "Song, again"}});
  ASSERT_EQ(next.returned, 1);
  EXPECT_EQ(next.outcome, tag_edit::kInTagSpace);
  EXPECT_EQ(tagsOf(path_).audio, original.audio);
}

// An ID3v1 tag the file ends in stays, in place and through a copy alike: the fields whose
// value changed take it where ISO-8859-1 and the field can hold it, and keep what they held
// where not; the fields the edit left alone stay byte for byte.
TEST_F(TagEditTest, AKeptId3v1TagTakesWhatItCanHoldOfTheChangedFields) {
  constexpr uint8_t kJazz = 8;
  constexpr uint8_t kRock = 17;
  {
    std::vector<uint8_t> bytes = test::readBytes(path_);
    const std::vector<uint8_t> v1 =
        test::id3v1Block("Song", "Band", "Record", "1999", test::bytes("Hello"), kRock);
    bytes.insert(bytes.end(), v1.begin(), v1.end());
    test::writeBytes(path_, bytes);
  }
  auto id3v1Of = [&] {
    const std::vector<uint8_t> bytes = test::readBytes(path_);
    return std::vector<uint8_t>(bytes.end() - 128, bytes.end());
  };
  auto text = [](const std::vector<uint8_t>& block, size_t at, size_t size) {
    std::string field(reinterpret_cast<const char*>(block.data() + at), size);
    return field.substr(0, field.find('\0'));
  };
  const std::vector<uint8_t> original = id3v1Of();
  ASSERT_EQ(text(original, 0, 3), "TAG");

  struct Case {
    const char* name;
    Pairs fields;
    int outcome;
    const char* title;
    const char* artist;
    uint8_t genre;
  };
  const Case cases[] = {
      {"Latin-1 text", {{"TITLE", "Caf\xC3\xA9"}}, tag_edit::kInTagSpace, "Caf\xE9", "Band", kRock},
      {"beyond Latin-1", {{"TITLE", "\xE6\x9D\xB1\xE4\xBA\xAC"}}, tag_edit::kInTagSpace,
       "Caf\xE9", "Band", kRock},
      {"a genre by name", {{"GENRE", "Jazz"}}, tag_edit::kInTagSpace, "Caf\xE9", "Band", kJazz},
      {"a genre with no number", {{"GENRE", "Made-up Noise"}}, tag_edit::kInTagSpace, "Caf\xE9",
       "Band", kJazz},
      {"a field cleared", {{"ARTIST", ""}}, tag_edit::kInTagSpace, "Caf\xE9", "", kJazz},
      {"through a copy",
       {{"TITLE", "R\xC3\xA9sum\xC3\xA9"}, {"ID3:USLT:eng", std::string(100000, 'l')}},
       tag_edit::kThroughCopy, "R\xE9sum\xE9", "", kJazz},
  };
  for (const Case& c : cases) {
    const EditResult result = editFile(path_, c.fields);
    ASSERT_EQ(result.returned, 1) << c.name;
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    const std::vector<uint8_t> v1 = id3v1Of();
    EXPECT_EQ(text(v1, 0, 3), "TAG") << c.name;
    EXPECT_EQ(text(v1, 3, 30), c.title) << c.name;
    EXPECT_EQ(text(v1, 33, 30), c.artist) << c.name;
    EXPECT_EQ(v1[127], c.genre) << c.name;
    // Album, year and comment were never edited.
    EXPECT_TRUE(std::equal(v1.begin() + 63, v1.begin() + 127, original.begin() + 63)) << c.name;
  }
}

TEST_F(TagEditTest, AFileTheUserMayNotWriteIsRefusedWhateverItsFolderAllows) {
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  const std::vector<uint8_t> before = test::readBytes(path_);
  auto source = test::openSource(path_);
  ASSERT_TRUE(source->isOnline());
  // Root may write any file: the edit is made as another user then (the file system's view).
  const bool root = ::geteuid() == 0;
  if (root) ::setfsuid(65534);
  // A tag that would fit and one that would need a copy.
  for (const std::string& title : {std::string("S"), std::string(100000, 'x')}) {
    const EditResult result = edit(*source, {{"TITLE", title}});
    EXPECT_EQ(result.returned, 0);
    EXPECT_EQ(result.error, EACCES);
  }
  if (root) ::setfsuid(0);
  EXPECT_EQ(test::readBytes(path_), before);
  // No temporary file was left behind.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    entries += entry.exists();
  EXPECT_EQ(entries, 1u);
}

TEST_F(TagEditTest, ReadersKeepExactAudioWhileTheTagsAreEdited) {
  [[maybe_unused]] SynchronousReadsUnderThreadSanitizer synchronous;
  auto first = test::openSource(path_);
  ASSERT_TRUE(first->isOnline());
  const int channels = first->channelCount();
  const double rate = first->sampleRate();
  const std::vector<double> linear = test::readAll(*first);
  const int64_t frames = static_cast<int64_t>(linear.size()) / channels;

  std::atomic<bool> editing{true};
  std::atomic<int> mismatches{0};
  std::atomic<int> blocks{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937 random(30 + t);
      auto source = test::openSource(path_);
      if (!source->isOnline()) {
        ++mismatches;
        return;
      }
      while (editing.load() || blocks.load() < 30) {
        const int count = 1 + static_cast<int>(random() % 3000);
        const int64_t start = static_cast<int64_t>(random() % static_cast<uint32_t>(frames));
        // Each block at a place of its own, marked as not following the one before.
        const test::Block block = test::readBlock(*source, static_cast<double>(start) / rate, count,
                                                  channels, rate, true);
        const int64_t expected = std::min<int64_t>(frames - start, count);
        if (block.framesWritten != expected ||
            std::memcmp(block.samples.data(), linear.data() + start * channels,
                        static_cast<size_t>(expected * channels) * sizeof(double)) != 0) {
          ++mismatches;
        }
        ++blocks;
      }
    });
  }
  int inPlace = 0;
  for (int i = 0; i < 20; ++i) {
    const EditResult result =
        edit(*first, {{"TITLE", "Take " + std::to_string(i) + std::string(i % 5, '!')},
                      {"ID3:TCOM", i % 2 ? "Someone" : ""}});
    if (result.returned == 1 && result.outcome == tag_edit::kInTagSpace) ++inPlace;
    // The editing source sees its own edit after going offline and online.
    first->setOnline(false);
    first->setOnline(true);
  }
  editing = false;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(inPlace, 20);
  EXPECT_EQ(mismatches.load(), 0);
  char title[64] = {};
  first->extendedCall(extended::kGetFieldValue, const_cast<char*>("TITLE"), title,
                      reinterpret_cast<void*>(sizeof title));
  EXPECT_STREQ(title, "Take 19!!!!");
}

}  // namespace
}  // namespace morbex
