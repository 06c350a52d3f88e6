/*
 * Feeds audio into a PeakData and writes the result as a peak file. Samples come either from an
 * owned source, pulled block by block by buildStep, or from a caller through addSamples. Both ways
 * end in finish, which closes the last peaks and writes the file; with a source buildStep calls
 * it, without one the destructor does. The finished flag keeps that from happening twice.
 */
#include "host/peak_builder.h"

#include "host/file_names.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace morbex::host {
namespace {

// A rate that is not finite or out of range becomes 0, which makes the first buildStep finish
// without reading.
int sourceRate(AudioSource* source, int fallback) {
  if (source == nullptr) return fallback;
  const double rate = source->sampleRate();
  return std::isfinite(rate) && rate >= 1.0 && rate < 1e7 ? static_cast<int>(std::lround(rate)) : 0;
}

int sourceChannels(AudioSource* source, int fallback) {
  return source == nullptr ? fallback : source->channelCount();
}

}  // namespace

HostPeakBuilder::HostPeakBuilder(AudioSource* source, std::string file, int sampleRate, int channels)
    : source_(source),
      file_(std::move(file)),
      data_(sourceRate(source, sampleRate), sourceChannels(source, channels)) {
  meter_.assign(static_cast<size_t>(data_.channels()), 0.0);
  if (source_ != nullptr) {
    const double length = source_->lengthSeconds() * data_.sampleRate();
    totalFrames_ = std::isfinite(length) && length > 0 ? static_cast<int64_t>(std::llround(length)) : 0;
  }
}

HostPeakBuilder::~HostPeakBuilder() {
  // A source still unfinished here was abandoned midway, so its partial peaks are dropped.
  if (source_ == nullptr && !finished_ && data_.frames() > 0) finish();
  delete source_;
}

void HostPeakBuilder::finish() {
  finished_ = true;
  data_.finish();
  // A build that produced nothing leaves no file that would pass for the file's peaks.
  if (!file_.empty() && data_.frames() > 0) written_ = data_.writeFile(sideFilePath(file_, true, kPeakFileExtension));
}

void HostPeakBuilder::addSamples(double** channels, int frames, int channelCount, int offset,
                                 int spacing) {
  if (finished_ || channels == nullptr || frames <= 0 || channelCount <= 0) return;
  const int step = std::max(spacing, 1);
  const int width = data_.channels();
  // Spacing lets interleaved samples be read in place: with spacing 2 and offset 0, frame 3 is
  // element 6 of the channel's pointer.
  auto at = [&](int c, int i) -> double {
    const int from = channelCount == 1 ? 0 : c;
    if (from >= channelCount || channels[from] == nullptr) return 0.0;
    return channels[from][static_cast<ptrdiff_t>(offset) + static_cast<ptrdiff_t>(i) * step];
  };
  data_.add(frames, at);
  // The level holds its maximum until lastPeaks takes it. A NaN sample fails the comparison inside
  // max and leaves it as it was.
  for (int c = 0; c < width; ++c) {
    double& level = meter_[static_cast<size_t>(c)];
    for (int i = 0; i < frames; ++i) level = std::max(level, std::fabs(at(c, i)));
  }
}

int HostPeakBuilder::buildStep() {
  if (source_ == nullptr || finished_) return 0;
  const int64_t remaining = totalFrames_ - data_.frames();
  const int width = data_.channels();
  // PeakData limits the channel count, so a source with more channels than it holds differs here.
  // On the first step that ends the build with no frames and no file.
  if (remaining <= 0 || data_.sampleRate() <= 0 || width != source_->channelCount()) {
    finish();
    return 0;
  }
  // A source of 40000 frames takes steps of 16384, 16384 and 7232; the third reaches the total and
  // returns 0.
  const int frames = static_cast<int>(std::min<int64_t>(remaining, kStepFrames));
  try {
    block_.assign(static_cast<size_t>(frames) * static_cast<size_t>(width), 0.0);
  } catch (const std::bad_alloc&) {
    finish();
    return 0;
  }
  SampleTransfer transfer{};
  transfer.startTime = static_cast<double>(data_.frames()) / data_.sampleRate();
  transfer.sampleRate = data_.sampleRate();
  transfer.channels = width;
  transfer.frames = frames;
  transfer.samples = block_.data();
  transfer.continuityMarker = data_.frames() == 0 ? kDiscontinuousBlock : 0.0;
  source_->readSamples(&transfer);
  // The count comes from the source, so it is held to what block_ has room for; a larger one would
  // read past its end.
  const int got = std::clamp(transfer.framesWritten, 0, frames);
  data_.add(got, [&](int c, int i) {
    return block_[static_cast<size_t>(i) * static_cast<size_t>(width) + static_cast<size_t>(c)];
  });
  // An empty read ends the build too, or a source shorter than its stated length would be asked
  // forever.
  if (got == 0 || data_.frames() >= totalFrames_) {
    finish();
    return 0;
  }
  return 1;
}

// Reading a level resets it, for the channels returned only: with count 1 the second channel keeps
// its maximum for a later call.
int HostPeakBuilder::lastPeaks(int count, double* buffer) {
  if (buffer == nullptr || count <= 0) return 0;
  const int n = std::min(count, static_cast<int>(meter_.size()));
  for (int c = 0; c < n; ++c) {
    buffer[c] = meter_[static_cast<size_t>(c)];
    meter_[static_cast<size_t>(c)] = 0.0;
  }
  return n;
}

void HostPeakBuilder::fill(PeakTransfer* transfer) { data_.serve(transfer); }

PeakBuilder* PeakBuild_CreateEx(AudioSource* source, const char* file, int rate, int channels,
                                int /*flags*/) {
  try {
    return new HostPeakBuilder(source, file != nullptr ? file : "", rate, channels);
  } catch (const std::bad_alloc&) {
    delete source;
    return nullptr;
  }
}

}  // namespace morbex::host
