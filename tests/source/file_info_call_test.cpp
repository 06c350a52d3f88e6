// The source's file-information calls: fields, the map, the average bitrate, the markers built
// from event timing codes and chapters, and the copy with new tags; and the metadata-only
// source answering the codes they share in the same way.

#include "source/file_info_call.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <morbex/interface_names.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostapi/host_api.h"
#include "metadata/find_tags.h"
#include "metadata/metadata_map.h"
#include "metadata/metadata_source.h"
#include "mp3_fixtures.h"
#include "peer_tools.h"
#include "scoped_host_override.h"
#include "source/mp3_file_info.h"
#include "source/mp3_shared_file.h"
#include "source/mp3_source.h"
#include "source_test_util.h"
#include "tag_bytes.h"

namespace morbex {
namespace {

namespace fs = std::filesystem;
using namespace extended;
using test::Bytes;
using test::bytes;
using test::operator+;

// The extended call takes its arguments as void pointers, and this packs a plain number into one:
// a marker index, a buffer size or the keep flag. The result is a value in pointer form and must
// not be dereferenced.
void* intArg(intptr_t value) { return reinterpret_cast<void*>(value); }

// The static local encodes on the first call, and later calls get the same file. An empty path
// stands for a failed encode, which SetUp turns into a skip.
const test::EncodedFile& plainFile() {
  static test::EncodedFile file =
      test::encodeSignal("info_plain.mp3", "lame", "--quiet -b 128", 44100, 44100, 2, 3);
  return file;
}

// A copy of the plain file with a tag in front.
std::string taggedFile(const std::string& name, const Bytes& tag) {
  // Same audio bytes as the plain file, so what differs between the two is the tag and the audio's
  // offset, which moves by the tag's size.
  const std::string path = (test::fixtureDir() / name).string();
  test::writeBytes(path, tag + test::readBytes(plainFile().path));
  return path;
}

// An owned copy of one enumerated marker. The transfer holds a bare pointer to the name; copying
// it into a string lets expected lists be compared by text and outlive the metadata.
struct Marker {
  int index;
  double position;
  double end;
  bool region;
  std::string name;
  int kind;
  // Positions are compared exactly, without a tolerance, so expected values must be written such
  // that they give the same double as milliseconds turned into seconds.
  bool operator==(const Marker& o) const {
    return index == o.index && position == o.position && end == o.end && region == o.region &&
           name == o.name && kind == o.kind;
  }
};

// Lets gtest print the markers themselves when two lists differ.
std::ostream& operator<<(std::ostream& out, const Marker& m) {
  return out << "{" << m.index << ", " << m.position << ", " << m.end << ", " << m.region << ", \""
             << m.name << "\", " << m.kind << "}";
}

// Asks for index 0, 1, 2 and so on until the source answers 0. The bound of 1000 ends the loop
// even if a source kept answering.
std::vector<Marker> markers(AudioSource& source) {
  std::vector<Marker> out;
  for (int i = 0; i < 1000; ++i) {
    MarkerTransfer t;
    // Filled with a nonzero pattern so that a field the call leaves unwritten shows up as a wrong
    // value instead of passing for zero.
    std::memset(&t, 0xCD, sizeof t);
    if (source.extendedCall(kEnumerateMarkers, intArg(i), &t, nullptr) == 0) {
      // Cleared whole even when nothing is returned.
      const MarkerTransfer zero{};
      EXPECT_EQ(std::memcmp(&t, &zero, sizeof t), 0);
      break;
    }
    // A null name becomes "(null)" so that it cannot be mistaken for the empty name, which is what
    // a chapter without a title is expected to give.
    out.push_back(
        {t.index, t.position, t.endPosition, t.isRegion, t.name ? t.name : "(null)", t.markerKind});
  }
  return out;
}

// The host's stable sort, counted: an insertion sort, stable by construction.
int sortCalls = 0;
// The element size from the latest sort call; the marker test checks it against the size of a
// whole marker.
size_t sortItemSize = 0;
// Has the signature of the host's mergeSort entry, so it can be put in its place. It sorts in
// place, lifting one element at a time into a side buffer, and expects the caller to pass no
// scratch memory.
void countingMergeSort(void* items, size_t count, size_t itemSize,
                       int (*compare)(const void*, const void*), void* scratch) {
  ++sortCalls;
  sortItemSize = itemSize;
  EXPECT_EQ(scratch, nullptr);
  auto* bytes = static_cast<unsigned char*>(items);
  std::vector<unsigned char> held(itemSize);
  for (size_t i = 1; i < count; ++i) {
    std::memcpy(held.data(), bytes + i * itemSize, itemSize);
    size_t j = i;
    // The comparison is strictly greater than zero, so an element stops behind its equals. With >=
    // two markers at the same position would swap, and an event at 0 would no longer come before a
    // chapter at 0.
    while (j > 0 && compare(bytes + (j - 1) * itemSize, held.data()) > 0) {
      std::memcpy(bytes + j * itemSize, bytes + (j - 1) * itemSize, itemSize);
      --j;
    }
    std::memcpy(bytes + j * itemSize, held.data(), itemSize);
  }
}

// Gives each test an online source of the plain file and direct access to its description, so that
// a test can put metadata or lengths there without encoding a file for it.
class FileInfoCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (plainFile().path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
    source_ = test::openSource(plainFile().path);
    ASSERT_TRUE(source_->isOnline());
    info_ = source_->info();
    ASSERT_NE(info_, nullptr);
  }

  // The file's metadata replaced by entries, and the marker list forgotten.
  void setMetadata(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The description belongs to the shared file, which other sources of the same path use too, so
    // it is changed under that file's lock.
    LockGuard guard(source_->sharedFile()->lock);
    info_->metadata.clear();
    // The marker list is built once and its names point into the metadata values, so it has to go
    // together with them; otherwise the next enumeration would return the previous case's markers.
    info_->markers.clear();
    // A failing ASSERT returns from this helper alone; the calling test is marked as failed but
    // runs on.
    for (const auto& [key, value] : entries) ASSERT_TRUE(info_->metadata.insert(key, value));
  }

  // Declared before the source, so it is destroyed after it: the source goes away while the
  // overrides are still in place.
  test::ScopedHostOverride host_;
  std::unique_ptr<Mp3Source> source_;
  // Points into the description reached through source_ and owns nothing. Tests that open further
  // sources have to ask those for their own info().
  Mp3FileInfo* info_ = nullptr;
};

TEST_F(FileInfoCallTest, Markers) {
  // One second. The metadata gives times in milliseconds and markers are in seconds, so 5000
  // becomes 5 * s.
  const double s = 1.0;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> metadata;
    std::vector<Marker> expected;
  };
  // Events become points of kind 0 and chapters, written start:end:title, become kind 4.
  // "0:1000:Intro" is a region from 0 to 1 s, while "2000:1000" ends before it starts and stays a
  // point at 2 s with end 0. In the sorted case the positions 5, 0, 2, 0 become 0, 0, 2, 5, and
  // the event at 0 stays ahead of the chapter at 0.
  const std::vector<Case> cases = {
      {"event timing codes",
       {{"ID3:ETCO", "0:intro start,5000:verse start"}},
       {{0, 0, 0, false, "intro start", 0}, {1, 5 * s, 0, false, "verse start", 0}}},
      {"event names in any case",
       {{"ID3:ETCO", "0:Intro Start"}},
       {{0, 0, 0, false, "intro start", 0}}},
      {"an unknown event adds nothing",
       {{"ID3:ETCO", "1000:unknown,2000:outro end"}},
       {{0, 2 * s, 0, false, "outro end", 0}}},
      {"the events stop at an entry without a time",
       {{"ID3:ETCO", "0:intro start,bad,5000:verse start"}},
       {{0, 0, 0, false, "intro start", 0}}},
      {"the events stop at an entry without a colon before its name",
       {{"ID3:ETCO", "0:intro start,:verse start"}},
       {{0, 0, 0, false, "intro start", 0}}},
      {"blanks and a sign before a time",
       {{"ID3:ETCO", " +1500:key change"}},
       {{0, 1.5, 0, false, "key change", 0}}},
      {"a chapter region", {{"ID3:CHAP001", "0:1000:Intro"}}, {{0, 0, 1 * s, true, "Intro", 4}}},
      {"a chapter ending before it starts",
       {{"ID3:CHAP001", "2000:1000"}},
       {{0, 2 * s, 0, false, "", 4}}},
      {"a title holding colons", {{"ID3:CHAP001", "0:10:a:b"}}, {{0, 0, 0.01, true, "a:b", 4}}},
      {"a chapter without a colon is skipped, the next one is read",
       {{"ID3:CHAP001", "abc"}, {"ID3:CHAP002", "0:500"}},
       {{0, 0, 0.5, true, "", 4}}},
      {"a negative start is skipped",
       {{"ID3:CHAP001", "-5:100"}, {"ID3:CHAP002", "100:200:B"}},
       {{0, 0.1, 0.2, true, "B", 4}}},
      {"a missing number ends the chapters",
       {{"ID3:CHAP001", "0:1"}, {"ID3:CHAP002", "1:2"}, {"ID3:CHAP004", "3:4"}},
       {{0, 0, 0.001, true, "", 4}, {1, 0.001, 0.002, true, "", 4}}},
      {"an empty value ends them too",
       {{"ID3:CHAP001", "0:1"}, {"ID3:CHAP002", ""}, {"ID3:CHAP003", "3:4"}},
       {{0, 0, 0.001, true, "", 4}}},
      {"sorted by position, chapters and events together",
       {{"ID3:ETCO", "5000:verse start,0:intro start"},
        {"ID3:CHAP001", "2000:3000:Two"},
        {"ID3:CHAP002", "0:1000:Zero"}},
       {{0, 0, 0, false, "intro start", 0},
        {1, 0, 1, true, "Zero", 4},
        {2, 2, 3, true, "Two", 4},
        {3, 5, 0, false, "verse start", 0}}},
      {"no timing metadata", {{"ID3:TIT2", "T"}, {"ID3:ETCO", ""}, {"ID3:CHAP002", "0:1"}}, {}},
      {"events that give nothing", {{"ID3:ETCO", "0:nothing"}}, {}},
  };
  // Runs the whole table twice, first with no sort offered by the host and then with the counting
  // one. Both have to give the same order, ties included.
  for (bool hostSort : {false, true}) {
    host_.set(&HostApi::mergeSort, hostSort ? &countingMergeSort : nullptr);
    for (const Case& c : cases) {
      setMetadata(c.metadata);
      EXPECT_EQ(markers(*source_), c.expected) << c.name << (hostSort ? " (host's sort)" : "");
    }
  }
  // Shows that the second round really went through the host's function; without this the test
  // would pass even if the override were ignored.
  EXPECT_GT(sortCalls, 0);
  EXPECT_EQ(sortItemSize, sizeof(Mp3Marker));
}

TEST_F(FileInfoCallTest, MarkerNamesAndTheListStayWhileTheMetadataDoes) {
  setMetadata({{"ID3:CHAP001", "0:1000:Intro"}, {"ID3:ETCO", "0:intro start"}});
  // Index 1 is the chapter: both markers are at 0 and the event comes first, although the chapter
  // was inserted before it.
  MarkerTransfer first{};
  ASSERT_EQ(source_->extendedCall(kEnumerateMarkers, intArg(1), &first, nullptr), 1);
  // The name points into the chapter's value in the map.
  const char* value = info_->metadata.find("ID3:CHAP001");
  // On two char pointers EXPECT_EQ compares addresses, not text. Skipping the 7 characters of
  // "0:1000:" has to land on the very byte the marker's name points to, so the name lives as long
  // as that value does.
  EXPECT_EQ(first.name, value + std::strlen("0:1000:"));
  // Built once: a change of the metadata alone does not rebuild it.
  ASSERT_TRUE(info_->metadata.insert("ID3:CHAP002", "5:6:Late"));
  // The map now holds two chapters and one event, yet the list still has the two markers from the
  // first call.
  EXPECT_EQ(markers(*source_).size(), 2u);
  // A negative index and a missing transfer are refused with 0, the same answer as the end of the
  // list.
  EXPECT_EQ(source_->extendedCall(kEnumerateMarkers, intArg(-1), &first, nullptr), 0);
  EXPECT_EQ(source_->extendedCall(kEnumerateMarkers, intArg(0), nullptr, nullptr), 0);
}

// Sources of one file share its description: the marker list is built once while several
// threads ask for markers and fields at the same time (run under the tsan preset too).
TEST_F(FileInfoCallTest, MarkersAndFieldsFromSeveralThreads) {
  // This also empties the marker list, so the threads below meet at the first build instead of
  // reading a finished one.
  setMetadata({{"ID3:ETCO", "5000:verse start,0:intro start"},
               {"ID3:CHAP001", "2000:3000:Two"},
               {"ID3:TIT2", "Title"}});
  const std::vector<Marker> expected = {{0, 0, 0, false, "intro start", 0},
                                        {1, 2, 3, true, "Two", 4},
                                        {2, 5, 0, false, "verse start", 0}};
  std::vector<std::unique_ptr<Mp3Source>> sources;
  for (int i = 0; i < 4; ++i) {
    sources.push_back(test::openSource(plainFile().path));
    // The premise of the test: were the description not shared, there would be nothing to race on.
    // It is checked before a thread exists, because an ASSERT that returned past a joinable thread
    // would terminate the program.
    ASSERT_EQ(sources.back()->sharedFile(), source_->sharedFile());
  }
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (auto& source : sources) {
    // The threads hold raw pointers to the sources, which is valid because they are joined below,
    // before the vector of sources is destroyed.
    threads.emplace_back([&wrong, &expected, s = source.get()] {
      for (int round = 0; round < 200; ++round) {
        if (markers(*s) != expected) ++wrong;
        char title[16] = {};
        // 5 is the length of "Title", the value of ID3:TIT2 that the field name TITLE reads.
        if (s->extendedCall(kGetFieldValue, const_cast<char*>("TITLE"), title,
                            intArg(sizeof title)) != 5)
          ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Takes the same road from real tag bytes, written by mutagen, instead of from entries put
// straight into the map, so the tag parser's output and the marker builder's input have to agree.
TEST_F(FileInfoCallTest, MarkersOfATaggedFile) {
  if (!test::haveMutagen()) GTEST_SKIP() << "python3-mutagen not installed";
  const std::string path = (test::fixtureDir() / "info_mutagen.mp3").string();
  fs::copy_file(plainFile().path, path, fs::copy_options::overwrite_existing);
  bool ok = false;
  test::runCapture(test::debianPython() + " " + test::quote(test::peerScript()) + " write-id3 " +
                       test::quote(path) + " 4",
                   &ok);
  ASSERT_TRUE(ok);
  auto source = test::openSource(path);
  ASSERT_TRUE(source->isOnline());
  // Names come out as UTF-8, and a fraction of a second in a chapter's end is kept, as 2.5 shows.
  EXPECT_EQ(markers(*source), (std::vector<Marker>{{0, 0, 0, false, "intro start", 0},
                                                   {1, 0, 1, true, "Intro", 4},
                                                   {2, 1, 2.5, true, "Verse \xC3\xA9", 4},
                                                   {3, 5, 0, false, "verse start", 0}}));
}

TEST_F(FileInfoCallTest, AverageBitrate) {
  struct Case {
    uint32_t bytes;
    int64_t samples;
    int rate;
    double expected;  // -1: left unchanged
  };
  // The result is bytes * 8 / (samples / rate). 4000 bytes over 22050 samples at 44100 Hz are
  // 32000 bits in 0.5 s, which gives 64000. With bytes, samples or rate at 0 the call still
  // answers 1 but writes nothing.
  const std::vector<Case> cases = {
      {1000000, 441000, 44100, 800000.0},
      {4000, 22050, 44100, 64000.0},
      {3840000, 240 * 48000, 48000, 128000.0},
      {0, 44100, 44100, -1},
      {4000, 0, 44100, -1},
      {4000, 22050, 0, -1},
  };
  // With the correction on, the encoder's delay and padding would be taken off the length, and the
  // round sample counts of the table would not give round bitrates.
  source_->setCorrectLatency(false);
  for (const Case& c : cases) {
    {
      // The inner scope gives the lock back before the call below reads these values.
      LockGuard guard(source_->sharedFile()->lock);
      // A start other than 0 shows that the bitrate is taken from the difference of the two
      // offsets and not from the end alone.
      info_->audioStart = 100;
      info_->audioEnd = 100 + c.bytes;
      info_->lengthSamples = c.samples;
      info_->sampleRate = c.rate;
    }
    double bitrate = -1.0;
    EXPECT_EQ(source_->extendedCall(kGetAverageBitrate, &bitrate, nullptr, nullptr), 1);
    EXPECT_DOUBLE_EQ(bitrate, c.expected) << c.bytes << " bytes, " << c.samples << " samples";
  }
  EXPECT_EQ(source_->extendedCall(kGetAverageBitrate, nullptr, nullptr, nullptr), 0);
}

TEST_F(FileInfoCallTest, AverageBitrateOfTheFileAsBothSourcesGiveIt) {
  // With the encoder's delay and padding removed (the default), the length is the signal's.
  double fromSource = 0;
  ASSERT_EQ(source_->extendedCall(kGetAverageBitrate, &fromSource, nullptr, nullptr), 1);
  // Just the audio between the tags counts, so the bitrate does not depend on how large the tags
  // are.
  const double bytes = static_cast<double>(info_->audioEnd - info_->audioStart);
  EXPECT_DOUBLE_EQ(fromSource,
                   bytes * 8.0 / (static_cast<double>(plainFile().signalFrames) / 44100.0));
  std::unique_ptr<AudioSource> metadataOnly(createMetadataSource(plainFile().path.c_str()));
  ASSERT_NE(metadataOnly, nullptr);
  double fromMetadataSource = 0;
  ASSERT_EQ(metadataOnly->extendedCall(kGetAverageBitrate, &fromMetadataSource, nullptr, nullptr),
            1);
  // The metadata-only source is held to a relative tolerance of 1e-9, not to the identical double.
  EXPECT_NEAR(fromMetadataSource, fromSource, fromSource * 1e-9);

  // Keeping the delay and padding counts more samples over the same bytes.
  source_->setCorrectLatency(false);
  double raw = 0;
  ASSERT_EQ(source_->extendedCall(kGetAverageBitrate, &raw, nullptr, nullptr), 1);
  EXPECT_LT(raw, fromSource);
}

TEST_F(FileInfoCallTest, FieldsAndTheMapAsBothSourcesGiveThem) {
  // Three frames serve more than three field names below: TYER answers both YEAR and DATE, and the
  // TXXX frame described as MORBEX answers both MORBEX and DB_CUSTOM.
  const Bytes tag = test::id3Tag(
      3, test::id3Frame(3, "TIT2", test::latin1Text("Song")) +
             test::id3Frame(3, "TYER", test::latin1Text("1999")) +
             test::id3Frame(3, "TXXX", test::latin1Text("MORBEX") + Bytes{0} + bytes("tags")));
  const std::string path = taggedFile("info_fields.mp3", tag);
  auto source = test::openSource(path);
  ASSERT_TRUE(source->isOnline());
  std::unique_ptr<AudioSource> metadataOnly(createMetadataSource(path.c_str()));
  ASSERT_NE(metadataOnly, nullptr);
  struct Case {
    const char* field;
    intptr_t size;
    const char* expected;
  };
  // The size counts the terminating zero: with 3 bytes "Song" becomes "So" and the call returns 2,
  // the length written, not the full 4. With 1 byte there is room for the zero alone. A missing
  // field gives an empty string, and field names are matched with their case, so "title" finds
  // nothing.
  const std::vector<Case> cases = {
      {"TITLE", 256, "Song"},  {"YEAR", 256, "1999"},      {"DATE", 256, "1999"},
      {"MORBEX", 256, "tags"}, {"DB_CUSTOM", 256, "tags"}, {"TITLE", 3, "So"},
      {"TITLE", 1, ""},        {"ARTIST", 256, ""},        {"title", 256, ""},
  };
  for (AudioSource* s : {static_cast<AudioSource*>(source.get()), metadataOnly.get()}) {
    for (const Case& c : cases) {
      char buffer[256];
      // Filled with 'x' so that a missing terminator makes the string comparison fail.
      std::memset(buffer, 'x', sizeof buffer);
      const int length =
          s->extendedCall(kGetFieldValue, const_cast<char*>(c.field), buffer, intArg(c.size));
      EXPECT_STREQ(buffer, c.expected) << s->typeName() << " " << c.field << " in " << c.size;
      EXPECT_EQ(length, static_cast<int>(std::strlen(c.expected)))
          << s->typeName() << " " << c.field;
    }
    // A null name, a null buffer and a size of 0 are refused without touching the buffer, unlike a
    // missing field, which empties it.
    char buffer[16] = "untouched";
    EXPECT_EQ(s->extendedCall(kGetFieldValue, nullptr, buffer, intArg(16)), 0);
    EXPECT_EQ(s->extendedCall(kGetFieldValue, const_cast<char*>("TITLE"), nullptr, intArg(16)), 0);
    EXPECT_EQ(s->extendedCall(kGetFieldValue, const_cast<char*>("TITLE"), buffer, nullptr), 0);
    EXPECT_STREQ(buffer, "untouched");
  }

  MetadataList* list = nullptr;
  ASSERT_EQ(source->extendedCall(kGetMetadataMap, &list, nullptr, nullptr), 1);
  ASSERT_NE(list, nullptr);
  // The list gives its length in bytes, not in pairs; divide by the pair's size to get a count.
  ASSERT_EQ(list->sizeBytes, 3 * static_cast<int>(sizeof(MetadataPair)));
  // The pairs are not in the tag's order: TYER, second in the tag, is third here, behind the TXXX
  // entry, as it would be when sorted by key.
  EXPECT_STREQ(list->pairs[0].key, "ID3:TIT2");
  EXPECT_STREQ(list->pairs[2].value, "1999");
  EXPECT_EQ(source->extendedCall(kGetMetadataMap, nullptr, nullptr, nullptr), 0);
  // Codes nobody answers.
  EXPECT_EQ(source->extendedCall(0x10013, &list, nullptr, nullptr), 0);
  EXPECT_EQ(metadataOnly->extendedCall(kEnumerateMarkers, intArg(0), nullptr, nullptr), 0);
}

// The host's field list for the write call.
class HostFields {
 public:
  // Stores the pointers without copying the text, so the strings must outlive this object; the
  // tests pass literals. The list takes the vector's address after the last push_back, since
  // growing the vector could move its storage.
  HostFields(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    for (const auto& [key, value] : pairs)
      pairs_.push_back({const_cast<char*>(key), const_cast<char*>(value)});
    list_.pairs = pairs_.data();
    list_.sizeBytes = static_cast<int>(pairs_.size() * sizeof(MetadataPair));
  }
  MetadataList* list() { return &list_; }

 private:
  std::vector<MetadataPair> pairs_;
  // Points into pairs_, so a copy of the object would still refer to the original's vector.
  MetadataList list_{};
};

// Reads the tags straight from the file's bytes, without a source or its cached description, and
// can also give the offsets where the audio starts and ends. Looking up an absent key with []
// gives an empty string, so absence itself has to be checked with count.
std::map<std::string, std::string> tagsOf(const std::string& path, int64_t* start = nullptr,
                                          int64_t* end = nullptr) {
  const std::vector<uint8_t> bytes = test::readBytes(path);
  MetadataMap map;
  int64_t s = 0, e = 0;
  FindTagsInMemory(bytes.data(), bytes.size(), &map, &s, &e);
  if (start) *start = s;
  if (end) *end = e;
  std::map<std::string, std::string> out;
  for (int i = 0; i < map.count(); ++i) out[map.keyAt(i)] = map.valueAt(i);
  return out;
}

TEST_F(FileInfoCallTest, WritingACopy) {
  const Bytes tag = test::id3Tag(
      3, test::id3Frame(3, "TIT2", test::latin1Text("Song")) +
             test::id3Frame(3, "USLT", Bytes{0} + bytes("eng") + Bytes{0} + bytes("la la")));
  const std::string path = taggedFile("info_write.mp3", tag);
  const std::vector<uint8_t> before = test::readBytes(path);
  auto source = test::openSource(path);
  ASSERT_TRUE(source->isOnline());
  const std::string copy = (test::fixtureDir() / "info_copy.mp3").string();
  // PREFPOS is in milliseconds and is stored as a sample position: 1000 ms at 44100 Hz is the
  // 44100 expected in TIME_REFERENCE below.
  HostFields fields{{"TITLE", "New \xC3\xA9"}, {"PREFPOS", "1000"}};

  // New tags: only what the host gives.
  ASSERT_EQ(source->extendedCall(kWriteFileWithMetadata, const_cast<char*>(copy.c_str()),
                                 fields.list(), nullptr),
            1);
  int64_t start = 0, end = 0;
  std::map<std::string, std::string> got = tagsOf(copy, &start, &end);
  // One field from the host goes into both tags, the ID3 one in front and the APE one behind the
  // audio.
  EXPECT_EQ(got["ID3:TIT2"], "New \xC3\xA9");
  EXPECT_EQ(got["APE:Title"], "New \xC3\xA9");
  EXPECT_EQ(got["ID3:TXXX:TIME_REFERENCE"], "44100");
  EXPECT_EQ(got.count("ID3:USLT:eng"), 0u);
  const std::vector<uint8_t> written = test::readBytes(copy);
  // Each file is read from its own audio start, as the new tag has another size. The comparison
  // runs for the length of the old audio, so the APE tag behind the new audio does not matter.
  EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(source->info()->audioStart),
                         before.end(), written.begin() + start));

  // Keep mode: the lyrics stay.
  ASSERT_EQ(source->extendedCall(kWriteFileWithMetadata, const_cast<char*>(copy.c_str()),
                                 fields.list(), intArg(1)),
            1);
  got = tagsOf(copy);
  EXPECT_EQ(got["ID3:TIT2"], "New \xC3\xA9");
  EXPECT_EQ(got["ID3:USLT:eng"], "la la");

  // Refused: missing arguments.
  EXPECT_EQ(source->extendedCall(kWriteFileWithMetadata, nullptr, fields.list(), nullptr), 0);
  EXPECT_EQ(source->extendedCall(kWriteFileWithMetadata, const_cast<char*>(copy.c_str()), nullptr,
                                 nullptr),
            0);
  // Has to come before the next call, which does change the file: up to here the writes to another
  // path and the refused ones left it as it was.
  EXPECT_EQ(test::readBytes(path), before);
  // The source itself: the file is replaced by its copy, in keep mode the lyrics kept.
  ASSERT_EQ(source->extendedCall(kWriteFileWithMetadata, const_cast<char*>(path.c_str()),
                                 fields.list(), intArg(1)),
            1);
  got = tagsOf(path, &start, &end);
  EXPECT_EQ(got["ID3:TIT2"], "New \xC3\xA9");
  EXPECT_EQ(got["ID3:USLT:eng"], "la la");
  const std::vector<uint8_t> edited = test::readBytes(path);
  // The source's audioStart is an offset into the old bytes and start is one into the new file;
  // the two must not be mixed.
  EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(source->info()->audioStart),
                         before.end(), edited.begin() + start));
  // An offline source has no file description to copy from.
  source->setOnline(false);
  EXPECT_EQ(source->extendedCall(kWriteFileWithMetadata, const_cast<char*>(copy.c_str()),
                                 fields.list(), nullptr),
            0);
}

// Two edits of one file, each through a source opened before either wrote: the second starts
// from the first one's result instead of from the file both sources measured.
TEST_F(FileInfoCallTest, AnEditAfterAnotherStartsFromItsResult) {
  const std::string path = taggedFile(
      "info_twice.mp3", test::id3Tag(3, test::id3Frame(3, "TIT2", test::latin1Text("Old"))));
  auto first = test::openSource(path);
  auto second = test::openSource(path);
  ASSERT_TRUE(first->isOnline() && second->isOnline());
  HostFields title{{"TITLE", "One"}};
  HostFields artist{{"ARTIST", "Two"}};
  ASSERT_EQ(first->extendedCall(kWriteFileWithMetadata, const_cast<char*>(path.c_str()),
                                title.list(), intArg(1)),
            1);
  // The second source read "Old" as the title when it was opened and passes no title here. Were
  // its own view of the file written back, the first edit would be lost.
  ASSERT_EQ(second->extendedCall(kWriteFileWithMetadata, const_cast<char*>(path.c_str()),
                                 artist.list(), intArg(1)),
            1);
  std::map<std::string, std::string> got = tagsOf(path);
  EXPECT_EQ(got["ID3:TIT2"], "One");
  EXPECT_EQ(got["ID3:TPE1"], "Two");
}

// Two processes edit one file at once, each from a source it opened before either wrote, in
// keep mode: one sets the title, the other the artist. Both changes are in the file, every time.
TEST_F(FileInfoCallTest, TwoProcessesEditingAtOnceKeepBothChanges) {
#if defined(__SANITIZE_THREAD__)
  // Processes forked from a threaded one are outside what ThreadSanitizer follows, and the lock
  // is between processes: the other builds run this.
  GTEST_SKIP() << "fork under ThreadSanitizer";
#endif
  const std::string path = (test::fixtureDir() / "info_race.mp3").string();
  const Bytes original = test::readBytes(
      taggedFile("info_race_start.mp3",
                 test::id3Tag(3, test::id3Frame(3, "TALB", test::latin1Text("Album")))));
  constexpr int kRuns = 100;
  int bothKept = 0;
  for (int run = 0; run < kRuns; ++run) {
    // Puts the file back to the album tag alone, so a title or artist kept from the run before
    // cannot hide a lost change.
    ASSERT_TRUE(test::writeFile(path, original));
    // Two pipes make the start line: through ready the children report that their source is open,
    // and through go the parent releases both together, so the writes overlap as closely as
    // possible.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
      children[child] = ::fork();
      // The child is a copy of the whole test process, so it leaves through _exit and does not run
      // on into the rest of the test, gtest's report or static destructors. The codes tell the
      // stages apart: 10 for opening, 11 for the pipes, 12 for the write.
      if (children[child] == 0) {
        auto source = test::openSource(path);
        if (!source->isOnline()) ::_exit(10);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(11);
        HostFields fields{{child == 0 ? "TITLE" : "ARTIST", child == 0 ? "T" : "A"}};
        const int written = source->extendedCall(
            kWriteFileWithMetadata, const_cast<char*>(path.c_str()), fields.list(), intArg(1));
        ::_exit(written == 1 ? 0 : 12);
      }
    }
    char signal[2];
    // One read may return one byte or both, so it counts until the two children have reported.
    for (int got = 0; got < 2;) {
      const ssize_t n = ::read(ready[0], signal, static_cast<size_t>(2 - got));
      ASSERT_GT(n, 0);
      got += static_cast<int>(n);
    }
    // Two bytes for two children; each reads one and goes on.
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    for (pid_t child : children) {
      int status = 0;
      ::waitpid(child, &status, 0);
      // The exit code means something only if the child exited by itself, so one killed by a
      // signal counts as a failure too.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run;
    }
    // Four descriptors a run would add up to 400 over the 100 runs.
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    std::map<std::string, std::string> got = tagsOf(path);
    // The album, which neither child sets, has to survive both edits as well.
    if (got["ID3:TIT2"] == "T" && got["ID3:TPE1"] == "A" && got["ID3:TALB"] == "Album") ++bothKept;
  }
  EXPECT_EQ(bothKept, kRuns);
  for (const auto& entry : fs::directory_iterator(test::fixtureDir())) {
    // rfind from position 0 can match nowhere but at the start, so this asks whether the name
    // begins with ".morbex-": no such file may remain in the directory after the writes.
    EXPECT_NE(entry.path().filename().string().rfind(".morbex-", 0), 0u) << entry.path();
  }
}

// A tagged copy decodes to exactly the samples of its source, damaged sources included: cut
// inside a frame (the cut frame is no audio the source plays; carried in front of the new APE
// tag it would become a whole frame), cut inside the tag behind the audio, bits flipped in the
// audio, junk behind the last frame. Fresh and keep mode, each copied twice over.
TEST_F(FileInfoCallTest, ATaggedCopyOfADamagedFileDecodesToItsSamples) {
  const Bytes plain = test::readBytes(plainFile().path);
  const Bytes tag = test::id3Tag(3, test::id3Frame(3, "TIT2", test::latin1Text("Old")));
  const Bytes apeAndV1 =
      test::apeTag({{"Title", bytes("Old")}}) + test::id3v1Block("v1", "", "", "", {}, 255);
  struct Case {
    const char* name;
    Bytes file;
  };
  std::vector<Case> cases;
  // Cuts at every 23rd byte over two frames: where the cut frame and the new tag's bytes
  // could pass for a whole frame depends on where it falls.
  for (size_t cut = plain.size() / 2; cut < plain.size() / 2 + 860; cut += 23) {
    // The steps from 0 to 851 give 38 cuts. A frame at 128 kbit/s and 44100 Hz is about 418 bytes,
    // so 860 bytes cover two of them.
    cases.push_back({"cut inside a frame", tag + Bytes(plain.begin(), plain.begin() + cut)});
  }
  const Bytes whole = tag + plain + apeAndV1;
  // Leaves 88 of the ID3v1 block's 128 bytes behind the APE tag, so neither tag sits where a
  // reader looking from the end of the file expects it.
  cases.push_back({"cut inside the trailing tags", Bytes(whole.begin(), whole.end() - 40)});
  cases.push_back({"junk behind the last frame", tag + plain + bytes("junk junk junk") + apeAndV1});
  // A fixed start value makes the damage the same in each run. The state is carried on through the
  // three cases, so they hit different places.
  uint32_t state = 99;
  for (int flips : {1, 5, 40}) {
    Bytes flipped = tag + plain;
    for (int i = 0; i < flips; ++i) {
      state = state * 1664525u + 1013904223u;
      // The remainder picks a byte behind the front tag, so the tag itself stays whole. The top
      // three bits of the state, 0 to 7, pick the bit: 5 flips the one with value 32.
      flipped[tag.size() + state % plain.size()] ^= static_cast<uint8_t>(1u << (state >> 29));
    }
    cases.push_back({"bits flipped in the audio", flipped});
  }
  HostFields fields{{"TITLE", "New"}, {"ARTIST", "Someone"}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    for (bool keep : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keep ? ", keep" : "") + " #" + std::to_string(i));
      const std::string from =
          (test::fixtureDir() / ("damaged_" + std::to_string(i) + ".mp3")).string();
      test::writeBytes(from, c.file);
      auto source = test::openSource(from);
      ASSERT_TRUE(source->isOnline());
      // The reference is what the damaged file itself plays, not the undamaged audio: a copy may
      // neither lose a sample nor gain one.
      const std::vector<double> expected = test::readAll(*source);
      std::string previous = from;
      for (int generation = 1; generation <= 2; ++generation) {
        const std::string copy =
            (test::fixtureDir() / ("damaged_copy" + std::to_string(generation) + ".mp3")).string();
        // The second generation copies the first one's output, so a stray piece of audio or tag
        // that a single copy would hide can still show. Each copy goes to a name of its own and
        // does not overwrite the file being read.
        auto reading = test::openSource(previous);
        ASSERT_EQ(reading->extendedCall(kWriteFileWithMetadata, const_cast<char*>(copy.c_str()),
                                        fields.list(), intArg(keep ? 1 : 0)),
                  1);
        auto copied = test::openSource(copy);
        ASSERT_TRUE(copied->isOnline());
        EXPECT_EQ(copied->lengthSeconds(), source->lengthSeconds()) << generation;
        // Exact equality of the doubles, since the copy is expected to hand the decoder the same
        // frames.
        EXPECT_EQ(test::readAll(*copied), expected) << generation;
        previous = copy;
      }
    }
  }
}

TEST_F(FileInfoCallTest, KeepModeRefusesAVersion22Tag) {
  const std::string path = taggedFile(
      "info_v22.mp3", test::id3Tag(2, test::id3Frame(2, "TT2", test::latin1Text("Old"))));
  auto source = test::openSource(path);
  ASSERT_TRUE(source->isOnline());
  const std::string copy = (test::fixtureDir() / "info_v22_copy.mp3").string();
  HostFields fields{{"TITLE", "New"}};
  EXPECT_EQ(source->extendedCall(kWriteFileWithMetadata, const_cast<char*>(copy.c_str()),
                                 fields.list(), intArg(1)),
            0);
  // A refused write must leave no file behind. This has to be checked here, as the next call
  // creates the copy.
  EXPECT_FALSE(fs::exists(copy));
  // Without keeping, the tag is built anew.
  EXPECT_EQ(source->extendedCall(kWriteFileWithMetadata, const_cast<char*>(copy.c_str()),
                                 fields.list(), nullptr),
            1);
  // The old tag's frame was the three-letter TT2; the newly built one uses the four-letter name
  // and holds the host's title.
  EXPECT_EQ(tagsOf(copy)["ID3:TIT2"], "New");
}

}  // namespace
}  // namespace morbex
