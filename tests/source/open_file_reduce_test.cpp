#include "source/open_file_reduce.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "mp3_fixtures.h"
#include "source/mp3_decode_context.h"
#include "source/mp3_file_info.h"
#include "source/mp3_shared_file.h"
#include "source/mp3_source.h"
#include "source/module_state.h"
#include "source/shared_file_table.h"
#include "source_test_util.h"

namespace morbex {
namespace {

using test::openSource;
using test::readBlock;

size_t idleCount(Mp3SharedFile* file) {
  LockGuard guard(file->lock);
  size_t n = 0;
  for (Mp3DecodeContext* c = file->idleContexts; c != nullptr; c = c->next) ++n;
  return n;
}

size_t playbackTableSize() {
  SharedFileTable* table = moduleState().sharedFiles(SharedFileTable::kPlayback);
  LockGuard guard(table->lock());
  return table->sizeLocked();
}

TEST(OpenFileReduceTest, IncrementalCallsWalkThirtyEntriesAndStopAtAClosedContext) {
  ASSERT_EQ(playbackTableSize(), 0u) << "another test left sources behind";
  // Names of files that do not exist: each source leaves a shared file in table 0.
  std::vector<std::unique_ptr<Mp3Source>> sources;
  for (int i = 0; i < 100; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "reduce_missing_%03d.mp3", i);
    sources.push_back(openSource(name));
  }
  ASSERT_EQ(playbackTableSize(), 100u);
  openFileReduce(0);  // cursor back to 0
  auto plant = [&](int entry) {
    // A released context without an owner, as 0x90007 leaves it.
    sources[entry]->sharedFile()->pushIdle(new Mp3DecodeContext());
  };
  EXPECT_EQ(openFileReduce(kReduceIncremental), 0);  // 0-29
  EXPECT_EQ(openFileReduce(kReduceIncremental), 0);  // 30-59
  EXPECT_EQ(openFileReduce(kReduceIncremental), 0);  // 60-89
  plant(19);
  plant(20);
  EXPECT_EQ(openFileReduce(kReduceIncremental), 1);  // 90-99 and 0-19: stops at 19
  EXPECT_EQ(idleCount(sources[19]->sharedFile()), 0u);
  EXPECT_EQ(idleCount(sources[20]->sharedFile()), 1u);
  EXPECT_EQ(openFileReduce(kReduceIncremental), 1);  // from 19 again: closes 20
  EXPECT_EQ(idleCount(sources[20]->sharedFile()), 0u);
  plant(49);
  plant(50);
  EXPECT_EQ(openFileReduce(kReduceIncremental), 1);  // 20-49
  EXPECT_EQ(idleCount(sources[50]->sharedFile()), 1u);
  // A full pass closes the rest, every context of every entry.
  plant(50);
  plant(99);
  EXPECT_EQ(openFileReduce(0), 3);
  EXPECT_EQ(idleCount(sources[50]->sharedFile()), 0u);
  EXPECT_EQ(idleCount(sources[99]->sharedFile()), 0u);
}

class ReduceWithFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = test::encodeSignal("reduce.mp3", "lame", "-b 96", 44100, 44100, 2, 9);
    if (file.path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
  }
  test::EncodedFile file;
};

TEST_F(ReduceWithFileTest, OnlyReleasedContextsCloseUnlessForced) {
  auto a = openSource(file.path);
  auto b = openSource(file.path);
  ASSERT_TRUE(a->isOnline());
  Mp3SharedFile* shared = a->sharedFile();
  readBlock(*a, 0.1, 1000, 2, 44100);
  readBlock(*b, 0.2, 1000, 2, 44100);
  ASSERT_EQ(idleCount(shared), 2u);
  // Both contexts belong to a source: nothing to close.
  EXPECT_EQ(openFileReduce(0), 0);
  EXPECT_EQ(openFileReduce(kReduceIncremental), 0);
  EXPECT_EQ(idleCount(shared), 2u);

  // a lets its context go: only that one closes.
  EXPECT_EQ(a->extendedCall(0x90007, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(openFileReduce(0), 1);
  ASSERT_EQ(idleCount(shared), 1u);
  EXPECT_EQ(shared->idleContexts->owner, b.get());

  // Forced, the held one goes too, and reading simply opens a new one.
  EXPECT_EQ(openFileReduce(kReduceForce), 1);
  EXPECT_EQ(idleCount(shared), 0u);
  EXPECT_EQ(readBlock(*b, 0.3, 1000, 2, 44100).framesWritten, 1000);
  EXPECT_EQ(idleCount(shared), 1u);
}

TEST_F(ReduceWithFileTest, HighResolutionPeakSourcesCloseAfterAMinuteIdle) {
  auto source = openSource(file.path);
  ASSERT_TRUE(source->isOnline());
  Mp3FileInfo* info = source->info();
  auto install = [&](uint32_t lastUse) {
    auto* peaks = new Mp3Source();
    peaks->setFileName(file.path.c_str(), SharedFileTable::kHiresPeaks);
    LockGuard guard(source->sharedFile()->lock);
    info->hiresPeakSource.reset(peaks);
    info->hiresLastUse = lastUse;
  };
  const uint32_t used = 0xFFFFF000u;  // the idle time is taken across the wrap of the tick
  install(used);
  // The probing context belongs to the source: only the peak source can close.
  EXPECT_EQ(openFileReduceAt(0, used + kHiresPeakIdleMs), 0);
  EXPECT_NE(info->hiresPeakSource, nullptr);
  EXPECT_EQ(openFileReduceAt(0, used + kHiresPeakIdleMs + 1), 1);
  EXPECT_EQ(info->hiresPeakSource, nullptr);

  install(used);
  EXPECT_EQ(openFileReduceAt(kReduceForce, used + 5), 2);  // with the held context
  EXPECT_EQ(info->hiresPeakSource, nullptr);
}

}  // namespace
}  // namespace morbex
