// Files that change or lie: names that differ only in letter case, two names of one file, a
// file replaced or cut under a source, and trailing tags whose sizes do not fit. Fixtures are
// made at test time. (FIFOs, devices and a gigabyte of zeros are the file-I/O suite's special
// files.)

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fileio/frame_index.h"
#include "mp3_fixtures.h"
#include "source/mp3_file_info.h"
#include "source/mp3_shared_file.h"
#include "source/mp3_source.h"
#include "source/open_file_reduce.h"
#include <morbex/interface_names.h>
#include "source_test_util.h"
#include "tag_bytes.h"

namespace morbex {
namespace {

using test::openSource;
using test::readAll;
using test::readBlock;
namespace fs = std::filesystem;

const test::EncodedFile& longFile() {
  static test::EncodedFile file =
      test::encodeSignal("identity_long.mp3", "lame", "-b 128", 44100 * 3, 44100, 2, 21);
  return file;
}

// Another encoder setting, so that length, rate, channels and frames all differ.
const test::EncodedFile& shortFile() {
  static test::EncodedFile file = test::encodeSignal(
      "identity_short.mp3", "lame", "-V 4 -m m --resample 32", 44100 * 2, 44100, 2, 22);
  return file;
}

std::string fixture(const std::string& name) { return (test::fixtureDir() / name).string(); }

std::string copyAs(const std::string& from, const std::string& name) {
  const std::string to = fixture(name);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  return to;
}

// Everything a file decodes to, read through a source of its own under a name of its own.
struct Decoded {
  std::vector<double> samples;
  int channels = 0;
  double rate = 0;
  double length = 0;
  int delay = 0;
  int padding = 0;
  int64_t frames() const { return channels > 0 ? int64_t(samples.size()) / channels : 0; }
};

Decoded decode(const std::string& path, const std::string& referenceName) {
  auto source = openSource(copyAs(path, referenceName));
  Decoded out;
  if (!source->isOnline()) return out;
  out.channels = source->channelCount();
  out.rate = source->sampleRate();
  out.length = source->lengthSeconds();
  out.delay = source->info()->encoderDelay();
  out.padding = source->info()->encoderPadding();
  out.samples = readAll(*source);
  return out;
}

// Random blocks of source that differ from the reference decode.
int wrongBlocks(Mp3Source& source, const Decoded& reference, int blocks, uint32_t seed) {
  std::mt19937 random(seed);
  int wrong = 0;
  for (int i = 0; i < blocks; ++i) {
    const int64_t start = std::uniform_int_distribution<int64_t>(0, reference.frames() - 1)(random);
    const int frames = std::uniform_int_distribution<int>(1, 3000)(random);
    const test::Block block = readBlock(source, double(start) / reference.rate, frames,
                                        reference.channels, reference.rate);
    const int64_t expected = std::min<int64_t>(reference.frames() - start, frames);
    bool same = block.framesWritten == expected;
    for (int64_t s = 0; same && s < expected * reference.channels; ++s) {
      same =
          std::fabs(block.samples[s] - reference.samples[start * reference.channels + s]) <= 1e-9;
    }
    if (!same) ++wrong;
  }
  return wrong;
}

// Puts the bytes of from in place of to the way an editor saves: a new file renamed over it.
void replaceByRename(const std::string& from, const std::string& to) {
  const std::string fresh = to + ".saving";
  fs::copy_file(from, fresh, fs::copy_options::overwrite_existing);
  fs::rename(fresh, to);
}

class FileIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (longFile().path.empty() || shortFile().path.empty())
      GTEST_SKIP() << "lame could not encode the fixtures";
  }
};

// Song.mp3 and song.mp3 are two files: two names, two shared files, each its own audio.
TEST_F(FileIdentityTest, NamesDifferingInLetterCaseAreTwoFiles) {
  const std::string upper = copyAs(longFile().path, "Song.mp3");
  const std::string lower = copyAs(shortFile().path, "song.mp3");
  const Decoded longer = decode(longFile().path, "case_long_ref.mp3");
  const Decoded shorter = decode(shortFile().path, "case_short_ref.mp3");
  auto first = openSource(upper);
  auto second = openSource(lower);
  ASSERT_TRUE(first->isOnline());
  ASSERT_TRUE(second->isOnline());
  EXPECT_NE(first->sharedFile(), second->sharedFile());
  EXPECT_NE(first->info()->frameIndex, second->info()->frameIndex);
  EXPECT_STREQ(second->fileName(), lower.c_str());
  EXPECT_EQ(first->lengthSeconds(), longer.length);
  EXPECT_EQ(second->lengthSeconds(), shorter.length);
  EXPECT_EQ(wrongBlocks(*second, shorter, 40, 1), 0);
  EXPECT_EQ(wrongBlocks(*first, longer, 40, 2), 0);
}

// A hard link, a symbolic link and a "./" spelling name one file: they share its frame index.
TEST_F(FileIdentityTest, TwoNamesOfOneFileShareItsIndex) {
  const std::string path = copyAs(longFile().path, "aliased.mp3");
  const std::string hard = fixture("aliased_hard.mp3");
  const std::string soft = fixture("aliased_soft.mp3");
  fs::remove(hard);
  fs::remove(soft);
  ASSERT_EQ(::link(path.c_str(), hard.c_str()), 0);
  ASSERT_EQ(::symlink(path.c_str(), soft.c_str()), 0);
  auto source = openSource(path);
  ASSERT_TRUE(source->isOnline());
  for (const std::string& alias :
       {hard, soft, (test::fixtureDir() / "." / "aliased.mp3").string()}) {
    SCOPED_TRACE(alias);
    auto other = openSource(alias);
    ASSERT_TRUE(other->isOnline());
    EXPECT_EQ(other->info()->frameIndex, source->info()->frameIndex);
    EXPECT_EQ(other->lengthSeconds(), source->lengthSeconds());
  }
}

// An editor saves by renaming a new file over the old one while a source reads: the reading
// source keeps the file it has open; what opens the name from then on (a new source, the
// same source going offline and online) probes the new file and reads it exactly.
TEST_F(FileIdentityTest, AFileRenamedOverAnotherIsProbedAfresh) {
  const Decoded before = decode(longFile().path, "renamed_before_ref.mp3");
  const Decoded after = decode(shortFile().path, "renamed_after_ref.mp3");
  ASSERT_NE(before.length, after.length);
  ASSERT_NE(before.channels, after.channels);
  const std::string path = copyAs(longFile().path, "renamed_over.mp3");
  auto reading = openSource(path);
  ASSERT_TRUE(reading->isOnline());
  EXPECT_EQ(wrongBlocks(*reading, before, 5, 3), 0);

  replaceByRename(shortFile().path, path);
  // Its context has the old file open and goes on reading it.
  EXPECT_EQ(wrongBlocks(*reading, before, 20, 4), 0);
  EXPECT_EQ(reading->lengthSeconds(), before.length);
  // A context it must open anew would open the new file: it gets none instead of another
  // file's bytes read by the old description.
  openFileReduce(kReduceForce);
  EXPECT_EQ(readBlock(*reading, 0.5, 1000, before.channels, before.rate).framesWritten, 0);
  // And it says so: offline, not an online source that reads silence.
  EXPECT_FALSE(reading->isOnline());

  auto opened = openSource(path);
  ASSERT_TRUE(opened->isOnline());
  EXPECT_NE(opened->sharedFile(), reading->sharedFile());
  EXPECT_EQ(opened->lengthSeconds(), after.length);
  EXPECT_EQ(opened->channelCount(), after.channels);
  EXPECT_EQ(opened->sampleRate(), after.rate);
  EXPECT_EQ(opened->info()->encoderDelay(), after.delay);
  EXPECT_EQ(opened->info()->encoderPadding(), after.padding);
  EXPECT_EQ(wrongBlocks(*opened, after, 300, 5), 0);

  reading->setOnline(false);
  reading->setOnline(true);
  ASSERT_TRUE(reading->isOnline());
  EXPECT_EQ(reading->sharedFile(), opened->sharedFile());
  EXPECT_EQ(reading->lengthSeconds(), after.length);
  EXPECT_EQ(reading->channelCount(), after.channels);
  EXPECT_EQ(wrongBlocks(*reading, after, 300, 6), 0);
}

// A tag edit by copy and rename while a source reads: the new file holds the same audio behind
// a tag of another size. Once the reducer has closed the source's contexts, the next one opens
// the new file, its offsets moved by the tag's growth: every block stays exact and the source
// online, across two edits (the tag grown, then shrunk).
TEST_F(FileIdentityTest, ASourceReadsOnExactlyAcrossCopyAndRenameEdits) {
  const Decoded reference = decode(longFile().path, "edited_ref.mp3");
  const std::string path = copyAs(longFile().path, "edited.mp3");
  auto reading = openSource(path);
  ASSERT_TRUE(reading->isOnline());
  EXPECT_EQ(wrongBlocks(*reading, reference, 20, 7), 0);
  struct Edit {
    const char* name;
    std::string title;
    bool keep;
  };
  const std::vector<Edit> edits = {{"a long title: the tag grows", std::string(5000, 'T'), true},
                                   {"a short one: it shrinks", "t", false}};
  int64_t shiftBefore = 0;
  for (const Edit& edit : edits) {
    const std::string key = "TITLE";
    MetadataPair pair{const_cast<char*>(key.c_str()), const_cast<char*>(edit.title.c_str())};
    MetadataList fields{&pair, static_cast<int>(sizeof pair)};
    ASSERT_EQ(reading->extendedCall(extended::kWriteFileWithMetadata, const_cast<char*>(path.c_str()),
                                    &fields, edit.keep ? reinterpret_cast<void*>(1) : nullptr),
              1)
        << edit.name;
    EXPECT_EQ(wrongBlocks(*reading, reference, 20, 8), 0) << edit.name;
    openFileReduce(kReduceForce);
    EXPECT_TRUE(reading->isOnline()) << edit.name;
    EXPECT_EQ(wrongBlocks(*reading, reference, 200, 9), 0) << edit.name;
    EXPECT_EQ(readAll(*reading, 3000), reference.samples) << edit.name;
    EXPECT_NE(reading->info()->replacementShift, shiftBefore) << edit.name;
    shiftBefore = reading->info()->replacementShift;
  }
  // Offline and online again, it describes the new file itself.
  reading->setOnline(false);
  reading->setOnline(true);
  ASSERT_TRUE(reading->isOnline());
  EXPECT_EQ(reading->info()->replacementShift, 0);
  EXPECT_EQ(wrongBlocks(*reading, reference, 100, 10), 0);
}

// The only source of a file goes offline, the file is replaced, the source comes back: the
// kept description (index, metadata) is not the new file's and is taken afresh.
TEST_F(FileIdentityTest, OnlineAgainAfterAReplacementWhileOffline) {
  const Decoded after = decode(shortFile().path, "offline_after_ref.mp3");
  const std::string path = copyAs(longFile().path, "offline_replaced.mp3");
  auto source = openSource(path);
  ASSERT_TRUE(source->isOnline());
  source->setOnline(false);
  replaceByRename(shortFile().path, path);
  source->setOnline(true);
  ASSERT_TRUE(source->isOnline());
  EXPECT_EQ(source->lengthSeconds(), after.length);
  EXPECT_EQ(source->info()->encoderDelay(), after.delay);
  EXPECT_EQ(wrongBlocks(*source, after, 100, 7), 0);
  // Leaves the table as it found it.
  source->setFileName(fixture("offline_after_ref.mp3").c_str(), SharedFileTable::kPlayback);
}

// A file cut in place keeps its inode but not its size: a new source and a source back
// online see the new length and read what is left exactly.
TEST_F(FileIdentityTest, ALengthIsNotKeptAcrossATruncation) {
  const std::string path = copyAs(longFile().path, "truncated.mp3");
  auto reading = openSource(path);
  ASSERT_TRUE(reading->isOnline());
  const double whole = reading->lengthSeconds();
  const auto size = fs::file_size(path);
  fs::resize_file(path, size / 2);
  const std::string cut = copyAs(path, "truncated_ref_source.mp3");
  const Decoded left = decode(cut, "truncated_ref.mp3");
  ASSERT_LT(left.length, whole * 0.6);

  auto opened = openSource(path);
  ASSERT_TRUE(opened->isOnline());
  EXPECT_EQ(opened->lengthSeconds(), left.length);
  EXPECT_EQ(wrongBlocks(*opened, left, 100, 8), 0);
  reading->setOnline(false);
  reading->setOnline(true);
  EXPECT_EQ(reading->lengthSeconds(), left.length);
  EXPECT_EQ(wrongBlocks(*reading, left, 100, 9), 0);
}

// A trailing tag whose size or place does not fit the frames does not end the audio: what is
// reported and what is delivered are the whole file's, as libmpg123 and ffmpeg play it. Tags
// that fit still end it.
TEST_F(FileIdentityTest, TrailingTagsThatDoNotFitLeaveTheAudioWhole) {
  const Decoded plain = decode(longFile().path, "tags_plain_ref.mp3");
  ASSERT_GT(plain.frames(), 0);
  const std::vector<uint8_t> audio = test::readBytes(longFile().path);
  const uint32_t size = uint32_t(audio.size());
  // An APE footer (one item) with the given tag size and nothing else; one text item.
  auto apeFooter = [](uint32_t tagSize) { return test::apeHeader(tagSize, 1, 0xD0000000u); };
  const test::ApeItem title{"Title", test::bytes("Song")};
  struct Case {
    const char* label;
    std::vector<uint8_t> tail;
    bool ape;  // "APE:Title" read
  };
  const Case cases[] = {
      {"size beyond the file", apeFooter(size * 2), false},
      {"size of the whole audio", apeFooter(size + 32), false},
      {"size cutting two thirds", apeFooter(size * 2 / 3), false},
      {"size below the footer", apeFooter(5), false},
      {"a tag with its header", test::apeTag({title}, true), true},
      {"a tag without a header", test::apeTag({title}, false), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> file = audio;
    file.insert(file.end(), c.tail.begin(), c.tail.end());
    const std::string path = fixture(std::string("tags_") + c.label + ".mp3");
    test::writeBytes(path, file);
    auto source = openSource(path);
    ASSERT_TRUE(source->isOnline());
    EXPECT_EQ(source->lengthSeconds(), plain.length);
    const std::vector<double> delivered = readAll(*source);
    EXPECT_EQ(delivered.size(), plain.samples.size());
    EXPECT_EQ(source->info()->metadata.find("APE:Title") != nullptr, c.ape);
    if (c.ape) {
      EXPECT_LE(source->info()->audioEnd, size + 32);
    }
  }

  // "TAG" at the place of an ID3v1 block, but inside the last frame: not a tag.
  std::vector<uint8_t> file = audio;
  std::copy_n("TAG", 3, file.end() - 128);
  const std::string path = fixture("tags_tag_in_last_frame.mp3");
  test::writeBytes(path, file);
  auto source = openSource(path);
  ASSERT_TRUE(source->isOnline());
  EXPECT_EQ(source->info()->audioEnd, size);
  EXPECT_EQ(source->lengthSeconds(), plain.length);
  EXPECT_EQ(readAll(*source).size(), plain.samples.size());
}

}  // namespace
}  // namespace morbex
