// A source's peaks against a host whose peak objects record what they are asked: who serves
// each request (the peak file, the running build or the host decoding through the
// high-resolution peak source), when a build starts and what it is given, what a discard
// deletes, and how the high-resolution peak source is made, shared and closed.
#include "source/source_peaks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hostapi/host_api.h"
#include "mp3_fixtures.h"
#include "platform/tick.h"
#include "scoped_host_override.h"
#include "source/module_state.h"
#include "source/mp3_decode_context.h"
#include "source/mp3_file_info.h"
#include "source/mp3_shared_file.h"
#include "source/mp3_source.h"
#include "source/open_file_reduce.h"
#include "source/shared_file_table.h"
#include "source_test_util.h"

namespace morbex {
namespace {

namespace fs = std::filesystem;
using test::openSource;
using test::readBlock;

// Differs from kBuilderMarker, from the default hiresWrites of 5 and from the -1 that request()
// puts in, so peaksWritten alone tells which server answered.
constexpr int kReaderMarker = 11;   // peaks a reader writes
constexpr int kBuilderMarker = 22;  // peaks a builder writes

// Stands for an existing peak file. fill() writes no peak data, just the marker and a count, so a
// transfer needs no output buffer in these tests.
class RecordingReader final : public PeakReader {
 public:
  explicit RecordingReader(double resolution) : resolution_(resolution) {}
  double maxResolution() override { return resolution_; }
  void fill(PeakTransfer* transfer) override {
    ++fills;
    transfer->peaksWritten = kReaderMarker;
  }
  std::atomic<int> fills{0};

 private:
  double resolution_;
};

// Owns the source it is given and deletes it with itself. Both constructor arguments may be null:
// deleting a null source does nothing, and a null flag is skipped. A flag that is passed must
// outlive the builder, which holds for the one in the process-wide host record.
class RecordingBuilder final : public PeakBuilder {
 public:
  RecordingBuilder(AudioSource* source, bool* destroyed) : source_(source), destroyed_(destroyed) {}
  ~RecordingBuilder() override {
    delete source_;
    if (destroyed_ != nullptr) *destroyed_ = true;
  }
  void addSamples(double**, int, int, int, int) override {}
  // Returns 1 while steps remain and 0 after. With stepsLeft at 2, successive calls give 1, 1, 0,
  // whichever source of the file makes them.
  int buildStep() override { return stepsLeft > 0 ? (--stepsLeft, 1) : 0; }
  int lastPeaks(int, double*) override { return 0; }
  void fill(PeakTransfer* transfer) override {
    ++fills;
    transfer->peaksWritten = kBuilderMarker;
  }
  int stepsLeft = 2;
  std::atomic<int> fills{0};

 private:
  AudioSource* source_;
  bool* destroyed_;
};

// The host functions this file drives, with what they were given. Plain function pointers
// carry no context, so the record is one for the process.
struct FakePeakHost {
  // "HiresPeaksFromSource"
  std::mutex lock;
  // Guarded by lock, since the concurrent test enters hires() from six threads. The pointers are
  // not owned and may dangle once a source is closed.
  std::vector<AudioSource*> hiresSources;
  std::vector<PeakReader*> lentReaders;
  // Setting this to 0 plays a host that decodes nothing, which sends the request on to the reader
  // or the builder.
  int hiresWrites = 5;
  // Runs on the requesting thread in the middle of a readPeaks() call, so a test can change state
  // while a request is in progress.
  std::function<void(AudioSource*)> duringHires;
  // "PeakGet_Create": the names whose peak file exists, and what was asked
  std::set<std::string> peakFiles;
  double readerResolution = 400.0;
  std::vector<std::string> readerRequests;
  // "PeakBuild_CreateEx"
  struct BuildRequest {
    // Not owned here. A running builder owns the source, and after a refused build the pointer is
    // already dangling.
    AudioSource* source;
    std::string file;
    int rate, channels, flags;
  };
  std::vector<BuildRequest> builds;
  bool refuseBuild = false;
  // Set by the builder's destructor and cleared by reset(), so it stays true when a later build
  // starts in the same test.
  bool builderDestroyed = false;
  // "GetPeakFileName": the answers, the last one repeated
  std::vector<std::string> peakFileNames;
  std::vector<std::string> askedFor;
  int nameCalls = 0;

  static FakePeakHost& get() {
    static FakePeakHost host;
    return host;
  }
  // Repeats the defaults of the member initialisers. A new field has to be added here too, or its
  // value leaks from one case or test into the next.
  void reset() {
    std::lock_guard<std::mutex> guard(lock);
    hiresSources.clear();
    lentReaders.clear();
    hiresWrites = 5;
    duringHires = nullptr;
    peakFiles.clear();
    readerResolution = 400.0;
    readerRequests.clear();
    builds.clear();
    refuseBuild = false;
    builderDestroyed = false;
    peakFileNames.clear();
    askedFor.clear();
    nameCalls = 0;
  }

  // Copies the callback under the lock but runs it after the lock is released. The mutex is not
  // recursive, so a callback that led to another hires() call would otherwise deadlock. The count
  // is written last, after whatever the callback did.
  static void hires(AudioSource* source, PeakTransfer* transfer) {
    FakePeakHost& host = get();
    std::function<void(AudioSource*)> during;
    {
      std::lock_guard<std::mutex> guard(host.lock);
      host.hiresSources.push_back(source);
      host.lentReaders.push_back(transfer->hiresReader);
      during = host.duringHires;
    }
    if (during) during(source);
    transfer->peaksWritten = host.hiresWrites;
  }
  // Logs the name whether or not its peak file exists, so tests can also count the requests that
  // fail. The caller owns the reader it gets.
  static PeakReader* openReader(const char* file, int, int) {
    FakePeakHost& host = get();
    host.readerRequests.emplace_back(file);
    return host.peakFiles.count(file) != 0 ? new RecordingReader(host.readerResolution) : nullptr;
  }
  static PeakBuilder* build(AudioSource* source, const char* file, int rate, int channels,
                            int flags) {
    FakePeakHost& host = get();
    host.builds.push_back({source, file, rate, channels, flags});
    if (host.refuseBuild) {
      delete source;  // the host takes the source over, also when it makes no builder
      return nullptr;
    }
    return new RecordingBuilder(source, &host.builderDestroyed);
  }
  // Answers by call number and then repeats the last answer. With the answers a and c, calls 0, 1
  // and 2 give a, c and c, which is how a test produces the repeat that ends a discard.
  static void peakFileName(const char* file, char* text, int size) {
    FakePeakHost& host = get();
    host.askedFor.emplace_back(file);
    EXPECT_EQ(size, kPeakFileNameBytes);
    const int call = host.nameCalls++;
    std::string answer;
    // With no answers set, size() - 1 would wrap around, so the reply stays an empty string.
    if (!host.peakFileNames.empty()) {
      answer = host.peakFileNames[std::min<size_t>(static_cast<size_t>(call),
                                                   host.peakFileNames.size() - 1)];
    }
    std::snprintf(text, static_cast<size_t>(size), "%s", answer.c_str());
  }
};

class SourcePeaksTest : public ::testing::Test {
 protected:
  // Encoded once for the process and shared by the tests. The furthest read here is 4096 frames
  // from 1.0 s, about 1.1 s into the signal, so a shorter fixture would break the frame counts.
  static const test::EncodedFile& file() {
    static test::EncodedFile f =
        test::encodeSignal("peaks.mp3", "lame", "-b 128", 44100 * 2, 44100, 2, 5);
    return f;
  }
  void SetUp() override {
    // The skip returns before any override is set and GoogleTest then leaves out the test body,
    // but TearDown() still runs.
    if (file().path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
    FakePeakHost::get().reset();
    host_.set(&HostApi::hiresPeaksFromSource, &FakePeakHost::hires)
        .set(&HostApi::peakGetCreate, &FakePeakHost::openReader)
        .set(&HostApi::peakBuildCreateEx, &FakePeakHost::build)
        .set(&HostApi::getPeakFileName, &FakePeakHost::peakFileName);
  }
  // Drops duringHires as well, whose lambdas hold references to locals of the finished test.
  void TearDown() override { FakePeakHost::get().reset(); }
  static FakePeakHost& host() { return FakePeakHost::get(); }

  test::ScopedHostOverride host_;
};

// Starts with values that a correct answer replaces: -1 shows up if readPeaks() leaves the count
// alone, and the bogus reader shows up if it is passed on to the host instead of a real reader or
// null.
PeakTransfer request(double rate, int count = 100) {
  PeakTransfer t{};
  t.peakRate = rate;
  t.peakCount = count;
  t.peaksWritten = -1;
  t.hiresReader = reinterpret_cast<PeakReader*>(0x1);  // whatever the host left there
  return t;
}

// The table pins the rate at which the host takes over. Without a reader it is 200 peaks per
// second; with one it is the reader's own maximum, here 400. Extra type 0x67 lowers it to 40 when
// a reader or a build is there, but leaves it at 200 when there is neither. Each limit belongs to
// the host's side: 200.0, 400.0 and 40.0 are decoded, 199.9 and 39.0 are not.
TEST_F(SourcePeaksTest, EachRequestGoesToTheRightServer) {
  // The order matters, because the values index the written[] array below.
  enum Server { kNobody, kReader, kBuilder, kHires, kHiresThenReader, kHiresThenBuilder };
  struct Case {
    const char* what;
    bool reader;   // a peak file (400 peaks per second at most)
    bool builder;  // a build running
    double rate;
    int count;
    int extraType;     // 0: no extra output
    bool hostDecodes;  // the host supplies "HiresPeaksFromSource"
    int hiresWrites;
    Server served;
  };
  // An empty request differs by server: beside a peak file nobody is called and the count is 0,
  // while a running build still gets its fill() call.
  const Case cases[] = {
      {"no peaks yet, below 200", false, false, 199.9, 100, 0, true, 5, kNobody},
      {"no peaks yet, from 200", false, false, 200.0, 100, 0, true, 5, kHires},
      {"no peaks, 0x67 leaves 200", false, false, 100.0, 100, 0x67, true, 5, kNobody},
      {"peak file, 100 of 400", true, false, 100.0, 100, 0, true, 5, kReader},
      {"peak file, 1000 of 400", true, false, 1000.0, 100, 0, true, 5, kHires},
      {"peak file, exactly 400", true, false, 400.0, 100, 0, true, 5, kHires},
      {"host decodes nothing", true, false, 1000.0, 100, 0, true, 0, kHiresThenReader},
      {"host cannot decode", true, false, 1000.0, 100, 0, false, 5, kReader},
      {"0x67 starts at 40", true, false, 40.0, 100, 0x67, true, 5, kHires},
      {"0x67, below 40", true, false, 39.0, 100, 0x67, true, 5, kReader},
      {"another extra type", true, false, 100.0, 100, 0x66, true, 5, kReader},
      {"empty request", true, false, 1000.0, 0, 0, true, 5, kNobody},
      {"build, below 200", false, true, 199.0, 100, 0, true, 5, kBuilder},
      {"build, from 200", false, true, 200.0, 100, 0, true, 5, kHires},
      {"build, 0x67 from 40", false, true, 50.0, 100, 0x67, true, 5, kHires},
      {"build, host decodes nothing", false, true, 1000.0, 100, 0, true, 0, kHiresThenBuilder},
      {"build, host cannot decode", false, true, 1000.0, 100, 0, false, 5, kBuilder},
      {"build, empty request", false, true, 100.0, 0, 0, true, 5, kBuilder},
      {"build beside a reader", true, true, 100.0, 100, 0, true, 5, kBuilder},
  };
  // Gives extraOutput a non-null address for the cases with an extra type. The fakes do not write
  // to it.
  int extra = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host().reset();
    host().hiresWrites = c.hiresWrites;
    host_.set(&HostApi::hiresPeaksFromSource, c.hostDecodes ? &FakePeakHost::hires : nullptr);
    auto source = openSource(file().path);
    ASSERT_TRUE(source->isOnline());
    Mp3FileInfo* info = source->info();
    // Both objects are made in every case, even when they are not installed, so that a fill count
    // of 0 can be checked for the one that must stay out.
    auto reader = std::make_shared<RecordingReader>(400.0);
    auto builder = std::make_shared<RecordingBuilder>(nullptr, nullptr);
    {
      LockGuard guard(source->sharedFile()->lock);
      info->peakReader = c.reader ? reader : nullptr;
      info->peakBuilder = c.builder ? builder : nullptr;
    }
    PeakTransfer t = request(c.rate, c.count);
    t.extraType = c.extraType;
    t.extraOutput = c.extraType != 0 ? &extra : nullptr;
    source->readPeaks(&t);

    // The two fallback outcomes count as well: the host is asked first, and the reader or builder
    // fills after it has written 0.
    const bool hires =
        c.served == kHires || c.served == kHiresThenReader || c.served == kHiresThenBuilder;
    EXPECT_EQ(host().hiresSources.size(), hires ? 1u : 0u);
    EXPECT_EQ(reader->fills, c.served == kReader || c.served == kHiresThenReader ? 1 : 0);
    EXPECT_EQ(builder->fills, c.served == kBuilder || c.served == kHiresThenBuilder ? 1 : 0);
    // Indexed by Server. The 5 for kHires is the hiresWrites of those cases; for kHiresThenReader
    // (4) and kHiresThenBuilder (5) the host's 0 must have been replaced by the marker.
    const int written[] = {0, kReaderMarker, kBuilderMarker, 5, kReaderMarker, kBuilderMarker};
    EXPECT_EQ(t.peaksWritten, written[c.served]);
    if (hires) {
      // The peak file is lent to the host only when no build runs, and only during the call.
      ASSERT_EQ(host().lentReaders.size(), 1u);
      EXPECT_EQ(host().lentReaders[0], c.builder || !c.reader ? nullptr : reader.get());
      EXPECT_EQ(t.hiresReader, nullptr);
      auto* peaks = dynamic_cast<Mp3Source*>(host().hiresSources[0]);
      ASSERT_NE(peaks, nullptr);
      EXPECT_EQ(peaks, info->hiresPeakSource.get());
      EXPECT_EQ(peaks->tableIndex(), SharedFileTable::kHiresPeaks);
      EXPECT_TRUE(peaks->isOnline());
      EXPECT_NE(peaks->sharedFile(), source->sharedFile());
    }
    {
      // The info is shared by the sources of a file and the next case opens the same path, so the
      // peak objects are taken out to keep them from reaching it.
      LockGuard guard(source->sharedFile()->lock);
      info->peakReader = nullptr;
      info->peakBuilder = nullptr;
      info->hiresPeakSource = nullptr;
    }
  }
}

TEST_F(SourcePeaksTest, NothingIsServedWithoutAFile) {
  Mp3Source closed;
  PeakTransfer t = request(1000.0);
  closed.readPeaks(&t);
  EXPECT_EQ(t.peaksWritten, 0);
  EXPECT_TRUE(host().hiresSources.empty());
  // A null transfer has to be accepted without a crash.
  closed.readPeaks(nullptr);

  // Bound to a file that does not open: the info exists but has no channels.
  auto missing = openSource((test::fixtureDir() / "no_such_peaks.mp3").string());
  ASSERT_NE(missing->info(), nullptr);
  // A fresh request puts the count back to -1; the 0 left by the closed source would let the next
  // check pass without any work being done.
  t = request(1000.0);
  missing->readPeaks(&t);
  EXPECT_EQ(t.peaksWritten, 0);
  EXPECT_TRUE(host().hiresSources.empty());
  EXPECT_EQ(missing->beginPeakBuild(), 0);
  EXPECT_TRUE(host().builds.empty());
  EXPECT_EQ(closed.beginPeakBuild(), 0);
  EXPECT_EQ(closed.runPeakBuild(), 0);
  closed.endPeakBuild();
  closed.discardPeaks(true);
  // Asking to delete files without a file must not even reach the host's name function.
  EXPECT_EQ(host().nameCalls, 0);
}

// Turning correction off on the first requester shows that the shared source does not inherit the
// setting of whichever source happens to create it.
TEST_F(SourcePeaksTest, TheHighResolutionSourceIsMadeOnceWithLatencyCorrectionOn) {
  auto a = openSource(file().path);
  auto b = openSource(file().path);
  a->setCorrectLatency(false);
  PeakTransfer t = request(2000.0);
  // Taken before both requests, so the last-use stamp has to lie within 1000 ms after it.
  const uint32_t before = tickCount();
  a->readPeaks(&t);
  b->readPeaks(&t);
  ASSERT_EQ(host().hiresSources.size(), 2u);
  EXPECT_EQ(host().hiresSources[0], host().hiresSources[1]);
  auto* peaks = dynamic_cast<Mp3Source*>(host().hiresSources[0]);
  ASSERT_NE(peaks, nullptr);
  EXPECT_TRUE(peaks->correctLatency());
  EXPECT_STREQ(peaks->fileName(), file().path.c_str());
  EXPECT_LE(tickDifference(a->info()->hiresLastUse, before), 1000u);
  // Its reads come from its own table: the playing sources' contexts stay where they are.
  Mp3SharedFile* shared = a->sharedFile();
  // A real read proves that the shared source can decode by itself, and the next two checks prove
  // that it did so without moving the playing source to another shared file.
  EXPECT_EQ(readBlock(*peaks, 0.5, 1000, 2, 44100).framesWritten, 1000);
  EXPECT_EQ(a->sharedFile(), shared);
  EXPECT_NE(peaks->sharedFile(), shared);
}

// Six sources of one file make their first request together. Whichever comes first, each must hand
// the host the same high-resolution source. The extra source a makes no request and is used
// afterwards to look into the shared info.
TEST_F(SourcePeaksTest, ConcurrentFirstRequestsShareOneSource) {
  constexpr int kThreads = 6;
  auto a = openSource(file().path);
  std::vector<std::unique_ptr<Mp3Source>> sources;
  for (int i = 0; i < kThreads; ++i) sources.push_back(openSource(file().path));
  // Holds the threads until all six are ready, so that the first requests really overlap instead
  // of running one after the other.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      PeakTransfer t = request(5000.0);
      sources[static_cast<size_t>(i)]->readPeaks(&t);
      EXPECT_EQ(t.peaksWritten, 5);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(host().hiresSources.size(), static_cast<size_t>(kThreads));
  for (AudioSource* seen : host().hiresSources) EXPECT_EQ(seen, host().hiresSources[0]);
  // One source in table 2, bound once.
  EXPECT_EQ(a->info()->hiresPeakSource.get(), host().hiresSources[0]);
  auto* peaks = dynamic_cast<Mp3Source*>(host().hiresSources[0]);
  ASSERT_NE(peaks, nullptr);
  SharedFileTable* table = moduleState().sharedFiles(SharedFileTable::kHiresPeaks);
  LockGuard guard(table->lock());
  // The count is read under the table's lock. A second source bound in the race and left behind
  // would raise it to 2.
  EXPECT_EQ(peaks->sharedFile()->refCount, 1);
}

// Covers the three ways the reducer meets the source: in use, forced and idle. Times are passed to
// openFileReduceAt() as arguments, so a minute of idleness needs no waiting.
TEST_F(SourcePeaksTest, TheReducerClosesItIdleButNeverUnderARequest) {
  auto source = openSource(file().path);
  Mp3FileInfo* info = source->info();
  PeakTransfer t = request(1000.0);

  // A full pass during the request finds it in use however long ago its use began; forced,
  // it is taken out of the info but the request reads on through its own copy.
  int closedDuring = -1;
  int framesAfterForce = -1;
  host().duringHires = [&](AudioSource* peaks) {
    // Ten idle periods ahead, 600 s, is far past the limit, so only the request in progress can
    // keep the source open here.
    closedDuring = openFileReduceAt(0, tickCount() + 10 * kHiresPeakIdleMs);
    EXPECT_EQ(info->hiresPeakSource.get(), peaks);
    EXPECT_EQ(openFileReduceAt(kReduceForce, tickCount()), 2);  // with the probing context
    EXPECT_EQ(info->hiresPeakSource, nullptr);
    framesAfterForce = readBlock(*peaks, 1.0, 4096, 2, 44100).framesWritten;
  };
  source->readPeaks(&t);
  EXPECT_EQ(closedDuring, 0);
  EXPECT_EQ(framesAfterForce, 4096);
  // The finished request must not put the source back into the info after the forced pass removed
  // it.
  EXPECT_EQ(info->hiresPeakSource, nullptr);

  // Idle: kept up to 60 s after its last use, closed after.
  host().duringHires = nullptr;
  source->readPeaks(&t);
  ASSERT_NE(info->hiresPeakSource, nullptr);
  const uint32_t used = info->hiresLastUse;
  // The limit itself still counts as in time: at exactly 60000 ms the pass closes nothing, one
  // millisecond later it closes the source and reports 1.
  EXPECT_EQ(openFileReduceAt(0, used + kHiresPeakIdleMs), 0);
  EXPECT_NE(info->hiresPeakSource, nullptr);
  EXPECT_EQ(openFileReduceAt(0, used + kHiresPeakIdleMs + 1), 1);
  EXPECT_EQ(info->hiresPeakSource, nullptr);
  // The next request makes a new one.
  source->readPeaks(&t);
  EXPECT_NE(info->hiresPeakSource, nullptr);
  // One call for each of the three requests above; the reducer passes add none.
  EXPECT_EQ(host().hiresSources.size(), 3u);
}

// A result of 1 means that a build is running, whether new or already there. A result of 0 means
// there is nothing to step, because the peaks exist or because the host made no builder.
TEST_F(SourcePeaksTest, BeginPeakBuildCases) {
  const std::string path = file().path;
  struct Case {
    const char* what;
    bool peakFileExists;
    bool builderRunning;
    bool refuse;
    int result;
    size_t builds;
  };
  const Case cases[] = {
      {"the peaks exist", true, false, false, 0, 0},
      {"a build runs", false, true, false, 1, 0},
      {"no peaks: a build starts", false, false, false, 1, 1},
      {"the host makes no builder", false, false, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host().reset();
    host().refuseBuild = c.refuse;
    auto source = openSource(path);
    // Binding asked for the peak file already; none existed.
    EXPECT_EQ(host().readerRequests, std::vector<std::string>{path});
    ASSERT_EQ(source->info()->peakReader, nullptr);
    // The peak file appears after binding failed to find it, so beginPeakBuild() has to ask the
    // host again rather than rely on the missing reader.
    if (c.peakFileExists) host().peakFiles.insert(path);
    if (c.builderRunning)
      source->info()->peakBuilder = std::make_shared<RecordingBuilder>(nullptr, nullptr);
    EXPECT_EQ(source->beginPeakBuild(), c.result);
    ASSERT_EQ(host().builds.size(), c.builds);
    EXPECT_EQ(source->info()->peakReader != nullptr, c.peakFileExists);
    if (c.builds == 1) {
      const FakePeakHost::BuildRequest& build = host().builds[0];
      EXPECT_EQ(build.file, path);
      EXPECT_EQ(build.rate, 44100);
      EXPECT_EQ(build.channels, 2);
      EXPECT_EQ(build.flags, 1);
      // Not a playing source: a new one of table 1, reading with latency correction on.
      if (!c.refuse) {
        // Looked at only when the build was accepted: a refusing host has already deleted the
        // source, and even a dynamic_cast on it would be undefined.
        auto* reads = dynamic_cast<Mp3Source*>(build.source);
        ASSERT_NE(reads, nullptr);
        EXPECT_EQ(reads->tableIndex(), SharedFileTable::kPeakBuild);
        EXPECT_TRUE(reads->isOnline());
        EXPECT_TRUE(reads->correctLatency());
        EXPECT_NE(reads->sharedFile(), source->sharedFile());
      }
    }
    // A second begin while the build runs starts nothing new.
    if (c.result == 1) {
      EXPECT_EQ(source->beginPeakBuild(), 1);
      EXPECT_EQ(host().builds.size(), c.builds);
    }
    // Removes the reader or builder from the info before the next case opens the same file, and
    // with false it leaves files alone.
    source->discardPeaks(false);
  }
}

// Follows a build from start to end twice, first with a peak file as its outcome and then without
// one.
TEST_F(SourcePeaksTest, ABuildRunsItsStepsAndLeavesAReader) {
  const std::string path = file().path;
  auto source = openSource(path);
  auto other = openSource(path);
  source->setCorrectLatency(false);
  ASSERT_EQ(source->beginPeakBuild(), 1);
  auto* builder = dynamic_cast<RecordingBuilder*>(source->info()->peakBuilder.get());
  ASSERT_NE(builder, nullptr);
  // Another source of the file sees the same build.
  EXPECT_EQ(other->runPeakBuild(), 1);
  EXPECT_EQ(source->runPeakBuild(), 1);
  EXPECT_EQ(source->runPeakBuild(), 0);
  // The build's file now exists: the end makes the reader.
  host().peakFiles.insert(path);
  // Forgets the requests made by binding and by beginPeakBuild(), so that the check below sees the
  // one made by endPeakBuild().
  host().readerRequests.clear();
  source->endPeakBuild();
  EXPECT_TRUE(host().builderDestroyed);
  EXPECT_EQ(source->info()->peakBuilder, nullptr);
  EXPECT_NE(source->info()->peakReader, nullptr);
  EXPECT_EQ(host().readerRequests, std::vector<std::string>{path});
  EXPECT_EQ(source->runPeakBuild(), 0);
  // A build that left no file leaves no reader.
  source->discardPeaks(false);
  // Takes the name away again, as otherwise the next begin would find the peaks and return 0
  // instead of building.
  host().peakFiles.clear();
  ASSERT_EQ(source->beginPeakBuild(), 1);
  source->endPeakBuild();
  EXPECT_EQ(source->info()->peakReader, nullptr);
  EXPECT_EQ(source->info()->peakBuilder, nullptr);
}

// The info's reference to the builder goes away while a request is still going to need it. The
// request must hold a reference of its own from before the host call until its fallback fill is
// done.
TEST_F(SourcePeaksTest, ABuilderEndedDuringAFillLivesUntilTheFillReturns) {
  auto source = openSource(file().path);
  auto drawer = openSource(file().path);
  ASSERT_EQ(source->beginPeakBuild(), 1);
  // The host serves the request by decoding and, meanwhile, the build ends on another thread.
  host().hiresWrites = 0;
  host().duringHires = [&](AudioSource*) {
    // The join happens inside the host call, so endPeakBuild() has to finish while the request is
    // still open. If the request kept a lock that the end needs, this would hang.
    std::thread([&] { source->endPeakBuild(); }).join();
    EXPECT_FALSE(host().builderDestroyed);
  };
  PeakTransfer t = request(1000.0);
  drawer->readPeaks(&t);
  // The fallback fill went to the builder the request started with, which then went.
  EXPECT_EQ(t.peaksWritten, kBuilderMarker);
  // Once the request has returned, its reference was the last one, so the builder must be gone
  // without a further call.
  EXPECT_TRUE(host().builderDestroyed);
}

// The host is asked for a name again and again, and each new name's file is deleted until a name
// repeats, comes back empty or the eighth call is reached. The repeat costs a call of its own: one
// file takes 2 calls, two files take 3.
TEST_F(SourcePeaksTest, DiscardDeletesEachNewNameAndStopsAtARepeat) {
  const fs::path dir = test::fixtureDir() / "discard";
  fs::create_directories(dir);
  auto name = [&](const std::string& leaf) { return (dir / leaf).string(); };
  struct Case {
    const char* what;
    std::vector<std::string> answers;  // the last one repeats
    bool deleteFiles;
    int calls;
    std::vector<std::string> deleted;
  };
  std::vector<std::string> nine;
  // One name more than the limit: p0 to p7 are deleted and p8 must survive.
  for (int i = 0; i < 9; ++i) nine.push_back(name("p" + std::to_string(i) + ".morbpeaks"));
  const Case cases[] = {
      {"always the same name", {name("a.morbpeaks")}, true, 2, {name("a.morbpeaks")}},
      {"next to the file, then cached",
       {name("a.morbpeaks"), name("c.morbpeaks")},
       true,
       3,
       {name("a.morbpeaks"), name("c.morbpeaks")}},
      {"no peak file at all", {""}, true, 1, {}},
      {"a non-ASCII name",
       {name("\xC3\xBC\xC3\xA4 \xE2\x82\xAC.morbpeaks")},
       true,
       2,
       {name("\xC3\xBC\xC3\xA4 \xE2\x82\xAC.morbpeaks")}},
      {"never repeating: 8 at most", nine, true, 8,
       std::vector<std::string>(nine.begin(), nine.begin() + 8)},
      {"not asked to delete", {name("a.morbpeaks")}, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host().reset();
    host().peakFileNames = c.answers;
    for (const std::string& answer : c.answers) {
      // The temporary stream closes at the end of the statement, so the file exists and is not
      // held open when the discard tries to delete it.
      if (!answer.empty()) std::ofstream(answer) << "peaks";
    }
    auto source = openSource(file().path);
    // Both objects are put in place in every case, including the one that deletes no files, since
    // dropping them does not depend on deleteFiles.
    source->info()->peakReader = std::make_shared<RecordingReader>(400.0);
    source->info()->peakBuilder = std::make_shared<RecordingBuilder>(nullptr, nullptr);
    source->discardPeaks(c.deleteFiles);
    EXPECT_EQ(source->info()->peakReader, nullptr);
    EXPECT_EQ(source->info()->peakBuilder, nullptr);
    EXPECT_EQ(host().nameCalls, c.calls);
    for (const std::string& asked : host().askedFor) EXPECT_EQ(asked, file().path);
    for (const std::string& answer : c.answers) {
      if (answer.empty()) continue;
      // True for an answer that is not in c.deleted, which is a file that must still exist after
      // the discard.
      const bool gone = std::find(c.deleted.begin(), c.deleted.end(), answer) == c.deleted.end();
      EXPECT_EQ(fs::exists(answer), gone) << answer;
      // Clears up what the discard kept, because later cases use the same names. Removing a file
      // that is already gone is not an error.
      fs::remove(answer);
    }
  }
  // A host without "GetPeakFileName" loses the objects and nothing else.
  host().reset();
  host_.set(&HostApi::getPeakFileName, nullptr);
  auto source = openSource(file().path);
  source->info()->peakReader = std::make_shared<RecordingReader>(400.0);
  source->discardPeaks(true);
  EXPECT_EQ(source->info()->peakReader, nullptr);
}

// A host resampler that hands the samples through and records the mode it was configured with.
class ModeRecordingResampler final : public Resampler {
 public:
  // Static, because the resampler is made through create() and the test has no handle on the
  // instance. The start value -99 differs from both modes the test expects, 3 and -1.
  static inline int lastMode = -99;
  static Resampler* create() { return new ModeRecordingResampler(); }
  void setRates(double, double) override {}
  void reset() override {}
  double latency() override { return 0.0; }
  // Asks for as many input frames as output frames, ignoring the rates, so a read gets its full
  // frame count. The caller fills the buffer before out() copies from it, and the pointer is good
  // until the next prepare() resizes the buffer.
  int prepare(int framesOut, int channels, double** input) override {
    buffer_.assign(static_cast<size_t>(framesOut) * static_cast<size_t>(channels), 0.0);
    *input = buffer_.data();
    return framesOut;
  }
  int out(double* output, int framesIn, int framesOut, int channels) override {
    const int n = std::min(framesIn, framesOut);
    std::copy_n(buffer_.begin(), static_cast<ptrdiff_t>(n) * channels, output);
    return n;
  }
  void configure(int, int mode, int, int) override { lastMode = mode; }

 private:
  std::vector<double> buffer_;
};

// The order of steps counts: the first read creates the reservation that 0x90007 must end, and
// 0x9000a must set the mode before the reads at 48000 look for it.
TEST_F(SourcePeaksTest, ExtendedCallsAnsweredHere) {
  host_.set(&HostApi::resamplerCreate, &ModeRecordingResampler::create);
  auto source = openSource(file().path);
  auto other = openSource(file().path);
  Mp3Source closed;
  struct Case {
    const char* what;
    Mp3Source* source;
    int code;
    // An integer carried in the pointer argument; 0x9000a takes the mode from its value and
    // nothing is dereferenced.
    intptr_t a;
    int result;
  };
  const Case cases[] = {
      {"0x90007 without a file", &closed, 0x90007, 0, 1},
      {"0x9000a without a file", &closed, 0x9000a, 5, 1},
      {"another code without a file", &closed, 0x10012, 0, 0},
      {"0x9000a", source.get(), 0x9000a, 3, 1},
      {"0x90007", source.get(), 0x90007, 0, 1},
  };
  // A read leaves this source's reservation on its context.
  readBlock(*source, 0.0, 1000, 2, 44100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.source->extendedCall(c.code, reinterpret_cast<void*>(c.a), nullptr, nullptr),
              c.result);
  }
  // A source without a file keeps the mode too, so it can be set before anything is opened.
  EXPECT_EQ(closed.resampleMode(), 5);
  // 0x90007 ended the reservation: the context is free for anyone at once.
  {
    // The idle list is walked under the shared file's lock, which keeps it from changing
    // meanwhile.
    LockGuard guard(source->sharedFile()->lock);
    for (Mp3DecodeContext* context = source->sharedFile()->idleContexts; context != nullptr;
         context = context->next) {
      EXPECT_EQ(context->owner, nullptr);
      EXPECT_EQ(context->holdUntil, 0u);
    }
  }
  // 0x9000a reaches the resampler of the next read at another rate, and only this source's.
  EXPECT_EQ(readBlock(*source, 0.0, 1000, 2, 48000, true).framesWritten, 1000);
  EXPECT_EQ(ModeRecordingResampler::lastMode, 3);
  EXPECT_EQ(readBlock(*other, 0.0, 1000, 2, 48000, true).framesWritten, 1000);
  EXPECT_EQ(ModeRecordingResampler::lastMode, -1);
}

}  // namespace
}  // namespace morbex
