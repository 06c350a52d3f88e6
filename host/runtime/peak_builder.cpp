/*
 * Collects peaks from audio, either pulled from a source step by step or pushed in by a render,
 * and writes them to a peak file at the end. Both paths add to the same data_ under lock_, and
 * finishLocked closes the build, after which further samples and steps have no effect. buildStep
 * also holds stepLock_ for its whole length, which lets it release lock_ while it reads the
 * source. With a source, the caller repeats buildStep until it returns 0.
 */
#include "runtime/peak_builder.h"

#include "runtime/file_names.h"
#include "runtime/source_block.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace morbex::host {
namespace {

// A source rate that is not finite, below 1 or from 1e7 up becomes 0, which makes the first
// buildStep end the build with nothing to write. Others are rounded: 44099.6 becomes 44100.
int sourceRate(AudioSource* source, int fallback) {
  if (source == nullptr) return fallback;
  const double rate = source->sampleRate();
  return std::isfinite(rate) && rate >= 1.0 && rate < 1e7 ? static_cast<int>(std::lround(rate)) : 0;
}

int sourceChannels(AudioSource* source, int fallback) {
  return source == nullptr ? fallback : source->channelCount();
}

}  // namespace

HostPeakBuilder::HostPeakBuilder(AudioSource* source, std::string file, int sampleRate,
                                 int channels)
    : source_(source),
      file_(std::move(file)),
      data_(sourceRate(source, sampleRate), sourceChannels(source, channels)) {
  // Sized from data_, which clamps the channel count to its own limits, and not from the requested
  // count.
  meter_.assign(static_cast<size_t>(data_.channels()), 0.0);
  if (source_ != nullptr) {
    const double length = source_->lengthSeconds() * data_.sampleRate();
    totalFrames_ =
        std::isfinite(length) && length > 0 ? static_cast<int64_t>(std::llround(length)) : 0;
    data_.reserve(totalFrames_);
  }
}

HostPeakBuilder::~HostPeakBuilder() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (source_ == nullptr && !finished_ && data_.frames() > 0) finishLocked();
  }
  delete source_;
}

bool HostPeakBuilder::finished() const {
  std::lock_guard<std::mutex> guard(lock_);
  return finished_;
}

bool HostPeakBuilder::fileWritten() const {
  std::lock_guard<std::mutex> guard(lock_);
  return written_;
}

int64_t HostPeakBuilder::framesBuilt() const {
  std::lock_guard<std::mutex> guard(lock_);
  return data_.frames();
}

void HostPeakBuilder::finishLocked() {
  finished_ = true;
  // Closes the blocks still being filled. This must come before writing, because the reader
  // accepts only levels whose counts cover all frames.
  data_.finish();
  // A build that produced nothing leaves no file that would pass for the file's peaks.
  if (!file_.empty() && data_.frames() > 0)
    written_ = data_.writeFile(sideFilePath(file_, true, kPeakFileExtension));
}

void HostPeakBuilder::addSamples(double** channels, int frames, int channelCount, int offset,
                                 int spacing) {
  std::lock_guard<std::mutex> guard(lock_);
  if (finished_ || channels == nullptr || frames <= 0 || channelCount <= 0) return;
  const int step = std::max(spacing, 1);
  const int width = data_.channels();
  // An interleaved stereo buffer can come as two pointers one sample apart with spacing 2: sample
  // 3 of channel 1 is then channels[1][offset + 6].
  auto at = [&](int c, int i) -> double {
    const int from = channelCount == 1 ? 0 : c;
    if (from >= channelCount || channels[from] == nullptr) return 0.0;
    return channels[from][static_cast<ptrdiff_t>(offset) + static_cast<ptrdiff_t>(i) * step];
  };
  data_.add(frames, at);
  for (int c = 0; c < width; ++c) {
    double& level = meter_[static_cast<size_t>(c)];
    // A NaN sample leaves the level unchanged, because std::max keeps its first argument when the
    // comparison is false.
    for (int i = 0; i < frames; ++i) level = std::max(level, std::fabs(at(c, i)));
  }
}

int HostPeakBuilder::buildStep() {
  std::lock_guard<std::mutex> step(stepLock_);
  int64_t done;
  int width;
  int rate;
  {
    // Takes a snapshot; stepLock_ keeps another step from moving on from the same position while
    // lock_ is free.
    std::lock_guard<std::mutex> guard(lock_);
    if (source_ == nullptr || finished_) return 0;
    done = data_.frames();
    width = data_.channels();
    rate = data_.sampleRate();
  }
  const int64_t remaining = totalFrames_ - done;
  // The block holds width samples per frame, so a source whose channel count differs ends the
  // build instead of being read.
  bool ok = remaining > 0 && rate > 0 && width == source_->channelCount();
  // With 20000 frames left this step asks for 16384 and, if it gets them all, the next asks for
  // 3616.
  const int frames = ok ? static_cast<int>(std::min<int64_t>(remaining, kStepFrames)) : 0;
  if (ok) {
    try {
      // Only the frames the source writes are read back: no clearing needed.
      const size_t size = static_cast<size_t>(frames) * static_cast<size_t>(width);
      if (block_.size() < size) block_.resize(size);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  int got = 0;
  if (ok) {
    // Read with no lock held, so that fill serves the peaks so far meanwhile.
    got = readSourceBlock(*source_, static_cast<double>(done) / rate, rate, width, frames,
                          block_.data(), done == 0);
  }
  std::lock_guard<std::mutex> guard(lock_);
  data_.add(got, [&](int c, int i) {
    return block_[static_cast<size_t>(i) * static_cast<size_t>(width) + static_cast<size_t>(c)];
  });
  // A read that gives no frames also ends the build, so a source shorter than its stated length
  // cannot keep the caller stepping forever.
  if (!ok || got == 0 || data_.frames() >= totalFrames_) {
    finishLocked();
    return 0;
  }
  return 1;
}

int HostPeakBuilder::lastPeaks(int count, double* buffer) {
  if (buffer == nullptr || count <= 0) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  const int n = std::min(count, static_cast<int>(meter_.size()));
  for (int c = 0; c < n; ++c) {
    buffer[c] = meter_[static_cast<size_t>(c)];
    // Only the channels handed out are reset; those beyond count keep their maximum for a later
    // call.
    meter_[static_cast<size_t>(c)] = 0.0;
  }
  return n;
}

void HostPeakBuilder::fill(PeakTransfer* transfer) {
  std::lock_guard<std::mutex> guard(lock_);
  data_.serve(transfer);
}

PeakBuilder* PeakBuild_CreateEx(AudioSource* source, const char* file, int rate, int channels,
                                int /*flags*/) {
  try {
    return new HostPeakBuilder(source, file != nullptr ? file : "", rate, channels);
  } catch (const std::bad_alloc&) {
    // The builder was not fully constructed, so its destructor does not run and the source must be
    // deleted here.
    delete source;
    return nullptr;
  }
}

}  // namespace morbex::host
