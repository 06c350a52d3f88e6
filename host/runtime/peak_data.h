#pragma once
// Peaks of one file as the host keeps them: per channel a (max, min) pair for every 64, 512 and
// 4096 frames, built incrementally and served at any resolution.
//
// Peak file (native little-endian):
//   "MBPK", u32 version (1), u32 sample rate, u32 channels, u64 frames, u32 level count (3),
//   then per level u32 frames per peak and u64 peak count,
//   then per level its peaks, each channels x (f32 max, f32 min).
// A file is written to a temporary name and renamed, so a reader never sees half a file.

#include <morbex/host_abi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace morbex::host {

class PeakData {
 public:
  static constexpr std::array<int, 3> kFramesPerPeak = {64, 512, 4096};
  static constexpr int kMaxChannels = 64;

  // channels is clamped to 1..kMaxChannels.
  PeakData(int sampleRate, int channels);

  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }
  int64_t frames() const { return frames_; }
  // False once an allocation failed; such data are incomplete and are never written.
  bool intact() const { return intact_; }
  // The finest resolution held, in peaks per second.
  double maxResolution() const { return static_cast<double>(sampleRate_) / kFramesPerPeak[0]; }

  // Adds frames; sample i of channel c is at at(c, i). NaN samples are left out.
  template <typename SampleAt>
  void add(int frames, SampleAt at) {
    int i = 0;
    while (i < frames) {
      // The frames up to the end of the open finest block, channel by channel. The extremes
      // are taken in double and rounded once: rounding to float keeps the order, so this is
      // the extreme of the rounded samples.
      const int run = std::min(frames - i, kFramesPerPeak[0] - openCount_[0]);
      for (int c = 0; c < channels_; ++c) {
        double hi = -std::numeric_limits<double>::infinity();
        double lo = std::numeric_limits<double>::infinity();
        for (int k = 0; k < run; ++k) {
          const double v = at(c, i + k);
          hi = v > hi ? v : hi;
          lo = v < lo ? v : lo;
        }
        Pair& p = open_[0][static_cast<size_t>(c)];
        p.max = std::max(p.max, static_cast<float>(hi));
        p.min = std::min(p.min, static_cast<float>(lo));
      }
      i += run;
      frames_ += run;
      openCount_[0] += run;
      if (openCount_[0] == kFramesPerPeak[0]) closePeak(0);
    }
  }
  // Makes room for the peaks of frames frames in all, so that a long build does not copy them
  // as they grow. Only a hint: nothing changes when the memory is not there.
  void reserve(int64_t frames);
  // Closes the open peaks at the end of the data.
  void finish();

  // Serves a request: peakCount peaks at peakRate per second from startTime, max into peaks and
  // min into minPeaks (when given), transfer->channels values per peak (the data's own count
  // when 0 or less). Sets peaksWritten (and minPeaksWritten) to the peaks that had data. Peak i
  // covers the frames f with i <= (f - start) / (rate / peakRate) < i + 1, widened to the
  // 64-frame blocks they touch: the values are those of the samples (as 32-bit floats) over
  // that span, whatever the resolution asked.
  void serve(PeakTransfer* transfer) const;

  // Writes the peak file; false when it cannot be written.
  bool writeFile(const std::string& path) const;
  // Reads a peak file; false when it is missing, damaged or not a peak file.
  bool readFile(const std::string& path);

 private:
  struct Pair {
    float max;
    float min;
  };
  void closePeak(size_t level);
  void resetOpen(size_t level);
  int64_t peakCount(size_t level) const;
  // Max and min of channels from..to over the finest blocks [first, end), from the coarsest
  // levels that cover them exactly; false when there is nothing in that span.
  bool gather(int64_t first, int64_t end, const std::array<int64_t, 3>& available, int from, int to,
              Pair* range) const;

  int sampleRate_;
  int channels_;
  int64_t frames_ = 0;
  bool intact_ = true;
  std::array<std::vector<Pair>, 3> levels_;  // peak-major: peak p, channel c at p*channels + c
  std::array<std::vector<Pair>, 3> open_;
  std::array<int, 3> openCount_{};
};

}  // namespace morbex::host
