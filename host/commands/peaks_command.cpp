#include "commands/peaks_command.h"
#include "cli/progress_bar.h"

#include "cli/cairo_api.h"
#include "commands/command_support.h"
#include "runtime/file_names.h"
#include "runtime/peak_builder.h"
#include "runtime/peak_reader.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace morbex::host {
namespace {

constexpr int kMaxChannels = 64;

struct Peaks {
  int channels = 0;
  int count = 0;     // peaks served
  double rate = 0;   // peaks per second
  std::vector<double> maxes;  // count x channels
  std::vector<double> mins;
};

struct SurfaceDeleter {
  const CairoApi* cairo;
  void operator()(cairo_surface_t* surface) const { cairo->surfaceDestroy(surface); }
};
struct ContextDeleter {
  const CairoApi* cairo;
  void operator()(cairo_t* cr) const { cairo->destroy(cr); }
};

// Runs the module's build of the peak file when it has none; false when a build ran and left
// no peak file behind. quiet: neither the progress bar nor the status line.
bool buildPeaksWhenMissing(AudioSource& source, const std::string& file, bool progress, bool quiet,
                           std::ostream& out, std::ostream& err) {
  if (source.beginPeakBuild() == 0) return true;
  const double total = source.lengthSeconds() * source.sampleRate();
  const int64_t frames = std::isfinite(total) && total > 0 ? static_cast<int64_t>(total) : 0;
  ProgressBar bar(progress && !quiet, err);
  // Our builder reads kStepFrames a step; a build that goes on far longer is stopped.
  const int64_t maxSteps = frames / HostPeakBuilder::kStepFrames * 4 + 1000;
  int64_t steps = 0;
  while (steps < maxSteps && source.runPeakBuild() != 0) {
    ++steps;
    bar.show(steps * HostPeakBuilder::kStepFrames, frames);
  }
  source.endPeakBuild();
  bar.show(frames, frames);
  bar.end();
  char name[2048];
  GetPeakFileName(file.c_str(), name, sizeof name);
  if (::access(name, F_OK) != 0) {
    err << "morbex-host: the peak build of '" << file << "' left no peak file\n";
    return false;
  }
  if (!quiet) out << "Built the peak file " << name << "\n";
  return true;
}

// A time on the axis, with as many decimals as the tick step needs.
std::string axisLabel(double seconds, double step) {
  const int decimals = step >= 1.0 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  const double rounded = std::round(seconds * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
  const int64_t whole = static_cast<int64_t>(std::floor(rounded + 1e-9));
  double fraction = rounded - static_cast<double>(whole);
  if (!(fraction > 0.0)) fraction = 0.0;  // no "-0" from a time of -0
  char text[64];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                  static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
  }
  std::string label = text;
  if (decimals > 0) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.*f", decimals, std::min(fraction, 0.999999));
    label += (digits + 1);  // without the leading 0
  }
  return label;
}

// The tick step of the 1-2-5 series that leaves at least minPixels between ticks.
double tickStep(double secondsPerPixel, double minPixels) {
  const double wanted = secondsPerPixel * minPixels;
  double step = 1e-6;
  for (int i = 0; step < wanted && i < 60; ++i) {
    const double base = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double mantissa = step / base;
    step = (mantissa < 1.5 ? 2.0 : mantissa < 3.5 ? 5.0 : 10.0) * base;
  }
  return step;
}

// Writes all of data to fd; false with errno set when the file takes no more.
bool writeAll(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, at, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    at += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

cairo_status_t writePngBytes(void* closure, const unsigned char* data, unsigned int length) {
  return writeAll(static_cast<OutputFile*>(closure)->fd(), data, length) ? CAIRO_STATUS_SUCCESS
                                                                          : CAIRO_STATUS_WRITE_ERROR;
}

bool drawPicture(const PeaksOptions& options, const Peaks& peaks, double duration, OutputFile& file,
                 std::ostream& err) {
  std::string why;
  const CairoApi* cairo = cairoApi(&why);
  if (cairo == nullptr) {
    err << "morbex-host: cannot draw the picture: " << why << "\n";
    return false;
  }
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo->imageSurfaceCreate(CAIRO_FORMAT_RGB24, options.width, options.height), SurfaceDeleter{cairo});
  if (cairo->surfaceStatus(surface.get()) != CAIRO_STATUS_SUCCESS) {
    err << "morbex-host: cannot make a picture of " << options.width << " x " << options.height << "\n";
    return false;
  }
  std::unique_ptr<cairo_t, ContextDeleter> cr(cairo->create(surface.get()), ContextDeleter{cairo});
  cairo_t* c = cr.get();
  cairo->setSourceRgb(c, 1, 1, 1);
  cairo->paint(c);

  const int channels = peaks.channels;
  const double laneHeight = static_cast<double>(options.height - kTimeAxisHeight) / channels;
  for (int ch = 0; ch < channels; ++ch) {
    const double top = ch * laneHeight;
    const double middle = top + laneHeight / 2;
    const double half = laneHeight / 2 - 1;
    // The zero line and the lane's border stay light, so that silence reads as blank.
    cairo->setSourceRgb(c, 0.86, 0.86, 0.86);
    cairo->setLineWidth(c, 1);
    cairo->moveTo(c, 0, std::floor(middle) + 0.5);
    cairo->lineTo(c, options.width, std::floor(middle) + 0.5);
    cairo->stroke(c);
    if (ch > 0) {
      cairo->setSourceRgb(c, 0.7, 0.7, 0.7);
      cairo->moveTo(c, 0, std::floor(top) + 0.5);
      cairo->lineTo(c, options.width, std::floor(top) + 0.5);
      cairo->stroke(c);
    }
    // One column per peak, from its max down to its min.
    cairo->setSourceRgb(c, 0.08, 0.2, 0.45);
    for (int x = 0; x < peaks.count && x < options.width; ++x) {
      const size_t at = static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(ch);
      const double hi = std::clamp(peaks.maxes[at], -1.0, 1.0);
      const double lo = std::clamp(peaks.mins[at], -1.0, 1.0);
      if (!(hi >= lo)) continue;
      cairo->rectangle(c, x, middle - hi * half, 1, (hi - lo) * half);
    }
    cairo->fill(c);
  }

  // The time axis: a line, ticks and labels in source time.
  const double axisTop = options.height - kTimeAxisHeight;
  cairo->setSourceRgb(c, 0.25, 0.25, 0.25);
  cairo->setLineWidth(c, 1);
  cairo->moveTo(c, 0, axisTop + 0.5);
  cairo->lineTo(c, options.width, axisTop + 0.5);
  cairo->stroke(c);
  cairo->selectFontFace(c, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo->setFontSize(c, 10);
  const double secondsPerPixel = duration / options.width;
  const double step = tickStep(secondsPerPixel, 90);
  const int64_t firstTick = static_cast<int64_t>(std::ceil(options.start / step - 1e-9));
  for (int64_t tick = std::max<int64_t>(firstTick, 0); tick * step <= options.start + duration; ++tick) {
    const double t = static_cast<double>(tick) * step;
    const double x = std::floor((t - options.start) / secondsPerPixel) + 0.5;
    cairo->moveTo(c, x, axisTop);
    cairo->lineTo(c, x, axisTop + 5);
    cairo->stroke(c);
    cairo->moveTo(c, x + 2, axisTop + 16);
    cairo->showText(c, axisLabel(t, step).c_str());
  }
  cairo->surfaceFlush(surface.get());
  errno = 0;
  if (cairo->surfaceWriteToPngStream(surface.get(), writePngBytes, &file) != CAIRO_STATUS_SUCCESS) {
    err << "morbex-host: cannot write '" << options.output << "'"
        << (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()) << "\n";
    return false;  // the temporary file goes with the OutputFile
  }
  return true;
}

bool writeValues(const PeaksOptions& options, const Peaks& peaks, OutputFile& file, std::ostream& err) {
  // Written a piece at a time: 16384 peaks of 64 channels make some 40 MB of text.
  constexpr std::streamoff kPieceBytes = 1 << 16;
  std::ostringstream text;
  text.precision(9);
  const auto flush = [&] {
    const std::string piece = text.str();
    text.str(std::string());
    return writeAll(file.fd(), piece.data(), piece.size());
  };
  text << "time\tchannel\tmin\tmax\n";
  bool written = true;
  for (int i = 0; i < peaks.count && written; ++i) {
    const double time = options.start + i / peaks.rate;
    for (int ch = 0; ch < peaks.channels; ++ch) {
      const size_t at = static_cast<size_t>(i) * static_cast<size_t>(peaks.channels) + static_cast<size_t>(ch);
      text << time << '\t' << ch + 1 << '\t' << peaks.mins[at] << '\t' << peaks.maxes[at] << '\n';
    }
    if (text.tellp() >= kPieceBytes) written = flush();
  }
  if (!written || !flush()) {
    err << "morbex-host: cannot write '" << options.values << "': " << std::strerror(errno) << "\n";
    return false;  // the temporary file goes with the OutputFile
  }
  return true;
}

int runDiscard(AudioSource& source, const std::string& file, std::ostream& out) {
  const std::string candidates[] = {file + kPeakFileExtension, cachedSideFilePath(file, kPeakFileExtension)};
  bool before[2];
  for (int i = 0; i < 2; ++i) before[i] = ::access(candidates[i].c_str(), F_OK) == 0;
  source.discardPeaks(true);
  int deleted = 0;
  for (int i = 0; i < 2; ++i) {
    if (before[i] && ::access(candidates[i].c_str(), F_OK) != 0) {
      out << "Deleted " << candidates[i] << "\n";
      ++deleted;
    }
  }
  if (deleted == 0) out << "No peak file of " << file << " to delete\n";
  return 0;
}

}  // namespace

int runPeaks(const PeaksOptions& options, std::ostream& out, std::ostream& err) {
  if (!options.discard) {
    if (options.output.empty() && options.values.empty()) {
      err << "morbex-host: peaks needs -o PICTURE.png, --values OUT.tsv or --discard\n";
      return 2;
    }
    if (options.width < kMinPeaksWidth || options.width > kMaxPeaksWidth) {
      err << "morbex-host: --width must lie between " << kMinPeaksWidth << " and " << kMaxPeaksWidth << "\n";
      return 2;
    }
    if (options.height < kMinPeaksHeight || options.height > kMaxPeaksHeight) {
      err << "morbex-host: --height must lie between " << kMinPeaksHeight << " and " << kMaxPeaksHeight << "\n";
      return 2;
    }
    if (!std::isfinite(options.start) || options.start < 0) {
      err << "morbex-host: --start must be a time of 0 seconds or more\n";
      return 2;
    }
    if (options.duration && !(std::isfinite(*options.duration) && *options.duration > 0)) {
      err << "morbex-host: --duration must be more than 0 seconds\n";
      return 2;
    }
    if (options.output == kStandardOutputName || options.values == kStandardOutputName) {
      err << "morbex-host: peaks writes files; name them (standard output, -, is not one)\n";
      return 2;
    }
    if (options.output == options.values) {
      err << "morbex-host: -o and --values name the same file\n";
      return 2;
    }
  }

  // Both outputs are decided before any work, and a refusal of either writes neither.
  bool writePicture = false, writeText = false;
  bool replacePicture = false, replaceText = false;
  const auto decide = [&](const std::string& path, bool* write, bool* replace) {
    if (path.empty()) return true;
    switch (checkOutput(path, {options.file}, options.overwrite, options.prompt, options.quiet, err, replace)) {
      case OutputDecision::kWrite:
        *write = true;
        return true;
      case OutputDecision::kSkip:
        return true;
      case OutputDecision::kRefuse:
        return false;
    }
    return false;
  };
  if (!options.discard) {
    if (!decide(options.output, &writePicture, &replacePicture) ||
        !decide(options.values, &writeText, &replaceText)) {
      return 1;
    }
    if (!writePicture && !writeText) return 0;  // -n, or no to every question
  }

  auto module = openModule(options.module, err);
  if (module == nullptr) return 1;
  SourcePtr source = openSource(*module, options.file, false, err);
  if (source == nullptr) return 1;
  if (options.discard) return runDiscard(*source, options.file, out);

  const double rate = source->sampleRate();
  const int channels = source->channelCount();
  const double length = source->lengthSeconds();
  if (!(rate >= 1.0) || channels <= 0 || channels > kMaxChannels || !std::isfinite(length)) {
    err << "morbex-host: '" << options.file << "' reports no usable format\n";
    return 1;
  }
  const double duration = options.duration ? *options.duration : length - options.start;
  if (!(duration > 0)) {
    err << "morbex-host: --start lies at or beyond the end of the file (" << timeText(length) << ")\n";
    return 1;
  }
  if (!buildPeaksWhenMissing(*source, options.file, options.progress, options.quiet, out, err)) return 1;

  Peaks peaks;
  peaks.channels = channels;
  peaks.rate = options.width / duration;
  try {
    peaks.maxes.assign(static_cast<size_t>(options.width) * static_cast<size_t>(channels), 0.0);
    peaks.mins.assign(peaks.maxes.size(), 0.0);
  } catch (const std::bad_alloc&) {
    err << "morbex-host: out of memory\n";
    return 1;
  }
  PeakTransfer transfer{};
  transfer.startTime = options.start;
  transfer.peakRate = peaks.rate;
  transfer.peakCount = options.width;
  transfer.channels = channels;
  transfer.peaks = peaks.maxes.data();
  transfer.minPeaks = peaks.mins.data();
  transfer.sampleRate = rate;
  source->readPeaks(&transfer);
  peaks.count = std::clamp(transfer.peaksWritten, 0, options.width);
  if (peaks.count == 0) {
    err << "morbex-host: the module served no peaks for '" << options.file << "'\n";
    return 1;
  }

  std::unique_ptr<OutputFile> picture, text;
  if (writePicture) {
    picture = OutputFile::open(options.output, replacePicture, err);
    if (picture == nullptr || !drawPicture(options, peaks, duration, *picture, err)) return 1;
  }
  if (writeText) {
    text = OutputFile::open(options.values, replaceText, err);
    if (text == nullptr || !writeValues(options, peaks, *text, err)) return 1;
  }
  if ((picture != nullptr && !picture->commit(err)) || (text != nullptr && !text->commit(err))) return 1;
  if (options.quiet) return 0;

  // What the peak file could have served; the source decodes anything finer.
  std::unique_ptr<PeakReader> file(PeakGet_Create(options.file.c_str(), static_cast<int>(rate), channels));
  const std::string written = writePicture ? options.output : options.values;
  out << "Wrote " << written << ": " << peaks.count << " peaks of " << channels
      << (channels == 1 ? " channel" : " channels") << " from " << timeText(options.start) << " to "
      << timeText(options.start + peaks.count / peaks.rate) << ", " << peaks.rate << " peaks per second";
  if (file != nullptr) out << " (the peak file holds up to " << file->maxResolution() << ")";
  out << "\n";
  if (writePicture && writeText) out << "Wrote " << options.values << "\n";
  return 0;
}

HostCommand peaksCommand() {
  struct Parsed {
    PeaksOptions options;
    OverwriteFlags flags;
  };
  auto parsed = std::make_shared<Parsed>();
  PeaksOptions* options = &parsed->options;
  return {"peaks", "Draw a file's waveform from the module's peaks (or delete its peak files)",
          [parsed, options](CLI::App& command) {
            command.add_option("file", options->file, "MPEG audio file")->required();
            command.add_option("-o,--output", options->output, "PNG picture to write");
            command.add_option("--values", options->values, "Also write the peaks as text (time, channel, min, max)");
            command.add_option("--module", options->module, "Module to load");
            command.add_option("--width", options->width, "Picture width in pixels, one peak each");
            command.add_option("--height", options->height, "Picture height in pixels");
            command.add_option("--start", options->start, "Start time in seconds");
            command.add_option("--duration", options->duration, "Seconds to show (default: to the end)");
            command.add_flag("--discard", options->discard, "Delete the file's peak files instead");
            addOverwriteFlags(command, &parsed->flags);
          },
          [parsed, options](std::ostream& out, std::ostream& err) {
            applyOverwriteFlags(parsed->flags, options);
            options->progress = progressWanted();
            return runPeaks(*options, out, err);
          }};
}

}  // namespace morbex::host
