#include "runtime/peak_data.h"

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

template <typename T>
void put(std::vector<unsigned char>& out, T value) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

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

void PeakData::resetOpen(size_t level) {
  for (Pair& p : open_[level])
    p = {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  openCount_[level] = 0;
}

void PeakData::closePeak(size_t level) {
  try {
    levels_[level].insert(levels_[level].end(), open_[level].begin(), open_[level].end());
  } catch (const std::bad_alloc&) {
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

void PeakData::reserve(int64_t frames) {
  if (frames <= 0 || frames > (int64_t{1} << 40)) return;
  try {
    for (size_t level = 0; level < levels_.size(); ++level) {
      const int64_t peaks = frames / kFramesPerPeak[level] + 1;
      levels_[level].reserve(static_cast<size_t>(peaks) * static_cast<size_t>(channels_));
    }
  } catch (const std::exception&) {
    // Growing as the peaks come still works.
  }
}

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
  const double framesPerOut = sampleRate_ / transfer->peakRate;
  // Times from frame counts come back a hair off; the nearest frame is meant.
  const double start = std::round(transfer->startTime * sampleRate_);
  const std::array<int64_t, 3> available = {peakCount(0), peakCount(1), peakCount(2)};

  int written = 0;
  for (int i = 0; i < count; ++i) {
    // Output i takes the frames f with i <= (f - start) / framesPerOut < i + 1, the frames a
    // decoding at this resolution gives it, widened to the finest blocks they touch.
    const double f0 = start + std::ceil(i * framesPerOut);
    const double f1 = start + std::ceil((i + 1) * framesPerOut);
    const int64_t first = static_cast<int64_t>(std::floor(std::max(f0, 0.0) / kFramesPerPeak[0]));
    if (first >= available[0]) break;
    const int64_t end =
        f1 <= 0.0 ? first  // wholly before the start: silence
                  : std::clamp<int64_t>(static_cast<int64_t>(std::ceil(f1 / kFramesPerPeak[0])),
                                        first + 1, available[0]);
    double* maxOut = transfer->peaks + static_cast<size_t>(i) * static_cast<size_t>(width);
    double* minOut = transfer->minPeaks != nullptr
                         ? transfer->minPeaks + static_cast<size_t>(i) * static_cast<size_t>(width)
                         : nullptr;
    for (int c = 0; c < width; ++c) {
      // One output channel from several takes them all; a mono file fills every channel.
      const int from = width == 1 ? 0 : (channels_ == 1 ? 0 : c);
      const int to = width == 1 ? channels_ - 1 : from;
      Pair range{0.0f, 0.0f};
      bool any = false;
      if (from < channels_) any = gather(first, end, available, from, to, &range);
      maxOut[c] = any ? range.max : 0.0;
      if (minOut != nullptr) minOut[c] = any ? range.min : 0.0;
    }
    written = i + 1;
  }
  transfer->peaksWritten = written;
  if (transfer->minPeaks != nullptr) transfer->minPeaksWritten = written;
}

int64_t PeakData::peakCount(size_t level) const {
  return static_cast<int64_t>(levels_[level].size() / static_cast<size_t>(channels_));
}

bool PeakData::gather(int64_t first, int64_t end, const std::array<int64_t, 3>& available, int from,
                      int to, Pair* range) const {
  bool any = false;
  auto take = [&](size_t level, int64_t peak) {
    for (int ch = from; ch <= to; ++ch) {
      const Pair& v = levels_[level][static_cast<size_t>(peak) * static_cast<size_t>(channels_) +
                                     static_cast<size_t>(ch)];
      range->max = any ? std::max(range->max, v.max) : v.max;
      range->min = any ? std::min(range->min, v.min) : v.min;
      any = true;
    }
  };
  // Finest blocks up to a coarser boundary, the coarsest peaks that fit, finest again at the
  // end: a few dozen values per output whatever its width. A coarser peak is taken only when
  // it lies wholly inside [first, end) or ends with the data, so nothing outside is seen.
  int64_t at = first;
  while (at < end) {
    size_t level = 0;
    int64_t next = at + 1;
    for (size_t l = kFramesPerPeak.size() - 1; l > 0; --l) {
      const int64_t ratio = kFramesPerPeak[l] / kFramesPerPeak[0];
      const int64_t reach = std::min(at + ratio, available[0]);
      if (at % ratio == 0 && at / ratio < available[l] && reach <= end) {
        level = l;
        next = reach;
        break;
      }
    }
    take(level, level == 0 ? at : at / (kFramesPerPeak[level] / kFramesPerPeak[0]));
    at = next;
  }
  return any;
}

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
    put<uint64_t>(head, static_cast<uint64_t>(levels_[l].size() / static_cast<size_t>(channels_)));
  }
  const std::string temporary = path + ".part" + std::to_string(::getpid());
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(head.data(), 1, head.size(), file) == head.size();
  static_assert(sizeof(Pair) == 8, "peaks are stored as two f32");
  for (const auto& level : levels_) {
    if (ok && !level.empty())
      ok = std::fwrite(level.data(), sizeof(Pair), level.size(), file) == level.size();
  }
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
  ok = ok && size >= 0 && static_cast<uint64_t>(size) <= kMaxPeakBytes &&
       std::fseek(file, 0, SEEK_SET) == 0;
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
  if (channels < 1 || channels > static_cast<uint32_t>(kMaxChannels) || rate > 0x7FFFFFFFu ||
      levelCount != levels_.size() || frames > (uint64_t{1} << 50)) {
    return false;
  }
  std::array<uint64_t, 3> counts{};
  for (size_t l = 0; l < levels_.size(); ++l) {
    uint32_t fpp = 0;
    if (!take(bytes, at, fpp) || !take(bytes, at, counts[l]) ||
        fpp != static_cast<uint32_t>(kFramesPerPeak[l])) {
      return false;
    }
    // Each level must cover the frames exactly; this also bounds the counts by the frame count.
    if (counts[l] != (frames + fpp - 1) / fpp) return false;
  }
  uint64_t needed = 0;
  for (uint64_t n : counts) needed += n * channels * sizeof(Pair);
  if (needed != bytes.size() - at) return false;

  PeakData loaded(static_cast<int>(rate), static_cast<int>(channels));
  try {
    for (size_t l = 0; l < levels_.size(); ++l) {
      loaded.levels_[l].resize(static_cast<size_t>(counts[l]) * channels);
      std::memcpy(loaded.levels_[l].data(), bytes.data() + at,
                  loaded.levels_[l].size() * sizeof(Pair));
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
