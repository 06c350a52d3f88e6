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

#include <array>
#include <cstdint>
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

  // Adds frames; sample i of channel c is at at(c, i).
  template <typename SampleAt>
  void add(int frames, SampleAt at) {
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < channels_; ++c) {
        const float v = static_cast<float>(at(c, i));
        Pair& p = open_[0][static_cast<size_t>(c)];
        if (v > p.max) p.max = v;
        if (v < p.min) p.min = v;
      }
      if (++openCount_[0] == kFramesPerPeak[0]) closePeak(0);
      ++frames_;
    }
  }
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
