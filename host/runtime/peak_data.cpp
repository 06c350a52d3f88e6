#include "runtime/peak_data.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace morbex::host {
namespace {

constexpr char kMagic[4] = {'M', 'B', 'P', 'K'};
constexpr uint32_t kVersion = 2;
// Magic, version, rate, channels, frames, level count, and per level its block and count.
constexpr size_t kHeaderBytes = 4 + 4 + 4 + 4 + 8 + 4 + 3 * (4 + 8);
// A peak file above this size is refused rather than read.
constexpr uint64_t kMaxPeakBytes = uint64_t{4} << 30;

template <typename T>
void put(std::vector<unsigned char>& out, T value) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <typename T>
T take(const unsigned char* in, size_t& at) {
  T value;
  std::memcpy(&value, in + at, sizeof(T));
  at += sizeof(T);
  return value;
}

bool writeAll(int fd, const void* data, size_t size) {
  const auto* at = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, at, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

// ---- Serving ------------------------------------------------------------------------------

void PeakLevels::serve(PeakTransfer* transfer) const {
  if (transfer == nullptr) return;
  transfer->peaksWritten = 0;
  const int count = transfer->peakCount;
  const int width =
      transfer->channels > 0 ? std::min(transfer->channels, PeakData::kMaxChannels) : channels;
  if (transfer->peaks == nullptr || count <= 0 || !(transfer->peakRate > 0.0) || sampleRate <= 0 ||
      !std::isfinite(transfer->startTime)) {
    return;
  }
  const double framesPerOut = sampleRate / transfer->peakRate;
  // Times from frame counts come back a hair off; the nearest frame is meant.
  const double start = std::round(transfer->startTime * sampleRate);

  int written = 0;
  for (int i = 0; i < count; ++i) {
    // Output i takes the frames f with i <= (f - start) / framesPerOut < i + 1, the frames a
    // decoding at this resolution gives it, widened to the finest blocks they touch.
    const double f0 = start + std::ceil(i * framesPerOut);
    const double f1 = start + std::ceil((i + 1) * framesPerOut);
    const int64_t first = static_cast<int64_t>(std::floor(std::max(f0, 0.0) / kFramesPerPeak[0]));
    if (first >= counts[0]) break;
    const int64_t end =
        f1 <= 0.0 ? first  // wholly before the start: silence
                  : std::clamp<int64_t>(static_cast<int64_t>(std::ceil(f1 / kFramesPerPeak[0])),
                                        first + 1, counts[0]);
    double* maxOut = transfer->peaks + static_cast<size_t>(i) * static_cast<size_t>(width);
    double* minOut = transfer->minPeaks != nullptr
                         ? transfer->minPeaks + static_cast<size_t>(i) * static_cast<size_t>(width)
                         : nullptr;
    for (int c = 0; c < width; ++c) {
      // One output channel from several takes them all; a mono file fills every channel.
      const int from = width == 1 ? 0 : (channels == 1 ? 0 : c);
      const int to = width == 1 ? channels - 1 : from;
      StoredPeak range{0, 0};
      bool any = false;
      if (from < channels) any = gather(first, end, from, to, &range);
      maxOut[c] = any ? peakValueOf(range.max) : 0.0;
      if (minOut != nullptr) minOut[c] = any ? peakValueOf(range.min) : 0.0;
    }
    written = i + 1;
  }
  transfer->peaksWritten = written;
  if (transfer->minPeaks != nullptr) transfer->minPeaksWritten = written;
}

bool PeakLevels::gather(int64_t first, int64_t end, int from, int to, StoredPeak* range) const {
  bool any = false;
  auto takePeak = [&](size_t level, int64_t peak) {
    for (int ch = from; ch <= to; ++ch) {
      const StoredPeak& v = peaks[level][static_cast<size_t>(peak) * static_cast<size_t>(channels) +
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
      const int64_t reach = std::min(at + ratio, counts[0]);
      if (at % ratio == 0 && at / ratio < counts[l] && reach <= end) {
        level = l;
        next = reach;
        break;
      }
    }
    takePeak(level, level == 0 ? at : at / (kFramesPerPeak[level] / kFramesPerPeak[0]));
    at = next;
  }
  return any;
}

// ---- Building -----------------------------------------------------------------------------

PeakData::PeakData(int sampleRate, int channels)
    : sampleRate_(std::max(sampleRate, 0)), channels_(std::clamp(channels, 1, kMaxChannels)) {
  open_.assign(static_cast<size_t>(channels_),
               {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()});
  for (size_t level = 1; level < coarse_.size(); ++level)
    coarse_[level].assign(static_cast<size_t>(channels_), StoredPeak{-32768, 32767});
}

void PeakData::closeFinest() {
  try {
    for (int c = 0; c < channels_; ++c) {
      OpenPeak& p = open_[static_cast<size_t>(c)];
      const StoredPeak stored{storedPeakMax(p.max), storedPeakMin(p.min)};
      levels_[0].push_back(stored);
      StoredPeak& up = coarse_[1][static_cast<size_t>(c)];
      up.max = std::max(up.max, stored.max);
      up.min = std::min(up.min, stored.min);
      p = {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    }
  } catch (const std::bad_alloc&) {
    intact_ = false;
  }
  openCount_ = 0;
  if (++coarseCount_[1] == kFramesPerPeak[1] / kFramesPerPeak[0]) closeCoarser(1);
}

void PeakData::closeCoarser(size_t level) {
  try {
    levels_[level].insert(levels_[level].end(), coarse_[level].begin(), coarse_[level].end());
  } catch (const std::bad_alloc&) {
    intact_ = false;
  }
  if (level + 1 < coarse_.size()) {
    for (int c = 0; c < channels_; ++c) {
      const StoredPeak& from = coarse_[level][static_cast<size_t>(c)];
      StoredPeak& to = coarse_[level + 1][static_cast<size_t>(c)];
      to.max = std::max(to.max, from.max);
      to.min = std::min(to.min, from.min);
    }
  }
  for (StoredPeak& p : coarse_[level]) p = {-32768, 32767};
  coarseCount_[level] = 0;
  if (level + 1 < coarse_.size() &&
      ++coarseCount_[level + 1] == kFramesPerPeak[level + 1] / kFramesPerPeak[level]) {
    closeCoarser(level + 1);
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
  if (openCount_ > 0) closeFinest();
  for (size_t level = 1; level < coarse_.size(); ++level) {
    if (coarseCount_[level] > 0) closeCoarser(level);
  }
}

PeakLevels PeakData::levels() const {
  PeakLevels l;
  l.sampleRate = sampleRate_;
  l.channels = channels_;
  for (size_t level = 0; level < levels_.size(); ++level) {
    l.peaks[level] = levels_[level].data();
    l.counts[level] = static_cast<int64_t>(levels_[level].size() / static_cast<size_t>(channels_));
  }
  return l;
}

bool PeakData::writeFile(const std::string& path) const {
  if (!intact_ || path.empty()) return false;
  // Something else at the name (a FIFO, a device, a link, a folder) is the user's, not an old
  // peak file: left alone, and no peaks are written.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) return false;

  std::vector<unsigned char> head;
  head.reserve(kHeaderBytes);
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
  // A name no one can plant beforehand: created exclusively (O_EXCL does not follow a link),
  // in the same folder so that the rename stays on one file system.
  std::string temporary = path + ".XXXXXX.part";
  const int fd = ::mkostemps(temporary.data(), 5, O_CLOEXEC);
  if (fd < 0) return false;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  bool ok = writeAll(fd, head.data(), head.size());
  for (const auto& level : levels_) {
    if (ok && !level.empty()) ok = writeAll(fd, level.data(), level.size() * sizeof(StoredPeak));
  }
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

// ---- Reading ------------------------------------------------------------------------------

std::unique_ptr<MappedPeakFile> MappedPeakFile::open(const std::string& path) {
  // Never blocks on a FIFO and never follows a link planted at the name; only a regular file
  // is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat status {};
  void* map = MAP_FAILED;
  size_t size = 0;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0 &&
      static_cast<uint64_t>(status.st_size) >= kHeaderBytes &&
      static_cast<uint64_t>(status.st_size) <= kMaxPeakBytes) {
    size = static_cast<size_t>(status.st_size);
    map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  if (map == MAP_FAILED) return nullptr;
  // A view touches a few values here and there: no read-ahead and no mapping of the pages
  // around each one, so that only what is read counts against the process.
  ::madvise(map, size, MADV_RANDOM);
  std::unique_ptr<MappedPeakFile> file(new (std::nothrow) MappedPeakFile);
  if (file == nullptr) {
    ::munmap(map, size);
    return nullptr;
  }
  file->map_ = map;
  file->size_ = size;

  const auto* bytes = static_cast<const unsigned char*>(map);
  if (std::memcmp(bytes, kMagic, 4) != 0) return nullptr;
  size_t at = 4;
  const auto version = take<uint32_t>(bytes, at);
  const auto rate = take<uint32_t>(bytes, at);
  const auto channels = take<uint32_t>(bytes, at);
  const auto frames = take<uint64_t>(bytes, at);
  const auto levelCount = take<uint32_t>(bytes, at);
  if (version != kVersion || channels < 1 ||
      channels > static_cast<uint32_t>(PeakData::kMaxChannels) || rate > 0x7FFFFFFFu ||
      levelCount != kFramesPerPeak.size() || frames > (uint64_t{1} << 50)) {
    return nullptr;
  }
  uint64_t offset = kHeaderBytes;
  for (size_t l = 0; l < kFramesPerPeak.size(); ++l) {
    const auto fpp = take<uint32_t>(bytes, at);
    const auto count = take<uint64_t>(bytes, at);
    // Each level must cover the frames exactly; this also bounds the counts by the frame count.
    if (fpp != static_cast<uint32_t>(kFramesPerPeak[l]) || count != (frames + fpp - 1) / fpp)
      return nullptr;
    file->levels_.counts[l] = static_cast<int64_t>(count);
    file->levels_.peaks[l] = reinterpret_cast<const StoredPeak*>(bytes + offset);
    offset += count * channels * sizeof(StoredPeak);
  }
  if (offset != size) return nullptr;
  file->levels_.sampleRate = static_cast<int>(rate);
  file->levels_.channels = static_cast<int>(channels);
  file->frames_ = static_cast<int64_t>(frames);
  return file;
}

MappedPeakFile::~MappedPeakFile() {
  if (map_ != nullptr) ::munmap(map_, size_);
}

}  // namespace morbex::host
