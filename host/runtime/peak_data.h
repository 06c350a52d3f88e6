#pragma once
// Peaks of one file as the host keeps them: per channel a (max, min) pair for every 128, 2048
// and 32768 frames, built incrementally and served at any resolution.
//
// Peak file (little-endian), version 2:
//   "MBPK", u32 version (2), u32 sample rate, u32 channels, u64 frames, u32 level count (3),
//   then per level u32 frames per peak and u64 peak count,
//   then per level its peaks, each channels x (i16 max, i16 min).
// A value v is stored as v * 16384 (full scale ±1 is ±16384, so that the overshoot of a decoder
// up to ±2 is kept), a maximum rounded up and a minimum rounded down, so that a stored pair
// always holds the samples it stands for, within 1/16384 of them. Compared with version 1
// (32-bit floats per 64, 512 and 4096 frames) a file takes 23 % of the space; views finer than
// a block (above rate / 128 peaks per second) are decoded by the module as before.
// A file is written to a temporary name and renamed, so a reader never sees half a file.

#include <morbex/host_abi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace morbex::host {

// One stored (max, min) pair of one channel.
struct StoredPeak {
  int16_t max;
  int16_t min;
};
static_assert(sizeof(StoredPeak) == 4, "peaks are stored as two i16");

inline constexpr double kPeakValueScale = 16384.0;

// [any thread] The stored forms of a maximum and a minimum: outwards to the next step, within
// the 16-bit range; NaN as silence.
inline int16_t storedPeakMax(double v) {
  if (!(v == v)) return 0;
  return static_cast<int16_t>(std::clamp(std::ceil(v * kPeakValueScale), -32768.0, 32767.0));
}
inline int16_t storedPeakMin(double v) {
  if (!(v == v)) return 0;
  return static_cast<int16_t>(std::clamp(std::floor(v * kPeakValueScale), -32768.0, 32767.0));
}
inline double peakValueOf(int16_t stored) { return stored / kPeakValueScale; }

inline constexpr std::array<int, 3> kFramesPerPeak = {128, 2048, 32768};

// The levels of a file's peaks where they lie (in memory or in a mapped file), and the serving
// of a request from them.
struct PeakLevels {
  int sampleRate = 0;
  int channels = 1;
  std::array<const StoredPeak*, 3> peaks{};  // peak-major: peak p, channel c at p*channels + c
  std::array<int64_t, 3> counts{};

  // [any thread] Serves a request: peakCount peaks at peakRate per second from startTime, max
  // into peaks and min into minPeaks (when given), transfer->channels values per peak (the
  // data's own count when 0 or less). Sets peaksWritten (and minPeaksWritten) to the peaks that
  // had data. Peak i covers the frames f with i <= (f - start) / (rate / peakRate) < i + 1,
  // widened to the 128-frame blocks they touch: the values are the stored ones over that span,
  // whatever the resolution asked.
  void serve(PeakTransfer* transfer) const;

 private:
  // Max and min of channels from..to over the finest blocks [first, end), from the coarsest
  // levels that cover them exactly; false when there is nothing in that span.
  bool gather(int64_t first, int64_t end, int from, int to, StoredPeak* range) const;
};

class PeakData {
 public:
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
      // The frames up to the end of the open finest block, channel by channel.
      const int run = std::min(frames - i, kFramesPerPeak[0] - openCount_);
      for (int c = 0; c < channels_; ++c) {
        double hi = -std::numeric_limits<double>::infinity();
        double lo = std::numeric_limits<double>::infinity();
        for (int k = 0; k < run; ++k) {
          const double v = at(c, i + k);
          hi = v > hi ? v : hi;
          lo = v < lo ? v : lo;
        }
        OpenPeak& p = open_[static_cast<size_t>(c)];
        p.max = std::max(p.max, hi);
        p.min = std::min(p.min, lo);
      }
      i += run;
      frames_ += run;
      openCount_ += run;
      if (openCount_ == kFramesPerPeak[0]) closeFinest();
    }
  }
  // Makes room for the peaks of frames frames in all, so that a long build does not copy them
  // as they grow. Only a hint: nothing changes when the memory is not there.
  void reserve(int64_t frames);
  // Closes the open peaks at the end of the data.
  void finish();

  // The levels as they stand (valid until the next add or finish).
  PeakLevels levels() const;
  // [any thread] As PeakLevels::serve.
  void serve(PeakTransfer* transfer) const { levels().serve(transfer); }

  // Writes the peak file: a temporary file created exclusively beside path (never through a
  // link planted there), renamed over path; false when it cannot be written.
  bool writeFile(const std::string& path) const;

 private:
  struct OpenPeak {
    double max;
    double min;
  };
  void closeFinest();
  void closeCoarser(size_t level);

  int sampleRate_;
  int channels_;
  int64_t frames_ = 0;
  bool intact_ = true;
  std::array<std::vector<StoredPeak>, 3> levels_;
  std::vector<OpenPeak> open_;                     // the open finest peak
  std::array<std::vector<StoredPeak>, 3> coarse_;  // the open coarser peaks (levels 1, 2)
  int openCount_ = 0;
  std::array<int, 3> coarseCount_{};  // finest peaks in each open coarser peak
};

// A peak file read through a read-only mapping: only the pages a request touches are read in,
// so a reader of a long file's peaks costs little more than the file's header. [any thread]
class MappedPeakFile {
 public:
  // Null when the file is missing, not a regular file, damaged or not a peak file.
  static std::unique_ptr<MappedPeakFile> open(const std::string& path);
  ~MappedPeakFile();
  MappedPeakFile(const MappedPeakFile&) = delete;
  MappedPeakFile& operator=(const MappedPeakFile&) = delete;

  const PeakLevels& levels() const { return levels_; }
  int64_t frames() const { return frames_; }
  double maxResolution() const {
    return static_cast<double>(levels_.sampleRate) / kFramesPerPeak[0];
  }

 private:
  MappedPeakFile() = default;
  void* map_ = nullptr;
  size_t size_ = 0;
  int64_t frames_ = 0;
  PeakLevels levels_;
};

}  // namespace morbex::host
