/*
 * Answers peak requests in two ways, from a mapped peak file or by decoding the source itself. The
 * first path turns down a peak file that is older than its audio or describes another format, then
 * wraps the mapping in a reader that serves requests from the stored levels. The second reads the
 * source in blocks of at most 16384 frames, folds the samples into a running maximum and minimum
 * per peak and channel, and copies them to the transfer at the end. The two paths share no state.
 */
#include "runtime/peak_reader.h"

#include "runtime/file_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace morbex::host {
namespace {

// Equal times count as not modified, and so does a failed stat: a missing peak file passes here
// and is turned down by MappedPeakFile::open.
bool modifiedAfter(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (sa.st_mtim.tv_sec != sb.st_mtim.tv_sec) return sa.st_mtim.tv_sec > sb.st_mtim.tv_sec;
  return sa.st_mtim.tv_nsec > sb.st_mtim.tv_nsec;
}

}  // namespace

PeakReader* PeakGet_Create(const char* file, int rate, int channels) {
  if (file == nullptr || file[0] == '\0') return nullptr;
  try {
    const std::string path = sideFilePath(file, false, kPeakFileExtension);
    if (modifiedAfter(file, path)) return nullptr;
    std::unique_ptr<MappedPeakFile> mapped = MappedPeakFile::open(path);
    if (mapped == nullptr || mapped->levels().sampleRate != rate ||
        mapped->levels().channels != channels) {
      return nullptr;
    }
    return new HostPeakReader(std::move(mapped));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void HiresPeaksFromSource(AudioSource* source, PeakTransfer* transfer) {
  if (transfer == nullptr) return;
  // Zeroed ahead of the checks, so that every early return below reports no peaks.
  transfer->peaksWritten = 0;
  // The negated comparison also turns away a NaN peakRate.
  if (source == nullptr || transfer->peaks == nullptr || transfer->peakCount <= 0 ||
      !(transfer->peakRate > 0.0) || !std::isfinite(transfer->startTime)) {
    return;
  }
  const double rate = source->sampleRate();
  const int channels = source->channelCount();
  if (!(rate >= 1.0) || channels <= 0 || channels > PeakData::kMaxChannels) return;
  const int width =
      transfer->channels > 0 ? std::min(transfer->channels, PeakData::kMaxChannels) : channels;
  // At 48000 Hz and 1000 peaks per second this is 48 frames; the 600 second limit then allows at
  // most 600000 peaks. It need not be whole: 44100 Hz gives 44.1.
  const double framesPerPeak = rate / transfer->peakRate;
  const double first = std::round(transfer->startTime * rate);
  const double span = std::min(transfer->peakCount * framesPerPeak, kMaxHiresSeconds * rate);
  const int count =
      std::min(transfer->peakCount, static_cast<int>(std::ceil(span / framesPerPeak)));

  std::vector<double> hi, lo, block;
  std::vector<char> seen;
  try {
    hi.assign(static_cast<size_t>(count) * static_cast<size_t>(width), 0.0);
    lo.assign(hi.size(), 0.0);
    seen.assign(static_cast<size_t>(count), 0);
    block.resize(static_cast<size_t>(16384) * static_cast<size_t>(channels));
  } catch (const std::bad_alloc&) {
    return;
  }
  // Frames before the start of the source are silence; reading begins at 0.
  double frame = std::max(first, 0.0);
  const double end = first + count * framesPerPeak;
  int lastWithData = -1;
  bool firstBlock = true;
  while (frame < end) {
    const int frames = static_cast<int>(std::min(16384.0, std::ceil(end - frame)));
    SampleTransfer request{};
    request.startTime = frame / rate;
    request.sampleRate = rate;
    request.channels = channels;
    request.frames = frames;
    request.samples = block.data();
    // Only the first block is marked as a jump; the later ones follow on from the frame before.
    request.continuityMarker = firstBlock ? kDiscontinuousBlock : 0.0;
    firstBlock = false;
    source->readSamples(&request);
    const int got = std::clamp(request.framesWritten, 0, frames);
    for (int i = 0; i < got; ++i) {
      // Counted from the requested start, not from frame 0. With a start of -0.01 s at 48000 Hz
      // and 48 frames per peak, first is -480, so frame 0 falls in peak 10 and peaks 0 to 9 keep
      // their zeros.
      const int peak = static_cast<int>((frame + i - first) / framesPerPeak);
      if (peak < 0 || peak >= count) continue;
      const double* in = block.data() + static_cast<size_t>(i) * static_cast<size_t>(channels);
      double* h = hi.data() + static_cast<size_t>(peak) * static_cast<size_t>(width);
      double* l = lo.data() + static_cast<size_t>(peak) * static_cast<size_t>(width);
      // The first frame of a peak replaces the initial zeros; merged with them, a peak of only
      // negative samples would get a maximum of 0.
      const bool fresh = !seen[static_cast<size_t>(peak)];
      for (int c = 0; c < width; ++c) {
        double vmax = -std::numeric_limits<double>::infinity();
        double vmin = std::numeric_limits<double>::infinity();
        // One output channel takes the extremes across all source channels. Otherwise channels map
        // one to one, a mono source is repeated in each, and channels the source lacks are zero.
        if (width == 1) {
          for (int ch = 0; ch < channels; ++ch) {
            vmax = std::max(vmax, in[ch]);
            vmin = std::min(vmin, in[ch]);
          }
        } else {
          const int ch = channels == 1 ? 0 : c;
          vmax = vmin = ch < channels ? in[ch] : 0.0;
        }
        h[c] = fresh ? vmax : std::max(h[c], vmax);
        l[c] = fresh ? vmin : std::min(l[c], vmin);
      }
      seen[static_cast<size_t>(peak)] = 1;
      lastWithData = std::max(lastWithData, peak);
    }
    // A short read is taken as the end of the source.
    if (got < frames) break;
    frame += got;
  }
  // Silent peaks before the source's start count as written once a later peak has data; entries
  // past the last such peak are left untouched.
  const int written = lastWithData + 1;
  for (int p = 0; p < written; ++p) {
    for (int c = 0; c < width; ++c) {
      const size_t at =
          static_cast<size_t>(p) * static_cast<size_t>(width) + static_cast<size_t>(c);
      transfer->peaks[at] = hi[at];
      if (transfer->minPeaks != nullptr) transfer->minPeaks[at] = lo[at];
    }
  }
  transfer->peaksWritten = written;
  if (transfer->minPeaks != nullptr) transfer->minPeaksWritten = written;
}

}  // namespace morbex::host
