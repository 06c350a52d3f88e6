/*
 * Keeps the highest and lowest sample of each stretch of audio at several resolutions, serves them
 * at a requested rate, and stores them in a binary file. Each level has one open peak per channel;
 * when it is full, closePeak appends it to the level and folds it into the open peak of the next
 * coarser one. Serving and writing use closed peaks alone, so finish must run before the tail of
 * the audio shows up in either. Reading checks the whole file before it replaces any data.
 */
#include "host/peak_data.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace morbex::host {
namespace {

constexpr char kMagic[4] = {'M', 'B', 'P', 'K'};
constexpr uint32_t kVersion = 1;
// A peak file above this size is refused rather than read.
constexpr uint64_t kMaxPeakBytes = uint64_t{4} << 30;

// Values are stored in the machine's own byte order, one after another without padding.
template <typename T>
void put(std::vector<unsigned char>& out, T value) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// The position never passes the end, so the subtraction cannot wrap; a value cut short leaves the
// position where it was.
template <typename T>
bool take(const std::vector<unsigned char>& in, size_t& at, T& value) {
  if (in.size() - at < sizeof(T)) return false;
  std::memcpy(&value, in.data() + at, sizeof(T));
  at += sizeof(T);
  return true;
}

}  // namespace

PeakData::PeakData(int sampleRate, int channels)
    : sampleRate_(std::max(sampleRate, 0)), channels_(std::clamp(channels, 1, kMaxChannels)) {
  for (size_t level = 0; level < open_.size(); ++level) {
    open_[level].resize(static_cast<size_t>(channels_));
    resetOpen(level);
  }
}

// Infinities the wrong way round let the first sample or finer peak replace both bounds, whatever
// its sign.
void PeakData::resetOpen(size_t level) {
  for (Pair& p : open_[level]) p = {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  openCount_[level] = 0;
}

// Counts are in frames at every level, so a coarse peak closes on the right frame as long as its
// size is a multiple of the finer one. Filling a coarser peak closes it in turn, up to the last
// level.
void PeakData::closePeak(size_t level) {
  try {
    levels_[level].insert(levels_[level].end(), open_[level].begin(), open_[level].end());
  } catch (const std::bad_alloc&) {
    // A peak's place in the vector is its time, so a lost one would shift those after it. The flag
    // makes writeFile refuse the data.
    intact_ = false;
  }
  if (level + 1 < levels_.size()) {
    for (int c = 0; c < channels_; ++c) {
      const Pair& from = open_[level][static_cast<size_t>(c)];
      Pair& to = open_[level + 1][static_cast<size_t>(c)];
      to.max = std::max(to.max, from.max);
      to.min = std::min(to.min, from.min);
    }
    openCount_[level + 1] += openCount_[level];
    resetOpen(level);
    if (openCount_[level + 1] >= kFramesPerPeak[level + 1]) closePeak(level + 1);
  } else {
    resetOpen(level);
  }
}

// Going from fine to coarse matters, because closing a level passes its remainder upwards. With
// sizes of 10 and 100, say, 25 frames leave 5 open below; closing them brings the coarse peak to
// 25 frames, and it closes next. That gives 3 fine peaks and 1 coarse one, the rounded-up counts
// readFile expects.
void PeakData::finish() {
  for (size_t level = 0; level < levels_.size(); ++level) {
    if (openCount_[level] > 0) closePeak(level);
  }
}

void PeakData::serve(PeakTransfer* transfer) const {
  if (transfer == nullptr) return;
  transfer->peaksWritten = 0;
  const int count = transfer->peakCount;
  const int width = transfer->channels > 0 ? std::min(transfer->channels, kMaxChannels) : channels_;
  if (transfer->peaks == nullptr || count <= 0 || !(transfer->peakRate > 0.0) || sampleRate_ <= 0 ||
      !std::isfinite(transfer->startTime)) {
    return;
  }
  // At 48000 Hz and 100 peaks a second an output peak spans 480 frames. The coarsest level whose
  // peaks are no longer than that is used, which keeps the inner loop short; when no coarser level
  // fits, the finest serves.
  const double framesPerOut = sampleRate_ / transfer->peakRate;
  size_t level = 0;
  for (size_t l = 1; l < levels_.size(); ++l) {
    if (kFramesPerPeak[l] <= framesPerOut) level = l;
  }
  const std::vector<Pair>& peaks = levels_[level];
  const double fpp = kFramesPerPeak[level];
  const int64_t available = static_cast<int64_t>(peaks.size() / static_cast<size_t>(channels_));
  // Times from frame counts come back a hair off; the nearest frame is meant.
  const double start = std::round(transfer->startTime * sampleRate_);

  int written = 0;
  for (int i = 0; i < count; ++i) {
    // Each start is computed from the first one, so rounding errors do not add up over a long
    // request.
    const double f0 = start + i * framesPerOut;
    const double f1 = f0 + framesPerOut;
    double* maxOut = transfer->peaks + static_cast<size_t>(i) * static_cast<size_t>(width);
    double* minOut = transfer->minPeaks != nullptr
                         ? transfer->minPeaks + static_cast<size_t>(i) * static_cast<size_t>(width)
                         : nullptr;
    // Rounding outwards takes in each stored peak the span touches. With stored peaks of 100
    // frames, the span 480 to 960 reads peaks 4 to 9, and the span before it reads 0 to 4, so
    // neighbours can share one.
    int64_t a = static_cast<int64_t>(std::floor(std::max(f0, 0.0) / fpp));
    int64_t b = static_cast<int64_t>(std::ceil(f1 / fpp));
    // Past the last closed peak the output stops, and peaksWritten tells the caller how far it
    // got. This must precede the clamp, whose lower bound a + 1 would otherwise exceed available.
    if (a >= available) break;
    b = std::clamp<int64_t>(b, a + 1, available);
    if (f1 <= 0.0) b = a;  // wholly before the start: silence
    for (int c = 0; c < width; ++c) {
      float hi = 0.0f;
      float lo = 0.0f;
      bool any = false;
      // One output channel from several takes them all; a mono file fills every channel.
      const int first = width == 1 ? 0 : (channels_ == 1 ? 0 : c);
      const int last = width == 1 ? channels_ - 1 : first;
      if (first < channels_) {
        for (int64_t p = a; p < b; ++p) {
          for (int ch = first; ch <= last; ++ch) {
            const Pair& v = peaks[static_cast<size_t>(p) * static_cast<size_t>(channels_) + static_cast<size_t>(ch)];
            // The first peak sets both bounds instead of competing with 0, so a span lying between
            // 0.2 and 0.5 reports 0.2 as its minimum.
            hi = any ? std::max(hi, v.max) : v.max;
            lo = any ? std::min(lo, v.min) : v.min;
            any = true;
          }
        }
      }
      maxOut[c] = any ? hi : 0.0;
      if (minOut != nullptr) minOut[c] = any ? lo : 0.0;
    }
    written = i + 1;
  }
  transfer->peaksWritten = written;
  if (transfer->minPeaks != nullptr) transfer->minPeaksWritten = written;
}

// The file is written under a temporary name and renamed once complete, so a reader finds the
// earlier file or the whole new one. The process id keeps two processes writing the same path
// apart.
bool PeakData::writeFile(const std::string& path) const {
  if (!intact_ || path.empty()) return false;
  std::vector<unsigned char> head;
  head.reserve(128);
  for (char c : kMagic) head.push_back(static_cast<unsigned char>(c));
  put<uint32_t>(head, kVersion);
  put<uint32_t>(head, static_cast<uint32_t>(sampleRate_));
  put<uint32_t>(head, static_cast<uint32_t>(channels_));
  put<uint64_t>(head, static_cast<uint64_t>(frames_));
  put<uint32_t>(head, static_cast<uint32_t>(levels_.size()));
  for (size_t l = 0; l < levels_.size(); ++l) {
    put<uint32_t>(head, static_cast<uint32_t>(kFramesPerPeak[l]));
    // This counts peaks, not pairs: 600 pairs of a stereo file are 300 peaks.
    put<uint64_t>(head, static_cast<uint64_t>(levels_[l].size() / static_cast<size_t>(channels_)));
  }
  const std::string temporary = path + ".part" + std::to_string(::getpid());
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(head.data(), 1, head.size(), file) == head.size();
  static_assert(sizeof(Pair) == 8, "peaks are stored as two f32");
  for (const auto& level : levels_) {
    if (ok && !level.empty()) ok = std::fwrite(level.data(), sizeof(Pair), level.size(), file) == level.size();
  }
  // Closing flushes buffered data and can fail itself, so its result counts. It stands first in
  // the expression so that the file is closed after a failed write too.
  ok = (std::fclose(file) == 0) && ok;
  if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

bool PeakData::readFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<unsigned char> bytes;
  bool ok = std::fseek(file, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(file) : -1;
  ok = ok && size >= 0 && static_cast<uint64_t>(size) <= kMaxPeakBytes && std::fseek(file, 0, SEEK_SET) == 0;
  if (ok) {
    try {
      bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  ok = ok && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  std::fclose(file);
  if (!ok || bytes.size() < 4 || std::memcmp(bytes.data(), kMagic, 4) != 0) return false;

  size_t at = 4;
  uint32_t version = 0, rate = 0, channels = 0, levelCount = 0;
  uint64_t frames = 0;
  if (!take(bytes, at, version) || version != kVersion || !take(bytes, at, rate) ||
      !take(bytes, at, channels) || !take(bytes, at, frames) || !take(bytes, at, levelCount)) {
    return false;
  }
  // The rate must fit an int. The limit on frames keeps the rounding up below from overflowing.
  if (channels < 1 || channels > static_cast<uint32_t>(kMaxChannels) || rate > 0x7FFFFFFFu ||
      levelCount != levels_.size() || frames > (uint64_t{1} << 50)) {
    return false;
  }
  std::array<uint64_t, 3> counts{};
  for (size_t l = 0; l < levels_.size(); ++l) {
    uint32_t fpp = 0;
    if (!take(bytes, at, fpp) || !take(bytes, at, counts[l]) || fpp != static_cast<uint32_t>(kFramesPerPeak[l])) {
      return false;
    }
    // Each level must cover the frames exactly; this also bounds the counts by the frame count.
    if (counts[l] != (frames + fpp - 1) / fpp) return false;
  }
  // The remaining bytes must match the counts exactly, so the copies below cannot run past the end
  // of the buffer.
  uint64_t needed = 0;
  for (uint64_t n : counts) needed += n * channels * sizeof(Pair);
  if (needed != bytes.size() - at) return false;

  // The peaks are built in a separate object, so a failed allocation in the loop leaves this one
  // as it was.
  PeakData loaded(static_cast<int>(rate), static_cast<int>(channels));
  try {
    for (size_t l = 0; l < levels_.size(); ++l) {
      loaded.levels_[l].resize(static_cast<size_t>(counts[l]) * channels);
      std::memcpy(loaded.levels_[l].data(), bytes.data() + at, loaded.levels_[l].size() * sizeof(Pair));
      at += loaded.levels_[l].size() * sizeof(Pair);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  loaded.frames_ = static_cast<int64_t>(frames);
  *this = std::move(loaded);
  return true;
}

}  // namespace morbex::host
