// Copies of a file with new tags: their bytes in both modes, the refusals that protect the
// source, and failures (a full disk, a short source) that leave no half-written file behind.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "base/heap_buffer.h"
#include "copy_fixtures.h"
#include "metadata/ape_tag.h"
#include "metadata/id3v2_tag_builder.h"
#include "metadata/metadata_map.h"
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

TEST_F(MetadataFileCopyTest, TheSourceItselfIsRefused) {
  const std::string from = source("song.mp3", id3Tag(4, id3Frame(4, "TIT2", latin1Text("Old"))));
  const Bytes before = test::readBytes(from);
  fs::create_directories(path("sub"));
  fs::create_hard_link(from, path("hard.mp3"));
  fs::create_symlink(from, path("link.mp3"));
  fs::create_symlink("link.mp3", path("link2.mp3"));
  fill({{"ID3:TIT2", "New"}});
  const std::vector<std::string> names = test::folderNames(dir_.path());
  for (const std::string& destination :
       {from, path("sub/../song.mp3"), dir_.path() + "//./song.mp3", path("hard.mp3"),
        path("link.mp3"), path("link2.mp3")}) {
    for (bool keep : {false, true}) {
      EXPECT_FALSE(test::copyWithTags(from, destination, map_, keep)) << destination;
      EXPECT_EQ(test::readBytes(from), before) << destination;
      EXPECT_EQ(test::folderNames(dir_.path()), names) << destination;
    }
  }
  EXPECT_TRUE(fs::is_symlink(path("link.mp3")));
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
