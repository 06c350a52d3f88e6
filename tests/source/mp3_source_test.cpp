#include "source/mp3_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "fileio/frame_index.h"
#include "fileio/frame_index_cache.h"
#include "frame_walk.h"
#include "metadata/metadata_map.h"
#include "metadata/start_time.h"
#include "mp3_fixtures.h"
#include "platform/tick.h"
#include "source/file_name_table.h"
#include "source/module_state.h"
#include "source/mp3_decode_context.h"
#include "source/mp3_file_info.h"
#include "source/mp3_shared_file.h"
#include "source/sample_reading.h"
#include "source/shared_file_table.h"
#include "source_test_util.h"
#include "tag_bytes.h"

namespace morbex {
namespace {

using test::encodeSignal;
using test::openSource;
using test::readAll;
using test::readBlock;

// The static local makes the encoder run on the first call and hands later callers the same file.
// An empty path means encoding failed, which callers test before using it. The signal is 88200
// frames at 44100 Hz, so two seconds.
const test::EncodedFile& stereoFile() {
  static test::EncodedFile file =
      encodeSignal("stereo.mp3", "lame", "-b 128 --resample 44.1", 44100 * 2, 44100, 2);
  return file;
}

// Half as many frames as the stereo fixture, 44100 against 88200, so a length alone tells which of
// the two files a source has read.
const test::EncodedFile& otherStereoFile() {
  static test::EncodedFile file =
      encodeSignal("other.mp3", "lame", "-b 128 --resample 44.1", 44100, 44100, 2, 7);
  return file;
}

// Gives a test a private file it may rename or overwrite without spoiling the fixture for others.
// Overwriting is allowed so that a copy left by an earlier run does not make the call throw.
std::string copyOf(const std::string& path, const std::string& name) {
  auto target = test::fixtureDir() / name;
  std::filesystem::copy_file(path, target, std::filesystem::copy_options::overwrite_existing);
  return target.string();
}

// Walks the list under the file's own lock, because other sources push and take contexts on the
// same list. Call it without holding that lock.
size_t idleCount(Mp3SharedFile* file) {
  LockGuard guard(file->lock);
  size_t n = 0;
  for (Mp3DecodeContext* c = file->idleContexts; c != nullptr; c = c->next) ++n;
  return n;
}

class Mp3SourceTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so bodies can use the fixture path
  // without checking it again.
  void SetUp() override {
    if (stereoFile().path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
  }
};

// Names are bytes here: names differing in letter case are two entries; one name spelt
// alike is one entry.
TEST(FileNameTableTest, NamesAreComparedByteForByte) {
  size_t before = moduleState().fileNames.size();
  FileNameEntry* a = moduleState().fileNames.acquire("/music/Song.mp3");
  FileNameEntry* b = moduleState().fileNames.acquire("/music/song.mp3");
  FileNameEntry* c = moduleState().fileNames.acquire("/music/Song.mp3");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a->name, "/music/Song.mp3");
  EXPECT_EQ(b->name, "/music/song.mp3");
  // The first and third acquire used one spelling and counted on the same entry; the second name
  // has an entry of its own.
  EXPECT_EQ(a->refCount, 2);
  // One release per acquire: a and c are the same pointer, so its count goes from 2 through 1 to
  // 0, and the table returns to its earlier size.
  moduleState().fileNames.release(a);
  moduleState().fileNames.release(b);
  moduleState().fileNames.release(c);
  EXPECT_EQ(moduleState().fileNames.size(), before);
}

TEST_F(Mp3SourceTest, SourcesOnOneNameShareEntryAndSharedFile) {
  std::string path = copyOf(stereoFile().path, "OneName.mp3");
  auto first = openSource(path);
  auto second = openSource(path);
  ASSERT_TRUE(first->isOnline());
  EXPECT_TRUE(second->isOnline());
  EXPECT_EQ(first->sharedFile(), second->sharedFile());
  EXPECT_EQ(first->sharedFile()->refCount, 2);
  // A spelling in other letters names no file on this file system.
  std::string upper = (test::fixtureDir() / "ONENAME.MP3").string();
  auto third = openSource(upper);
  EXPECT_FALSE(third->isOnline());
  // A failed open still binds a shared file and keeps the name it was given, so an offline source
  // can be asked for both.
  EXPECT_NE(third->sharedFile(), first->sharedFile());
  EXPECT_STREQ(third->fileName(), upper.c_str());
}

// The table index is part of the binding: the same path in two tables yields two shared files, so
// a peak build never competes with playback for a context.
TEST_F(Mp3SourceTest, PeakBuildSourceOpensItsOwnSharedFileAndReader) {
  auto playing = openSource(stereoFile().path, SharedFileTable::kPlayback);
  auto building = openSource(stereoFile().path, SharedFileTable::kPeakBuild);
  ASSERT_TRUE(playing->isOnline());
  ASSERT_TRUE(building->isOnline());
  EXPECT_NE(playing->sharedFile(), building->sharedFile());
  // Opening leaves one context on the idle list of each shared file, ready for the first read.
  EXPECT_EQ(idleCount(playing->sharedFile()), 1u);
  EXPECT_EQ(idleCount(building->sharedFile()), 1u);
  // One frame index for both, found by name.
  EXPECT_EQ(playing->info()->frameIndex, building->info()->frameIndex);
}

TEST_F(Mp3SourceTest, ReservationKeepsAContextForItsSourceUntilItRunsOut) {
  auto a = openSource(stereoFile().path);
  auto b = openSource(stereoFile().path);
  ASSERT_TRUE(a->isOnline());
  // The read takes the idle context and puts it back marked with its owner and a hold time, which
  // is what the next checks look at.
  readBlock(*a, 0.5, 1024, 2, 44100);
  Mp3SharedFile* file = a->sharedFile();
  ASSERT_EQ(idleCount(file), 1u);
  Mp3DecodeContext* held = file->idleContexts;
  EXPECT_EQ(held->owner, a.get());
  EXPECT_NE(held->holdUntil, 0u);

  // Within the hold: a gets its own back, b opens a new one.
  Mp3DecodeContext* own = a->acquireDecodeContext();
  EXPECT_EQ(own, held);
  a->releaseDecodeContext(own, Mp3Source::kReadHoldMs);
  Mp3DecodeContext* fresh = b->acquireDecodeContext();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, held);
  b->releaseDecodeContext(fresh, Mp3Source::kReadHoldMs);
  EXPECT_EQ(idleCount(file), 2u);

  // Once a's reservation has run out, a third source takes a's context (the last eligible).
  auto c = openSource(stereoFile().path);
  {
    LockGuard guard(file->lock);
    for (Mp3DecodeContext* ctx = file->idleContexts; ctx != nullptr; ctx = ctx->next) {
      // Moving the hold one tick into the past ends the reservation without making the test sleep.
      // The list is walked under the lock because contexts are linked and changed there.
      if (ctx->owner == a.get()) ctx->holdUntil = tickCount() - 1;
    }
  }
  // b's context is still within its hold, so a's lapsed one is what c can take without opening
  // another.
  Mp3DecodeContext* taken = c->acquireDecodeContext();
  EXPECT_EQ(taken, held);
  c->releaseDecodeContext(taken, 0);

  // A source's reads still match after its context went through another source.
  auto reference = openSource(stereoFile().path);
  // The reference is bound to the same shared file, so either read may get a context that another
  // source left at a different position. Equal samples show that the position is set anew for the
  // reader.
  auto expected = readBlock(*reference, 0.25, 512, 2, 44100);
  auto got = readBlock(*c, 0.25, 512, 2, 44100);
  EXPECT_EQ(expected.samples, got.samples);
}

// Turning the correction on or off moves the timeline by the delay: a read right after, at the
// time the last one ended, is the new timeline's, not the old one's continued.
TEST_F(Mp3SourceTest, ChangingLatencyCorrectionRepositionsTheNextRead) {
  for (bool startCorrected : {true, false}) {
    auto source = openSource(stereoFile().path);
    ASSERT_TRUE(source->isOnline());
    source->setCorrectLatency(startCorrected);
    readBlock(*source, 0.0, 4096, 2, 44100);
    source->setCorrectLatency(!startCorrected);
    // 4096 frames from time 0 end at 4096 / 44100 s, so this start is exactly where a continued
    // read would go on. That is the case in which a stale position would pass unnoticed.
    const test::Block after = readBlock(*source, 4096.0 / 44100, 1024, 2, 44100);

    // A source with no earlier read has nothing to continue, so its block is the right answer for
    // the new setting.
    auto fresh = openSource(stereoFile().path);
    fresh->setCorrectLatency(!startCorrected);
    const test::Block expected = readBlock(*fresh, 4096.0 / 44100, 1024, 2, 44100);
    // Must hold before the loop, which indexes the first block by the size of the second.
    ASSERT_EQ(after.framesWritten, expected.framesWritten) << startCorrected;
    for (size_t i = 0; i < expected.samples.size(); ++i) {
      ASSERT_NEAR(after.samples[i], expected.samples[i], 1e-9) << startCorrected << " at " << i;
    }
  }
}

TEST_F(Mp3SourceTest, OfflineClosesEveryReaderAndOnlineReprobesKeepingTheInfo) {
  std::string path = copyOf(stereoFile().path, "offline.mp3");
  auto source = openSource(path);
  ASSERT_TRUE(source->isOnline());
  readBlock(*source, 0.0, 256, 2, 44100);
  // These raw pointers are used after the source lets go of them. That works because the table
  // keeps the shared file, with its info and index, at a reference count of 0.
  Mp3SharedFile* file = source->sharedFile();
  Mp3FileInfo* info = file->info;
  FrameIndex* index = info->frameIndex;
  double length = source->lengthSeconds();

  source->setOnline(false);
  EXPECT_FALSE(source->isOnline());
  EXPECT_TRUE(source->offline());
  EXPECT_EQ(source->sharedFile(), nullptr);
  EXPECT_EQ(idleCount(file), 0u);
  EXPECT_FALSE(file->probed);
  EXPECT_EQ(file->refCount, 0);
  EXPECT_EQ(info->frameIndex, index);
  // An offline read returns with 0 frames written; it does not bring the file back online.
  EXPECT_EQ(readBlock(*source, 0.0, 256, 2, 44100).framesWritten, 0);

  source->setOnline(true);
  ASSERT_TRUE(source->isOnline());
  EXPECT_FALSE(source->offline());
  // Going online passes no name: the source uses the one it kept and finds the same entry in the
  // table, not a new one.
  EXPECT_EQ(source->sharedFile(), file);
  EXPECT_EQ(file->info, info);
  EXPECT_EQ(info->frameIndex, index);
  EXPECT_TRUE(file->probed);
  EXPECT_DOUBLE_EQ(source->lengthSeconds(), length);
  EXPECT_EQ(readBlock(*source, 0.0, 256, 2, 44100).framesWritten, 256);
}

// A source that goes offline and is then destroyed leaves its emptied shared file in the
// table; the table frees it with the module, its frame index with it.
TEST(SharedFileTableTest, FilesLeftByOfflineSourcesAreFreedWithTheTable) {
  const char* keptName = "left by an offline source.mp3";
  const int cached = moduleState().frameIndexes.size();
  Mp3SharedFile* bound = nullptr;
  {
    SharedFileTable table;
    // Declared after the table, so the guard is destroyed first and the lock is released before
    // the table that owns it goes away.
    LockGuard guard(table.lock());
    Mp3SharedFile* kept = table.acquireLocked(keptName);
    bound = table.acquireLocked("still bound.mp3");
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(bound, nullptr);
    kept->info->frameIndex = moduleState().frameIndexes.acquire(keptName, nullptr);
    kept->refCount = 0;  // as releasing in keep mode leaves it
    EXPECT_EQ(moduleState().frameIndexes.size(), cached + 1);
  }
  // Destroying the table freed the unreferenced file, and with it the frame index that had raised
  // the module-wide count by one.
  EXPECT_EQ(moduleState().frameIndexes.size(), cached);
  // One still bound belongs to its source.
  EXPECT_EQ(bound->refCount, 1);
  // The table left this file alone because its count is 1. The test plays the part of the source
  // here and has to delete it.
  delete bound;
}

// Renaming follows the file to its new name: the idle context keeps reading, and a context
// opened later opens the new name, which holds the same file. A name that holds another file
// gives no context through the old description; the next rebinding reads that file afresh.
TEST_F(Mp3SourceTest, RenameChangesTheNameAtOnceAndOnlyNewContextsOpenIt) {
  if (otherStereoFile().path.empty()) GTEST_SKIP();
  std::string oldPath = copyOf(stereoFile().path, "rename_old.mp3");
  std::string movedPath = (test::fixtureDir() / "rename_moved.mp3").string();
  std::string otherPath = copyOf(otherStereoFile().path, "rename_other.mp3");
  auto source = openSource(oldPath);
  auto oldReference = openSource(stereoFile().path);
  auto otherReference = openSource(otherStereoFile().path);
  ASSERT_TRUE(source->isOnline());

  std::filesystem::rename(oldPath, movedPath);
  EXPECT_EQ(source->renameFile(movedPath.c_str()), 1);
  EXPECT_STREQ(source->fileName(), movedPath.c_str());
  // The idle context still reads the file.
  auto kept = readBlock(*source, 0.2, 300, 2, 44100);
  EXPECT_EQ(kept.samples, readBlock(*oldReference, 0.2, 300, 2, 44100).samples);

  // With that context in hand, another one must be opened: it opens the new name.
  Mp3DecodeContext* busy = source->acquireDecodeContext();
  Mp3DecodeContext* opened = source->acquireDecodeContext();
  ASSERT_NE(opened, nullptr);
  ASSERT_NE(opened, busy);
  std::vector<double> buffer(300 * 2);
  SampleTransfer transfer{};
  transfer.startTime = 0.2;
  transfer.sampleRate = 44100;
  transfer.channels = 2;
  transfer.frames = 300;
  transfer.samples = buffer.data();
  readIntoContext(*source, *opened, transfer);
  ASSERT_EQ(transfer.framesWritten, 300);
  EXPECT_EQ(buffer, readBlock(*oldReference, 0.2, 300, 2, 44100).samples);

  EXPECT_EQ(source->renameFile(otherPath.c_str()), 1);
  EXPECT_EQ(source->acquireDecodeContext(), nullptr);
  source->releaseDecodeContext(opened, 0);
  source->releaseDecodeContext(busy, 0);
  // Rebinding by name, as state loading does.
  source->setFileName(otherPath.c_str(), SharedFileTable::kPlayback);
  ASSERT_TRUE(source->isOnline());
  EXPECT_EQ(source->lengthSeconds(), otherReference->lengthSeconds());
  EXPECT_EQ(readBlock(*source, 0.2, 300, 2, 44100).samples,
            readBlock(*otherReference, 0.2, 300, 2, 44100).samples);
}

TEST_F(Mp3SourceTest, CloneBindsInThePlaybackTableWithTheSameLatencySetting) {
  for (int table : {0, 1, 2}) {
    auto source = openSource(stereoFile().path, table);
    // Sources opened here start with the correction on, as the length test shows, so false in the
    // clone must have been copied.
    source->setCorrectLatency(false);
    std::unique_ptr<AudioSource> copy(source->clone());
    auto* clone = static_cast<Mp3Source*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->isOnline()) << table;
    EXPECT_EQ(clone->tableIndex(), 0) << table;
    EXPECT_FALSE(clone->correctLatency()) << table;
    EXPECT_STREQ(clone->fileName(), source->fileName());
  }
  // A source that was never bound can be cloned too; the result is an offline source with an empty
  // name, not null.
  Mp3Source closed;
  std::unique_ptr<AudioSource> closedCopy(closed.clone());
  EXPECT_FALSE(closedCopy->isOnline());
  EXPECT_STREQ(closedCopy->fileName(), "");
}

TEST_F(Mp3SourceTest, LengthDropsDelayAndPaddingOnlyWithCorrection) {
  auto source = openSource(stereoFile().path);
  ASSERT_TRUE(source->isOnline());
  Mp3FileInfo* info = source->info();
  ASSERT_TRUE(info->hasUsableIndex());
  const int delay = info->frameIndex->encoderDelay;
  const int padding = info->frameIndex->encoderPadding;
  // The delay counts more than the encoder's own: 1152 samples for the Info frame and 530 for the
  // decoder are added to the tag's field, so it must exceed 1682.
  EXPECT_GT(delay, 1152 + 530);
  double corrected = source->lengthSeconds();
  source->setCorrectLatency(false);
  double raw = source->lengthSeconds();
  EXPECT_DOUBLE_EQ(raw, static_cast<double>(info->lengthSamples) / 44100);
  // Lengths are in seconds, so the difference is scaled back to frames, with a small tolerance for
  // the rounding of the division.
  EXPECT_NEAR((raw - corrected) * 44100, delay + padding, 1e-6);
  // LAME's tag makes the corrected length the signal's.
  EXPECT_NEAR(corrected * 44100, stereoFile().signalFrames, 1e-6);
  EXPECT_EQ(source->bitsPerSample(), 16);
  EXPECT_STREQ(source->typeName(), "MP3");
  EXPECT_EQ(source->reservedLength(), -1.0);
  EXPECT_EQ(source->reservedQuery(), nullptr);
}

// A file cut short keeps the tag of the whole stream: its padding went with the end, so only the
// delay comes off; and a delay that outnumbers what is left gives a length of 0, never below.
TEST_F(Mp3SourceTest, AFileCutShortUnderItsTagKeepsItsEndAndHasNoNegativeLength) {
  // The Info frame and one frame of audio.
  std::vector<uint8_t> bytes = test::readBytes(stereoFile().path);
  const std::vector<test::FrameSpan> frames = test::walkFrames(bytes);
  ASSERT_GE(frames.size(), 2u);
  bytes.resize(frames[1].end());
  const std::string path = (test::fixtureDir() / "cut_under_tag.mp3").string();
  test::writeBytes(path, bytes);
  auto source = openSource(path);
  ASSERT_TRUE(source->isOnline());
  const Mp3FileInfo* info = source->info();
  ASSERT_GT(info->frameIndex->encoderPadding, 0);
  EXPECT_TRUE(info->streamCut);
  EXPECT_EQ(info->encoderPadding(), 0);
  EXPECT_EQ(std::llround(source->lengthSeconds() * 44100), 2 * 1152 - info->encoderDelay());
  source->setCorrectLatency(false);
  EXPECT_DOUBLE_EQ(source->lengthSeconds(), 2 * 1152 / 44100.0);

  // The LAME extension follows the Info tag's four fields; its delay field set to 3000.
  const size_t infoTag = 4 + 32;
  ASSERT_EQ(std::memcmp(bytes.data() + infoTag, "Info", 4), 0);
  ASSERT_EQ(bytes[infoTag + 7], 0x0F);
  const size_t delayField = infoTag + 8 + 4 + 4 + 100 + 4 + 21;
  bytes[delayField] = static_cast<uint8_t>(3000 >> 4);
  bytes[delayField + 1] =
      static_cast<uint8_t>(((3000 & 0x0F) << 4) | (bytes[delayField + 1] & 0x0F));
  const std::string longDelay = (test::fixtureDir() / "cut_under_long_delay.mp3").string();
  test::writeBytes(longDelay, bytes);
  auto delayed = openSource(longDelay);
  ASSERT_TRUE(delayed->isOnline());
  EXPECT_EQ(delayed->info()->encoderDelay(), 1152 + 3000 + 530);
  EXPECT_EQ(delayed->lengthSeconds(), 0.0);
}

TEST(Mp3SourceClosedTest, AnswersWithoutAFile) {
  Mp3Source source;
  EXPECT_FALSE(source.isOnline());
  EXPECT_STREQ(source.fileName(), "");
  EXPECT_EQ(source.channelCount(), 1);
  EXPECT_EQ(source.sampleRate(), 0.0);
  EXPECT_EQ(source.lengthSeconds(), 0.0);
  EXPECT_EQ(source.bitsPerSample(), 0);
  EXPECT_EQ(source.startTime(), -1.0);
  // Answers 1 even though an unbound source has no context to let go.
  EXPECT_EQ(source.extendedCall(0x90007, nullptr, nullptr, nullptr), 1);
  // The mode travels inside the pointer argument and is stored without a file, as the next check
  // reads back.
  EXPECT_EQ(source.extendedCall(0x9000a, extendedArg(3), nullptr, nullptr), 1);
  EXPECT_EQ(source.resampleMode(), 3);
  EXPECT_EQ(readBlock(source, 0.0, 100, 2, 44100).framesWritten, 0);
}

// One encoder run with the header values that its output must show.
struct StreamKind {
  const char* name;
  const char* tool;
  const char* args;
  int rate;
  int channels;
  int samplesPerFrame;
};

TEST(Mp3SourceProbeTest, LengthSamplesIsFramesTimesSamplesPerFrame) {
  // The rows cover frame sizes of 1152 and 576 samples. With -t lame writes no Info frame, so the
  // counted frames are audio.
  const StreamKind kinds[] = {
      {"len_mpeg1.mp3", "lame", "-t -b 128", 44100, 2, 1152},
      {"len_mpeg2.mp3", "lame", "-t -b 64", 22050, 2, 576},
      {"len_mpeg25.mp3", "lame", "-t -b 32 -m m", 11025, 1, 576},
      {"len_layer2.mp2", "twolame", "-b 192", 48000, 2, 1152},
  };
  for (const StreamKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // The rate is passed both as frame count and as sample rate, which makes each signal one
    // second long.
    auto file = encodeSignal(kind.name, kind.tool, kind.args, kind.rate, kind.rate, kind.channels);
    if (file.path.empty()) {
      // Counts as a failure, not a skip, and goes on to the remaining kinds.
      ADD_FAILURE() << "encoder failed";
      continue;
    }
    auto source = openSource(file.path);
    ASSERT_TRUE(source->isOnline());
    Mp3FileInfo* info = source->info();
    ASSERT_TRUE(info->hasUsableIndex());
    EXPECT_EQ(info->sampleRate, kind.rate);
    EXPECT_EQ(info->channels, kind.channels);
    EXPECT_EQ(info->firstHeader.samplesPerFrame(), kind.samplesPerFrame);
    EXPECT_EQ(info->lengthSamples, int64_t(info->frameIndex->frameCount) * kind.samplesPerFrame);
    // The frames of one second of signal, rounded up, plus the encoder's flush.
    EXPECT_GE(info->lengthSamples, kind.rate);
    // At 22050 Hz the signal needs 39 frames of 576, or 22464 samples. The limit of 22050 + 2304 =
    // 24354 allows up to 42 frames.
    EXPECT_LE(info->lengthSamples, kind.rate + 4 * kind.samplesPerFrame);
    EXPECT_EQ(info->audioStart, 0u);
    EXPECT_EQ(info->audioEnd, std::filesystem::file_size(file.path));
  }
}

TEST_F(Mp3SourceTest, AudioLiesBetweenALeadingId3v2AndATrailingId3v1Tag) {
  auto plain = test::readBytes(stereoFile().path);
  auto tagged = test::id3TagOfSize(3, 4096);
  tagged.insert(tagged.end(), plain.begin(), plain.end());
  auto trailer = test::id3v1Block("Trailing title", "", "", "", {}, 255);
  tagged.insert(tagged.end(), trailer.begin(), trailer.end());
  std::string path = (test::fixtureDir() / "tagged.mp3").string();
  test::writeBytes(path, tagged);

  auto source = openSource(path);
  auto reference = openSource(stereoFile().path);
  ASSERT_TRUE(source->isOnline());
  Mp3FileInfo* info = source->info();
  EXPECT_EQ(info->audioStart, 4096u);
  EXPECT_EQ(info->audioEnd, tagged.size() - 128);
  EXPECT_NE(info->metadata.count(), 0);
  EXPECT_DOUBLE_EQ(source->lengthSeconds(), reference->lengthSeconds());
  // The very end included: the tag bytes never reach the decoder.
  EXPECT_EQ(readAll(*source), readAll(*reference));
}

// The file is rewritten under a source that has probed it: the description is not probed again
// under the source's readers, and a second context is not given another file's bytes to read
// through it. Its audio is not the same, so the source goes offline and the host knows.
TEST_F(Mp3SourceTest, ASecondContextOfAFileRewrittenUnderItIsRefused) {
  std::string path = copyOf(stereoFile().path, "reuse.mp3");
  auto source = openSource(path);
  ASSERT_TRUE(source->isOnline());
  Mp3FileInfo* info = source->info();
  const int64_t length = info->lengthSamples;
  const uint32_t audioEnd = info->audioEnd;
  // Replace the file by garbage: probing it now would fail, opening it does not.
  test::writeBytes(path, std::vector<uint8_t>(50000, 0x55));
  Mp3DecodeContext* first = source->acquireDecodeContext();  // the one probing left idle
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(source->acquireDecodeContext(), nullptr);
  EXPECT_EQ(info->lengthSamples, length);
  EXPECT_EQ(info->audioEnd, audioEnd);
  EXPECT_FALSE(source->isOnline());
  source->releaseDecodeContext(first, 0);
}

TEST(Mp3SourceProbeTest, GarbageFailsWithTheSyncErrorAndTheNextOpenProbesAgain) {
  std::string path = (test::fixtureDir() / "garbage.mp3").string();
  std::vector<uint8_t> garbage(100000);
  uint32_t state = 99;
  for (auto& b : garbage) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 23) & 0x7F;  // no sync byte anywhere
  }
  test::writeBytes(path, garbage);
  auto source = openSource(path);
  EXPECT_FALSE(source->isOnline());
  Mp3FileInfo* info = source->info();
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->lastError, nullptr);
  EXPECT_STREQ(info->lastError, kErrorSynchronizing);
  EXPECT_EQ(info->sampleRate, 0);
  EXPECT_EQ(source->lengthSeconds(), 0.0);

  std::string missing = (test::fixtureDir() / "missing.mp3").string();
  auto absent = openSource(missing);
  EXPECT_FALSE(absent->isOnline());
  ASSERT_NE(absent->info(), nullptr);
  EXPECT_STREQ(absent->info()->lastError, kErrorOpeningFile);

  // Without the first-open flag, the failed state alone makes the next open probe.
  if (stereoFile().path.empty()) return;
  std::filesystem::copy_file(stereoFile().path, path,
                             std::filesystem::copy_options::overwrite_existing);
  Mp3DecodeContext* context = info->openFile(path.c_str(), 0, false);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(info->lastError, nullptr);
  EXPECT_EQ(info->sampleRate, 44100);
  delete context;
}

TEST_F(Mp3SourceTest, StartTimeComesFromTheTimeReference) {
  auto plain = test::readBytes(stereoFile().path);
  auto tagged = test::id3TagOfSize(3, 1024, test::txxxFrame(3, "TIME_REFERENCE", "441000"));
  tagged.insert(tagged.end(), plain.begin(), plain.end());
  std::string path = (test::fixtureDir() / "timeref.mp3").string();
  test::writeBytes(path, tagged);
  auto source = openSource(path);
  ASSERT_TRUE(source->isOnline());
  EXPECT_DOUBLE_EQ(source->startTime(), 10.0);
  EXPECT_EQ(openSource(stereoFile().path)->startTime(), -1.0);

  MetadataMap map;
  map.insert("ID3:TXXX:TIME_REFERENCE", "44100x");
  EXPECT_EQ(startTimeFromMetadata(&map, 44100), 0.0);
  MetadataMap xmp;
  xmp.insert("XMP:dm/relativeTimestamp", "2500");
  EXPECT_EQ(startTimeFromMetadata(&xmp, 44100), 2.5);
}

}  // namespace
}  // namespace morbex
