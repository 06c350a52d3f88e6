#include "source/source_peaks.h"

#include <morbex/interface_names.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "hostapi/host_api.h"
#include "platform/file_status.h"
#include "platform/recursive_lock.h"
#include "platform/tick.h"
#include "source/file_name_table.h"
#include "source/mp3_file_info.h"
#include "source/mp3_shared_file.h"
#include "source/mp3_source.h"
#include "source/open_file_reduce.h"
#include "source/shared_file_table.h"

namespace morbex {

namespace {

bool wantsFineThreshold(const PeakTransfer& transfer) {
  return transfer.extraOutput != nullptr && transfer.extraType == kPeakExtraFineFromForty;
}

// The host's reader of the peak file of name, null when there is none (or no usable format).
std::shared_ptr<PeakReader> openPeakReader(const std::string& name, int rate, int channels) {
  PeakGetCreateFn create = hostApi().peakGetCreate;
  if (create == nullptr || rate <= 0 || channels <= 0) return nullptr;
  return std::shared_ptr<PeakReader>(create(name.c_str(), rate, channels));
}

// Puts reader into the info unless a reader or a build got there first. A reader not taken is
// destroyed by the caller's copy, after the lock is let go.
void installPeakReader(Mp3SharedFile& file, const std::shared_ptr<PeakReader>& reader) {
  if (reader == nullptr) return;
  LockGuard guard(file.lock);
  Mp3FileInfo& info = *file.info;
  if (info.peakBuilder == nullptr && info.peakReader == nullptr) info.peakReader = reader;
}

// The high-resolution peak source of the file, made for name when there is none; null when it
// cannot be made (the file does not open in table 2, or memory runs out). The copy returned
// keeps it alive for the caller however the reducer or an emptied file treats the info.
std::shared_ptr<AudioSource> useHiresPeakSource(Mp3SharedFile& file, const std::string& name) {
  Mp3FileInfo& info = *file.info;
  {
    std::unique_lock<RecursiveLock> guard(file.lock);
    info.hiresCreated.wait(guard, [&info] { return !info.hiresCreating; });
    info.hiresLastUse = tickCount();
    if (info.hiresPeakSource != nullptr) return info.hiresPeakSource;
    info.hiresCreating = true;
  }
  std::shared_ptr<AudioSource> made;
  try {
    // A new source starts with correctLatency on, whatever the asking source's setting.
    auto source = std::make_unique<Mp3Source>();
    source->setFileName(name.c_str(), SharedFileTable::kHiresPeaks);
    // One that cannot read is not kept: the next request tries again.
    if (source->isOnline()) made = std::move(source);
  } catch (const std::bad_alloc&) {}
  {
    LockGuard guard(file.lock);
    info.hiresPeakSource = made;
    info.hiresLastUse = tickCount();
    info.hiresCreating = false;
  }
  info.hiresCreated.notify_all();
  return made;
}

// Decodes the request through the high-resolution peak source (lending reader to the host at
// the transfer's hiresReader); true when the host wrote peaks.
bool decodeHiresPeaks(Mp3SharedFile& file, const std::string* name, PeakReader* reader,
                      PeakTransfer& transfer) {
  if (name == nullptr) return false;
  std::shared_ptr<AudioSource> hires = useHiresPeakSource(file, *name);
  HiresPeaksFromSourceFn decode = hostApi().hiresPeaksFromSource;
  if (hires == nullptr || decode == nullptr) return false;
  transfer.hiresReader = reader;
  decode(hires.get(), &transfer);
  transfer.hiresReader = nullptr;
  {
    // A long request must not count as idle from its start.
    LockGuard guard(file.lock);
    file.info->hiresLastUse = tickCount();
  }
  return transfer.peaksWritten > 0;
}

}  // namespace

std::shared_ptr<AudioSource> takeIdleHiresPeakSource(Mp3FileInfo& info, uint32_t now, bool force) {
  if (info.hiresPeakSource == nullptr) return nullptr;
  // Copies are only taken under the shared file's lock, which the caller holds: a count of 1
  // means that no request is using it and none can start to.
  const bool inUse = info.hiresPeakSource.use_count() > 1;
  const bool idle = tickDifference(now, info.hiresLastUse) > kHiresPeakIdleMs;
  if (!force && (inUse || !idle)) return nullptr;
  return std::move(info.hiresPeakSource);
}

void Mp3Source::readPeaks(PeakTransfer* transfer) {
  if (transfer == nullptr) return;
  transfer->peaksWritten = 0;
  Mp3SharedFile* file = sharedFile_;
  if (file == nullptr || file->info == nullptr) return;
  Mp3FileInfo& info = *file->info;
  std::shared_ptr<PeakReader> reader;
  std::shared_ptr<PeakBuilder> builder;
  int channels;
  {
    LockGuard guard(file->lock);
    reader = info.peakReader;
    builder = info.peakBuilder;
    channels = info.channels;
  }
  const std::string* name = nameEntry_ != nullptr ? &nameEntry_->name : nullptr;
  const bool fine = wantsFineThreshold(*transfer);

  if (builder != nullptr) {
    // The build serves what it has done so far; it lends no reader.
    const double threshold = fine ? kHiresFromPeaksPerSecondFine : kHiresFromPeaksPerSecond;
    if (!(transfer->peakRate < threshold) && decodeHiresPeaks(*file, name, nullptr, *transfer))
      return;
    builder->fill(transfer);
    return;
  }

  if (channels == 0 || transfer->peakCount == 0) return;
  double threshold = kHiresFromPeaksPerSecond;
  if (reader != nullptr) threshold = fine ? kHiresFromPeaksPerSecondFine : reader->maxResolution();
  if (!(transfer->peakRate < threshold) && decodeHiresPeaks(*file, name, reader.get(), *transfer))
    return;
  if (reader != nullptr) reader->fill(transfer);
}

int Mp3Source::beginPeakBuild() {
  Mp3SharedFile* file = sharedFile_;
  if (file == nullptr || file->info == nullptr) return 0;
  Mp3FileInfo& info = *file->info;
  int rate;
  int channels;
  {
    LockGuard guard(file->lock);
    if (info.peakBuilder != nullptr) return 1;
    if (info.peakReader != nullptr) return 0;
    rate = info.sampleRate;
    channels = info.channels;
  }
  if (nameEntry_ == nullptr) return 0;
  // The name is the entry's, which only this source's own rebinding could release.
  const char* name = nameEntry_->name.c_str();

  // The peaks may exist already.
  if (std::shared_ptr<PeakReader> reader = openPeakReader(nameEntry_->name, rate, channels)) {
    installPeakReader(*file, reader);
    LockGuard guard(file->lock);
    return info.peakBuilder != nullptr ? 1 : 0;
  }

  PeakBuildCreateExFn create = hostApi().peakBuildCreateEx;
  if (!isOnline() || create == nullptr) return 0;
  // The build reads through a source of its own in table 1, so that it never takes a playing
  // source's decoders; the host's builder takes it over.
  Mp3Source* buildSource = new (std::nothrow) Mp3Source();
  if (buildSource == nullptr) return 0;
  buildSource->setFileName(name, SharedFileTable::kPeakBuild);
  std::shared_ptr<PeakBuilder> builder;
  try {
    builder.reset(create(buildSource, name, rate, channels, 1));
  } catch (const std::bad_alloc&) {
    // Only the control block failed; the builder is the host's and goes with it.
    return 0;
  }
  if (builder == nullptr) return 0;
  LockGuard guard(file->lock);
  // Two sources of one file starting at once: the one that comes second keeps nothing of its
  // own and reports the build that runs (its builder goes after the lock).
  if (info.peakBuilder == nullptr && info.peakReader == nullptr) info.peakBuilder = builder;
  return info.peakBuilder != nullptr ? 1 : 0;
}

int Mp3Source::runPeakBuild() {
  Mp3SharedFile* file = sharedFile_;
  if (file == nullptr || file->info == nullptr) return 0;
  std::shared_ptr<PeakBuilder> builder;
  {
    LockGuard guard(file->lock);
    builder = file->info->peakBuilder;
  }
  return builder != nullptr ? builder->buildStep() : 0;
}

void Mp3Source::endPeakBuild() {
  Mp3SharedFile* file = sharedFile_;
  if (file == nullptr || file->info == nullptr) return;
  Mp3FileInfo& info = *file->info;
  std::shared_ptr<PeakBuilder> ended;
  int rate;
  int channels;
  bool needReader;
  {
    LockGuard guard(file->lock);
    ended = std::move(info.peakBuilder);
    info.peakBuilder = nullptr;
    needReader = info.peakReader == nullptr;
    rate = info.sampleRate;
    channels = info.channels;
  }
  // With no lock held: the builder destroys its source, which takes table 1's and the file
  // names' locks. A fill still running elsewhere holds its own copy.
  ended.reset();
  if (!needReader || nameEntry_ == nullptr) return;
  installPeakReader(*file, openPeakReader(nameEntry_->name, rate, channels));
}

void Mp3Source::discardPeaks(bool deleteFiles) {
  Mp3SharedFile* file = sharedFile_;
  if (file != nullptr && file->info != nullptr) {
    std::shared_ptr<PeakReader> reader;
    std::shared_ptr<PeakBuilder> builder;
    {
      LockGuard guard(file->lock);
      reader = std::move(file->info->peakReader);
      builder = std::move(file->info->peakBuilder);
    }
    // Both go here, after the lock.
  }
  GetPeakFileNameFn peakFileName = hostApi().getPeakFileName;
  if (!deleteFiles || peakFileName == nullptr || nameEntry_ == nullptr) return;
  // The host names the peak files one at a time: once one is gone it names the next, and it
  // repeats a name when there is no other.
  char previous[kPeakFileNameBytes] = {};
  char text[kPeakFileNameBytes];
  for (int i = 0; i < kMaxPeakFileNames; ++i) {
    text[0] = '\0';
    peakFileName(nameEntry_->name.c_str(), text, kPeakFileNameBytes);
    text[kPeakFileNameBytes - 1] = '\0';
    if (std::strcmp(text, previous) == 0) break;
    deleteFileUtf8(text);  // failures are ignored: the file may not exist
    std::memcpy(previous, text, sizeof previous);
  }
}

}  // namespace morbex
