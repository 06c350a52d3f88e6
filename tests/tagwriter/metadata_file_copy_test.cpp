// Copies of a file with new tags: their bytes in both modes, the refusals that protect the
// source, and failures (a full disk, a short source) that leave no half-written file behind.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/heap_buffer.h"
#include "copy_fixtures.h"
#include "metadata/ape_tag.h"
#include "metadata/id3v2_tag_builder.h"
#include "metadata/metadata_map.h"
#include "platform/file_status.h"
#include "tag_bytes.h"

namespace morbex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::bytes;
using test::id3Frame;
using test::id3Tag;
using test::latin1Text;
using test::operator+;

Bytes toBytes(const HeapBuffer& buffer) {
  return Bytes(buffer.data(), buffer.data() + buffer.size());
}

class MetadataFileCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    if (test::plainMp3().empty()) GTEST_SKIP() << "lame not available";
    audio_ = test::readBytes(test::plainMp3());
    ASSERT_GT(audio_.size(), 20000u);
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  // A source of the given tag, the encoded audio and what follows it.
  std::string source(const std::string& name, const Bytes& tag, const Bytes& trailer = {}) {
    const std::string p = path(name);
    EXPECT_TRUE(test::writeFile(p, tag + audio_ + trailer));
    return p;
  }
  void fill(std::initializer_list<std::pair<const char*, const char*>> entries) {
    for (const auto& [key, value] : entries) ASSERT_TRUE(map_.insert(key, value));
  }

  test::TempDir dir_;
  Bytes audio_;
  MetadataMap map_;
};

TEST_F(MetadataFileCopyTest, NewTagsAroundTheUnchangedAudio) {
  const Bytes oldTag =
      id3Tag(3, id3Frame(3, "TIT2", latin1Text("Old")) + id3Frame(3, "TPE1", latin1Text("Band")));
  const std::string from =
      source("tagged.mp3", oldTag, test::id3v1Block("v1", "", "", "", {}, 255));
  fill({{"ID3:TIT2", "New \xC3\xA9"},
        {"APE:Title", "New \xC3\xA9"},
        {"XMP:dc/title", "New"},
        {"ID3:COMM", "c"}});
  const std::string to = path("copy.mp3");
  ASSERT_TRUE(test::copyWithTags(from, to, map_, false));

  // The new file is the tag built from the map, the audio as it was, the APE tag; the old
  // ID3v1 tag is not carried over.
  HeapBuffer id3;
  HeapBuffer ape;
  ASSERT_GT(BuildId3v2Tag(&id3, &map_), 0u);
  ASSERT_GT(WriteApeTag(&ape, &map_), 0u);
  EXPECT_EQ(test::readBytes(to), toBytes(id3) + audio_ + toBytes(ape));
  EXPECT_EQ(test::audioBytes(to), audio_);
  EXPECT_EQ(test::folderNames(dir_.path()), (std::vector<std::string>{"copy.mp3", "tagged.mp3"}));
}

// A copy of a copy: the header of the APE tag the copy replaces (which the tag locator leaves
// at the end of the audio) is not carried along, so edit after edit the file stays the same.
TEST_F(MetadataFileCopyTest, CopiesOfCopiesGatherNoJunk) {
  fill({{"ID3:TIT2", "Title"}, {"APE:Title", "Title"}, {"APE:Artist", "Band"}});
  HeapBuffer id3;
  HeapBuffer ape;
  ASSERT_GT(BuildId3v2Tag(&id3, &map_), 0u);
  ASSERT_GT(WriteApeTag(&ape, &map_), 0u);
  const Bytes expected = toBytes(id3) + audio_ + toBytes(ape);
  std::string from = source("first.mp3", {});
  for (int round = 0; round < 3; ++round) {
    for (bool keep : {false, true}) {
      const std::string to = path("round" + std::to_string(round) + (keep ? "k" : "") + ".mp3");
      ASSERT_TRUE(test::copyWithTags(from, to, map_, keep)) << round;
      // Keep mode writes the same frames again, in the order the merge gives them.
      if (!keep) {
        EXPECT_EQ(test::readBytes(to), expected) << round;
      }
      EXPECT_EQ(test::readBytes(to).size(), expected.size()) << round << " keep " << keep;
      EXPECT_EQ(test::audioBytes(to), audio_) << round;
      from = to;
    }
  }
  // An APE header that is not the one of the tag behind the range is audio like any byte.
  const Bytes lone = test::apeHeader(999, 1, 0xA0000000u);
  const std::string odd = source("odd.mp3", {}, lone + Bytes(64, 0x11));
  MetadataMap none;
  MetadataFileCopy copy;
  copy.sourceFileName = odd.c_str();
  copy.audioEnd = static_cast<int64_t>(audio_.size() + lone.size());
  copy.metadata = &none;
  ASSERT_TRUE(WriteFileWithMetadata(path("odd_copy.mp3").c_str(), copy));
  EXPECT_EQ(test::readBytes(path("odd_copy.mp3")), audio_ + lone);
}

TEST_F(MetadataFileCopyTest, KeepModeUpdatesTheTagInFront) {
  const Bytes picture = Bytes{0} + bytes("image/jpeg") + Bytes{0, 3, 0} + Bytes(300, 0xAB);
  const Bytes oldTag = id3Tag(
      3, id3Frame(3, "TIT2", latin1Text("Old")) + id3Frame(3, "APIC", picture) +
             id3Frame(3, "TXXX", latin1Text("mood") + Bytes{0} + bytes("calm")) + Bytes(64, 0));
  const std::string from = source("tagged.mp3", oldTag);
  fill({{"ID3:TIT2", "New"}});
  const std::string to = path("copy.mp3");
  ASSERT_TRUE(test::copyWithTags(from, to, map_, true));
  const Bytes expectedTag =
      id3Tag(4, id3Frame(4, "APIC", picture) +
                    id3Frame(4, "TXXX", latin1Text("mood") + Bytes{0} + bytes("calm")) +
                    id3Frame(4, "TIT2", Bytes{3} + bytes("New")));
  EXPECT_EQ(test::readBytes(to), expectedTag + audio_);
}

TEST_F(MetadataFileCopyTest, KeepModeNeedsATagItCanRead) {
  const Bytes v22 = id3Tag(2, id3Frame(2, "TT2", latin1Text("Old")));
  const Bytes v24 = id3Tag(4, id3Frame(4, "TIT2", latin1Text("Old")));
  struct Case {
    const char* name;
    Bytes front;
    bool copied;
  };
  const std::vector<Case> cases = {
      {"version 2.2 tag", v22, false},
      {"compressed v2.3 frame", id3Tag(3, id3Frame(3, "TIT2", Bytes(12, 1), 0x80)), true},
      {"v2.3 frame too short for its extra bytes",
       id3Tag(3, id3Frame(3, "TIT2", Bytes(3, 1), 0x80)), false},
      {"no tag at all", {}, true},
      // The first frame after padding that the tag's size leaves out.
      {"junk between the tag and the first frame", v24 + Bytes(300, 0), true},
  };
  fill({{"ID3:TPE1", "Band"}});
  for (const Case& c : cases) {
    const std::string from = source("source.mp3", c.front);
    const std::string to = path("copy.mp3");
    // The audio starts at the first frame, right after the front bytes, as the source finds it.
    MetadataFileCopy copy;
    copy.sourceFileName = from.c_str();
    copy.audioStart = static_cast<int64_t>(c.front.size());
    copy.audioEnd = copy.audioStart + static_cast<int64_t>(audio_.size());
    copy.metadata = &map_;
    copy.keepExisting = true;
    EXPECT_EQ(WriteFileWithMetadata(to.c_str(), copy), c.copied) << c.name;
    EXPECT_EQ(fs::exists(to), c.copied) << c.name;
    if (c.copied) {
      EXPECT_EQ(test::audioBytes(to), audio_) << c.name;
      fs::remove(to);
    }
    EXPECT_EQ(test::folderNames(dir_.path()), std::vector<std::string>{"source.mp3"}) << c.name;
  }
}

// A destination that is the source itself, by any name, is an edit in place by copy and
// rename: the name given gets the copy, a symbolic link stays a link, nothing is left behind.
TEST_F(MetadataFileCopyTest, TheSourceItselfIsEditedInPlaceUnderTheNameGiven) {
  fill({{"ID3:TIT2", "New"}});
  struct Case {
    const char* name;
    std::string destination;  // relative to the folder; "" for the source's own name
    std::string replaced;     // the file that then holds the copy
  };
  const std::vector<Case> cases = {
      {"its own name", "", "song.mp3"},
      {"a path through a folder and back", "sub/../song.mp3", "song.mp3"},
      {"a path with //./", "/./song.mp3", "song.mp3"},
      {"a symbolic link", "link.mp3", "song.mp3"},
      {"a link to a link", "link2.mp3", "song.mp3"},
      {"a hard link: that name is edited", "hard.mp3", "hard.mp3"},
  };
  for (const Case& c : cases) {
    for (bool keep : {false, true}) {
      fs::remove_all(dir_.path());
      fs::create_directories(path("sub"));
      const std::string from =
          source("song.mp3", id3Tag(4, id3Frame(4, "TIT2", latin1Text("Old"))));
      fs::create_hard_link(from, path("hard.mp3"));
      fs::create_symlink(from, path("link.mp3"));
      fs::create_symlink("link.mp3", path("link2.mp3"));
      const std::vector<std::string> names = test::folderNames(dir_.path());
      const std::string destination = c.destination.empty() ? from : path(c.destination);
      ASSERT_TRUE(test::copyWithTags(from, destination, map_, keep)) << c.name;
      MetadataMap tags;
      test::audioRange(path(c.replaced), &tags);
      EXPECT_STREQ(tags.find("ID3:TIT2"), "New") << c.name;
      EXPECT_EQ(test::audioBytes(path(c.replaced)), audio_) << c.name;
      EXPECT_EQ(test::folderNames(dir_.path()), names) << c.name;
      EXPECT_TRUE(fs::is_symlink(path("link.mp3"))) << c.name;
    }
  }
}

// The source changed between the measuring of its audio range and tags and the end of the
// copy: renamed over, grown or cut, before the audio is read or after. The copy is refused with
// the reason, and whatever had the destination's name stays as it was.
struct SourceChange {
  const char* name;
  CopyPhase phase;
  void (*change)(const std::string& source);
};

void renameOver(const std::string& source) {
  const std::string other = source + ".other";
  ASSERT_TRUE(test::writeFile(other, bytes("another file put in its place")));
  ASSERT_EQ(::rename(other.c_str(), source.c_str()), 0);
}
void appendTo(const std::string& source) {
  std::FILE* file = std::fopen(source.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  std::fputs("appended", file);
  std::fclose(file);
}
void truncateBy1000(const std::string& source) {
  ASSERT_EQ(::truncate(source.c_str(), static_cast<off_t>(fs::file_size(source) - 1000)), 0);
}

TEST_F(MetadataFileCopyTest, ASourceChangedBeforeOrDuringTheCopyIsRefused) {
  fill({{"ID3:TIT2", "New"}});
  const std::vector<SourceChange> changes = {
      {"renamed over before the audio", CopyPhase::kSourceChecked, renameOver},
      {"appended to before the audio", CopyPhase::kSourceChecked, appendTo},
      {"cut before the audio", CopyPhase::kSourceChecked, truncateBy1000},
      {"renamed over after the audio", CopyPhase::kAudioCopied, renameOver},
      {"appended to after the audio", CopyPhase::kAudioCopied, appendTo},
      {"cut after the audio", CopyPhase::kAudioCopied, truncateBy1000},
  };
  struct Hook {
    const SourceChange* change;
    std::string source;
  };
  for (const SourceChange& change : changes) {
    for (bool inPlace : {false, true}) {
      fs::remove_all(dir_.path());
      fs::create_directories(dir_.path());
      const std::string from = source("song.mp3", id3Tag(4, id3Frame(4, "TIT2", latin1Text("Old"))));
      const std::string to = inPlace ? from : path("copy.mp3");
      if (!inPlace) {
        ASSERT_TRUE(test::writeFile(to, bytes("earlier")));
      }
      const test::AudioRange range = test::audioRange(from);
      MetadataFileCopy copy;
      copy.sourceFileName = from.c_str();
      copy.audioStart = range.start;
      copy.audioEnd = range.end;
      copy.metadata = &map_;
      Hook hook{&change, from};
      copy.hookContext = &hook;
      copy.phaseHook = [](CopyPhase phase, void* context) {
        auto* h = static_cast<Hook*>(context);
        if (phase == h->change->phase) h->change->change(h->source);
      };
      CopyOutcome outcome;
      EXPECT_FALSE(WriteFileWithMetadata(to.c_str(), copy, &outcome)) << change.name;
      EXPECT_EQ(outcome.error, kCopySourceChanged) << change.name;
      if (!inPlace) {
        EXPECT_EQ(test::readBytes(to), bytes("earlier")) << change.name;
      }
      const std::vector<std::string> left = test::folderNames(dir_.path());
      EXPECT_EQ(left, inPlace ? std::vector<std::string>{"song.mp3"}
                              : (std::vector<std::string>{"copy.mp3", "song.mp3"}))
          << change.name;
    }
  }
  // Measured earlier than the copy opens it: a file changed meanwhile is not copied either.
  const std::string from = source("late.mp3", {});
  const test::AudioRange range = test::audioRange(from);
  FileStatus measured;
  ASSERT_TRUE(statUtf8(from.c_str(), &measured));
  appendTo(from);
  MetadataFileCopy copy;
  copy.sourceFileName = from.c_str();
  copy.audioStart = range.start;
  copy.audioEnd = range.end;
  copy.metadata = &map_;
  copy.measured = measured.identity;
  CopyOutcome outcome;
  EXPECT_FALSE(WriteFileWithMetadata(path("late_copy.mp3").c_str(), copy, &outcome));
  EXPECT_EQ(outcome.error, kCopySourceChanged);
  EXPECT_FALSE(fs::exists(path("late_copy.mp3")));
}

// In place, the file keeps its owner, group, mode and extended attributes; a hard link that
// is split is said. Run as root, the only user that can make a file of another owner.
TEST_F(MetadataFileCopyTest, InPlaceTheOwnerModeAndAttributesStay) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of another owner need root";
  const std::string from = source("song.mp3", id3Tag(4, id3Frame(4, "TIT2", latin1Text("Old"))));
  const uid_t nobody = 65534;
  const gid_t nogroup = 65534;
  ASSERT_EQ(::chown(from.c_str(), nobody, nogroup), 0);
  ASSERT_EQ(::chmod(from.c_str(), 02640), 0);
  const bool attributes = ::setxattr(from.c_str(), "user.comment", "kept", 4, 0) == 0;
  const bool trusted = ::setxattr(from.c_str(), "trusted.origin", "t", 1, 0) == 0;
  fs::create_hard_link(from, path("other_name.mp3"));
  fill({{"ID3:TIT2", "New"}});
  const test::AudioRange range = test::audioRange(from);
  MetadataFileCopy copy;
  copy.sourceFileName = from.c_str();
  copy.audioStart = range.start;
  copy.audioEnd = range.end;
  copy.metadata = &map_;
  CopyOutcome outcome;
  ASSERT_TRUE(WriteFileWithMetadata(from.c_str(), copy, &outcome));
  EXPECT_TRUE(outcome.replacedSource);
  EXPECT_EQ(outcome.otherNames, 1u);
  struct stat after {};
  ASSERT_EQ(::stat(from.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, nobody);
  EXPECT_EQ(after.st_gid, nogroup);
  EXPECT_EQ(after.st_mode & 07777, 02640u);
  EXPECT_TRUE(outcome.attributes.ownerKept && outcome.attributes.modeKept);
  char value[16] = {};
  if (attributes) {
    EXPECT_EQ(::getxattr(from.c_str(), "user.comment", value, sizeof value), 4);
    EXPECT_EQ(std::string(value, 4), "kept");
  }
  if (trusted) {
    EXPECT_EQ(::getxattr(from.c_str(), "trusted.origin", value, sizeof value), 1);
  }
  EXPECT_TRUE(outcome.attributes.attributesKept);
  // The other name keeps the old contents, as was said.
  MetadataMap tags;
  test::audioRange(path("other_name.mp3"), &tags);
  EXPECT_STREQ(tags.find("ID3:TIT2"), "Old");
}

TEST_F(MetadataFileCopyTest, ReplacingAFileKeepsItsPermissionsAndFollowsLinks) {
  const std::string from = source("song.mp3", {});
  fill({{"ID3:TIT2", "New"}});
  const std::string earlier = path("earlier.mp3");
  ASSERT_TRUE(test::writeFile(earlier, bytes("earlier")));
  ASSERT_EQ(::chmod(earlier.c_str(), 0600), 0);
  ASSERT_TRUE(test::copyWithTags(from, earlier, map_, false));
  EXPECT_EQ(fs::status(earlier).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(test::audioBytes(earlier), audio_);

  // Through a link, the file it leads to gets the copy; the link stays.
  fs::create_directories(path("real"));
  const std::string target = path("real/target.mp3");
  ASSERT_TRUE(test::writeFile(target, bytes("old")));
  fs::create_symlink(target, path("alias.mp3"));
  ASSERT_TRUE(test::copyWithTags(from, path("alias.mp3"), map_, false));
  EXPECT_TRUE(fs::is_symlink(path("alias.mp3")));
  EXPECT_EQ(test::audioBytes(target), audio_);
  EXPECT_EQ(test::folderNames(path("real")), std::vector<std::string>{"target.mp3"});
}

TEST_F(MetadataFileCopyTest, AShortSourceLeavesNothing) {
  const std::string from = source("song.mp3", {});
  fill({{"ID3:TIT2", "New"}});
  MetadataFileCopy copy;
  copy.sourceFileName = from.c_str();
  copy.audioStart = 0;
  copy.audioEnd = static_cast<int64_t>(audio_.size()) + 1;  // one byte more than the file holds
  copy.metadata = &map_;
  const std::string to = path("copy.mp3");
  ASSERT_TRUE(test::writeFile(to, bytes("earlier")));
  EXPECT_FALSE(WriteFileWithMetadata(to.c_str(), copy));
  EXPECT_EQ(test::readBytes(to), bytes("earlier"));
  copy.sourceFileName = "/no/such/file.mp3";
  EXPECT_FALSE(WriteFileWithMetadata(path("other.mp3").c_str(), copy));
  EXPECT_FALSE(WriteFileWithMetadata(path("no/such/folder/x.mp3").c_str(), copy));
  EXPECT_EQ(test::folderNames(dir_.path()), (std::vector<std::string>{"copy.mp3", "song.mp3"}));
}

// A disk that fills up during the copy. Two ways: a file-size limit on this process (writes past
// it fail with EFBIG, as they would with ENOSPC, and SIGXFSZ is ignored), which works for every
// user; and, for root where mounting works, a real small tmpfs that runs out of space.
class FullDiskTest : public MetadataFileCopyTest {
 protected:
  void expectFailsCleanly(const std::string& folder, const std::string& from) {
    const Bytes sourceBefore = test::readBytes(from);
    const std::string earlier = folder + "/copy.mp3";
    ASSERT_TRUE(test::writeFile(earlier, bytes("an earlier file of that name")));
    const std::vector<std::string> names = test::folderNames(folder);
    for (bool keep : {false, true}) {
      EXPECT_FALSE(test::copyWithTags(from, earlier, map_, keep)) << "keep " << keep;
      EXPECT_EQ(test::readBytes(earlier), bytes("an earlier file of that name"));
      EXPECT_EQ(test::folderNames(folder), names);
      EXPECT_FALSE(test::copyWithTags(from, folder + "/new.mp3", map_, keep));
      EXPECT_EQ(test::folderNames(folder), names);
    }
    EXPECT_EQ(test::readBytes(from), sourceBefore);
  }
};

TEST_F(FullDiskTest, FileSizeLimit) {
  const std::string from = source("song.mp3", id3Tag(4, id3Frame(4, "TIT2", latin1Text("Old"))));
  fill({{"ID3:TIT2", "New"}, {"APE:Title", "New"}});
  fs::create_directories(path("out"));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 16384;  // far less than the copy needs
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  expectFailsCleanly(path("out"), from);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, previous);
  // With room again the same copy succeeds.
  EXPECT_TRUE(test::copyWithTags(from, path("out/copy.mp3"), map_, true));
  EXPECT_EQ(test::audioBytes(path("out/copy.mp3")), audio_);
}

TEST_F(FullDiskTest, SmallFileSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string from = source("song.mp3", id3Tag(4, id3Frame(4, "TIT2", latin1Text("Old"))));
  fill({{"ID3:TIT2", "New"}, {"APE:Title", "New"}});
  const std::string mountPoint = path("small");
  fs::create_directories(mountPoint);
  // Room for the earlier file, not for a copy.
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  expectFailsCleanly(mountPoint, from);
  EXPECT_EQ(::umount(mountPoint.c_str()), 0);
}

}  // namespace
}  // namespace morbex
