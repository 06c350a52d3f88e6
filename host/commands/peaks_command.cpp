/*
 * Draws a stretch of a file's waveform as a picture, writes its peaks as tab-separated text, or
 * has the module delete the peak files. runPeaks checks the options and settles which outputs may
 * be written before it opens the module, then makes sure a peak file exists, asks the source for
 * one peak per picture column and passes the result to the writers. The ServedPeaks buffers are
 * the shared data: the module fills them, and both the picture and the text read them. Outputs are
 * committed only after each requested one has been written in full. peaksCommand turns the
 * command-line text into the options for this.
 */
#include "commands/peaks_command.h"

#include "cli/peak_picture.h"
#include "cli/progress_bar.h"
#include "commands/command_support.h"
#include "runtime/file_names.h"
#include "runtime/peak_builder.h"
#include "runtime/peak_reader.h"

#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <unistd.h>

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

// Limits the size of the peak buffers, which hold width times channels values each.
constexpr int kMaxChannels = 64;

// Something other than a file at the peak file's name (a FIFO, a device, a folder) is never
// read or replaced: said, and the job stops, since the peaks would have to be built anew on
// every run.
bool peakFileNameUsable(const std::string& file, std::ostream& err) {
  // The peak file may lie beside the audio file or in the cache, so both names are checked.
  for (const std::string& name :
       {file + kPeakFileExtension, cachedSideFilePath(file, kPeakFileExtension)}) {
    struct stat status {};
    // lstat looks at the name itself, so a symbolic link is refused too, even one that leads to a
    // regular file. A name that does not exist passes, as the build may create it.
    if (::lstat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
      err << "morbex-host: '" << name << "' is not a regular file; it is left alone and no peak "
          << "file of '" << file << "' is read or written (remove it, or rename it)\n";
      return false;
    }
  }
  return true;
}

// Runs the module's build of the peak file when it has none; false when a build ran and left
// no peak file behind. quiet: neither the progress bar nor the status line.
bool buildPeaksWhenMissing(AudioSource& source, const std::string& file, bool progress, bool quiet,
                           std::ostream& out, std::ostream& err) {
  // Zero means that there is nothing to build. Any other answer starts a build that endPeakBuild
  // has to close.
  if (source.beginPeakBuild() == 0) return true;
  const double total = source.lengthSeconds() * source.sampleRate();
  // An infinite, NaN or negative length becomes 0 frames, since converting such a double to an
  // integer could be undefined.
  const int64_t frames = std::isfinite(total) && total > 0 ? static_cast<int64_t>(total) : 0;
  ProgressBar bar(progress && !quiet, err, fileLabel(file));
  bar.setSampleRate(source.sampleRate());
  // Our builder reads kStepFrames a step; a build that goes on far longer is stopped.
  const int64_t maxSteps = frames / HostPeakBuilder::kStepFrames * 4 + 1000;
  // The limit is four times the expected steps plus 1000, so even a source with an unknown length,
  // counted as 0 frames, gets 1000 steps.
  int64_t steps = 0;
  while (steps < maxSteps && source.runPeakBuild() != 0) {
    ++steps;
    bar.show(steps * HostPeakBuilder::kStepFrames, frames);
  }
  // Reached both when the build finishes and when the step limit cuts it short, so the build is
  // closed either way.
  source.endPeakBuild();
  bar.show(frames, frames);
  bar.end();
  char name[2048];
  GetPeakFileName(file.c_str(), name, sizeof name);
  // Success is judged by the file being there, not by what the build calls returned.
  if (::access(name, F_OK) != 0) {
    err << "morbex-host: the peak build of '" << file << "' left no peak file\n";
    return false;
  }
  if (!quiet) out << "Built the peak file " << name << "\n";
  return true;
}

// Writes a heading and then one row per peak and channel, with channels numbered from 1. The
// caller still has to commit the file.
bool writeValues(double start, const std::string& name, const ServedPeaks& peaks, OutputFile& file,
                 std::ostream& err) {
  // Written a piece at a time: 16384 peaks of 64 channels make some 40 MB of text.
  constexpr std::streamoff kPieceBytes = 1 << 16;
  std::ostringstream text;
  text.precision(9);
  // Hands the collected text to the file and empties the buffer. The stream itself stays, and with
  // it the precision of 9 digits.
  const auto flush = [&] {
    const std::string piece = text.str();
    text.str(std::string());
    return file.writeAll(piece.data(), piece.size());
  };
  text << "time\tchannel\tmin\tmax\n";
  bool written = true;
  for (int i = 0; i < peaks.count && written; ++i) {
    // With a start of 10 seconds and 100 peaks per second, peak 50 is at 10.5 seconds.
    const double time = start + i / peaks.rate;
    for (int ch = 0; ch < peaks.channels; ++ch) {
      // Peaks are interleaved by channel: in stereo, peak 3 of the second channel is at 3 * 2 + 1
      // = 7.
      const size_t at =
          static_cast<size_t>(i) * static_cast<size_t>(peaks.channels) + static_cast<size_t>(ch);
      text << time << '\t' << ch + 1 << '\t' << peaks.mins[at] << '\t' << peaks.maxes[at] << '\n';
    }
    // Checked after all channels of a peak, so a piece may run somewhat past the limit. A failed
    // write ends the outer loop.
    if (text.tellp() >= kPieceBytes) written = flush();
  }
  // After a failed write the last flush is not tried, so errno still belongs to the write that
  // failed.
  if (!written || !flush()) {
    err << "morbex-host: cannot write '" << name << "': " << std::strerror(errno) << "\n";
    return false;  // the temporary file goes with the OutputFile
  }
  return true;
}

// Compares which files existed before and after the module's call, and reports only those that are
// really gone. Finding nothing to delete still counts as success.
int runDiscard(AudioSource& source, const std::string& file, std::ostream& out) {
  const std::string candidates[] = {file + kPeakFileExtension,
                                    cachedSideFilePath(file, kPeakFileExtension)};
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
  // Deleting peak files needs no picture settings or output names, so none of these checks apply
  // to it.
  if (!options.discard) {
    if (options.output.empty() && options.values.empty()) {
      err << "morbex-host: peaks needs -o PICTURE.png, --values OUT.tsv or --discard\n";
      return kExitUsage;
    }
    if (options.width < kMinPeaksWidth || options.width > kMaxPeaksWidth) {
      err << "morbex-host: --width must lie between " << kMinPeaksWidth << " and " << kMaxPeaksWidth
          << "\n";
      return kExitUsage;
    }
    if (options.height < kMinPeaksHeight || options.height > kMaxPeaksHeight) {
      err << "morbex-host: --height must lie between " << kMinPeaksHeight << " and "
          << kMaxPeaksHeight << "\n";
      return kExitUsage;
    }
    if (!std::isfinite(options.start.seconds) || options.start.seconds < 0 ||
        options.start.samples < 0) {
      err << "morbex-host: --start must be a time of 0 seconds or more\n";
      return kExitUsage;
    }
    // Asking for "greater than zero" and negating the answer also refuses a NaN, which a test for
    // "zero or less" would let through.
    if (options.duration && !(options.duration->inSamples ? options.duration->samples > 0
                                                           : options.duration->seconds > 0)) {
      err << "morbex-host: --duration must be more than 0 seconds\n";
      return kExitUsage;
    }
    if (options.output == kStandardOutputName || options.values == kStandardOutputName) {
      err << "morbex-host: peaks writes files; name them (standard output, -, is not one)\n";
      return kExitUsage;
    }
    // Two empty names were turned away above, so equal names here are a real clash, in which one
    // output would replace the other.
    if (options.output == options.values) {
      err << "morbex-host: -o and --values name the same file\n";
      return kExitUsage;
    }
  }

  // Both outputs are decided before any work, and a refusal of either writes neither.
  bool writePicture = false, writeText = false;
  bool replacePicture = false, replaceText = false;
  // Returns false only when the run must stop. An output that was not asked for, or that is to be
  // skipped, returns true and leaves its write flag false.
  const auto decide = [&](const std::string& path, bool* write, bool* replace) {
    if (path.empty()) return true;
    switch (checkOutput(path, {options.file}, options.writing, err, replace)) {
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
    // Both answers are needed before going on: a refused text file also stops a picture that was
    // already accepted.
    if (!decide(options.output, &writePicture, &replacePicture) ||
        !decide(options.values, &writeText, &replaceText)) {
      return kExitFailure;
    }
    if (!writePicture && !writeText) return 0;  // -n, or no to every question
  }

  auto module = openModule(options.module, err);
  if (module == nullptr) return kExitFailure;
  SourcePtr source = openSource(*module, options.file, false, err);
  if (source == nullptr) return kExitFailure;
  // Comes before the format and length checks, so peak files can be deleted for a source that
  // would fail them.
  if (options.discard) return runDiscard(*source, options.file, out);

  const double rate = source->sampleRate();
  const int channels = source->channelCount();
  const double length = source->lengthSeconds();
  // The negated comparison also catches a NaN rate. From here on the rate can be used as a divisor
  // and the channel count as a buffer size.
  if (!(rate >= 1.0) || channels <= 0 || channels > kMaxChannels || !std::isfinite(length)) {
    err << "morbex-host: '" << options.file << "' reports no usable format\n";
    return kExitFailure;
  }
  // A start given in samples can be converted only now that the rate is known: 88200 samples at
  // 44100 Hz are 2 seconds.
  const double start = options.start.secondsAt(rate);
  if (!(length > 0)) {
    err << "morbex-host: '" << options.file << "' holds no audio to draw\n";
    return kExitFailure;
  }
  // Without --duration the rest of the file is shown. This is zero or negative when the start lies
  // past the end, which the next test catches.
  const double duration = options.duration ? options.duration->secondsAt(rate) : length - start;
  if (!(start < length) || !(duration > 0)) {
    err << "morbex-host: --start " << timeText(start) << " lies at or beyond the end of the file ("
        << timeText(length) << ")\n";
    return kExitFailure;
  }
  // Has to come before the build, which could otherwise write to that name.
  if (!peakFileNameUsable(options.file, err)) return kExitFailure;
  if (!buildPeaksWhenMissing(*source, options.file, options.progress, options.writing.quiet, out,
                             err)) {
    return kExitFailure;
  }

  ServedPeaks peaks;
  peaks.channels = channels;
  // One peak for each pixel column: a width of 1000 over 20 seconds asks for 50 peaks per second.
  peaks.rate = options.width / duration;
  try {
    // These sizes must match peakCount and channels in the transfer below, since the module writes
    // through bare pointers.
    peaks.maxes.assign(static_cast<size_t>(options.width) * static_cast<size_t>(channels), 0.0);
    peaks.mins.assign(peaks.maxes.size(), 0.0);
  } catch (const std::bad_alloc&) {
    err << "morbex-host: out of memory\n";
    return kExitFailure;
  }
  PeakTransfer transfer{};
  transfer.startTime = start;
  transfer.peakRate = peaks.rate;
  transfer.peakCount = options.width;
  transfer.channels = channels;
  // The vectors keep ownership of the memory, so they must not be resized before readPeaks
  // returns.
  transfer.peaks = peaks.maxes.data();
  transfer.minPeaks = peaks.mins.data();
  transfer.sampleRate = rate;
  source->readPeaks(&transfer);
  // The module's count is held within the allocated width, as the writers use it as their loop
  // bound. Fewer peaks than asked for are accepted, but none at all is an error.
  peaks.count = std::clamp(transfer.peaksWritten, 0, options.width);
  if (peaks.count == 0) {
    err << "morbex-host: the module served no peaks for '" << options.file << "'\n";
    return kExitFailure;
  }

  // Both outputs stay open until the commits below. An early return destroys them uncommitted, and
  // their temporary files go with them.
  std::unique_ptr<OutputFile> picture, text;
  if (writePicture) {
    picture = OutputFile::open(options.output, replacePicture, err);
    PeakPictureView view{options.width, options.height, start, duration};
    view.scale = options.scale;
    view.gain = options.normalize ? normalizingGain(peaks) : 1.0;
    view.wave = options.wave;
    view.background = options.background;
    if (picture == nullptr || !drawPeakPicture(peaks, view, *picture, err)) return kExitFailure;
  }
  if (writeText) {
    text = OutputFile::open(options.values, replaceText, err);
    if (text == nullptr || !writeValues(start, options.values, peaks, *text, err))
      return kExitFailure;
  }
  // The text file is not committed if committing the picture fails.
  if ((picture != nullptr && !picture->commit(err)) || (text != nullptr && !text->commit(err)))
    return kExitFailure;
  if (options.writing.quiet) return 0;

  // What the peak file could have served; the source decodes anything finer.
  std::unique_ptr<PeakReader> file(
      PeakGet_Create(options.file.c_str(), static_cast<int>(rate), channels));
  // The detailed line names the picture if there is one. A text file written beside it gets its
  // own short line at the end.
  const std::string written = writePicture ? options.output : options.values;
  out << "Wrote " << written << ": " << peaks.count << " peaks of " << channels
      << (channels == 1 ? " channel" : " channels") << " from " << timeText(start) << " to "
      << timeText(start + peaks.count / peaks.rate) << ", " << peaks.rate << " peaks per second";
  if (file != nullptr) out << " (the peak file holds up to " << file->maxResolution() << ")";
  out << "\n";
  if (writePicture && writeText) out << "Wrote " << options.values << "\n";
  return 0;
}

// Times, scale and colours are first kept as text in Parsed, and converted when the command runs
// so that a bad value can be reported with its option name.
HostCommand peaksCommand() {
  struct Parsed {
    PeaksOptions options;
    OverwriteFlags flags;
    std::string start;
    std::string duration;
    std::string scale;
    std::string colors;
  };
  auto parsed = std::make_shared<Parsed>();
  // Points into the shared object. Both lambdas also capture the shared pointer, which keeps this
  // one valid.
  PeaksOptions* options = &parsed->options;
  return {"peaks", "Draw a file's waveform from the module's peaks (or delete its peak files)",
          [parsed, options](CLI::App& command) {
            command.add_option("file", options->file, "MPEG audio file")->required();
            command.add_option("-o,--output", options->output, "PNG picture to write");
            command.add_option("--values", options->values,
                               "Also write the peaks as text (time, channel, min, max)");
            command.add_option("--module", options->module, "Module to load");
            command.add_option("--width", options->width, "Picture width in pixels, one peak each");
            command.add_option("--height", options->height, "Picture height in pixels");
            addTimeOption(command, "--start", &parsed->start, "Where the picture starts");
            addTimeOption(command, "--duration", &parsed->duration,
                          "How much it shows (default: to the end)");
            command
                .add_option("--scale", parsed->scale,
                            "Amplitude: linear (default) or db (decibels, down to -60 dB)")
                ->type_name("linear|db");
            command.add_flag("--normalize", options->normalize,
                             "Scale the loudest peak shown to full height");
            command
                .add_option("--colors", parsed->colors,
                            "Waveform colour, and optionally the background's, as RRGGBB "
                            "(1f3a73 or 1f3a73,ffffff)")
                ->type_name("WAVE[,BACKGROUND]");
            command.add_flag("--discard", options->discard, "Delete the file's peak files instead");
            addOverwriteFlags(command, &parsed->flags);
          },
          [parsed, options](std::ostream& out, std::ostream& err) {
            // Empty text means that the option was not given, and the default in PeaksOptions
            // stays.
            if (!parsed->start.empty() &&
                !readTimeOption("--start", parsed->start, &options->start, err)) {
              return kExitUsage;
            }
            if (!parsed->duration.empty()) {
              TimeArgument duration;
              if (!readTimeOption("--duration", parsed->duration, &duration, err))
                return kExitUsage;
              warnShortSampleDuration("--duration", parsed->duration, duration, err);
              options->duration = duration;
            }
            if (parsed->scale == "db" || parsed->scale == "dB") {
              options->scale = AmplitudeScale::kDecibels;
            } else if (!parsed->scale.empty() && parsed->scale != "linear") {
              err << "morbex-host: peaks: --scale takes linear or db, not '" << parsed->scale
                  << "'\n";
              return kExitUsage;
            }
            if (!parsed->colors.empty()) {
              const size_t comma = parsed->colors.find(',');
              // Without a comma, substr takes the whole text as the wave colour and the background
              // keeps its default. In "1f3a73,ffffff" the comma is at 6, so the background is read
              // from position 7.
              const bool ok = parseColor(parsed->colors.substr(0, comma), &options->wave) &&
                              (comma == std::string::npos ||
                               parseColor(parsed->colors.substr(comma + 1), &options->background));
              if (!ok) {
                err << "morbex-host: peaks: --colors takes RRGGBB[,RRGGBB] in hexadecimal, not '"
                    << parsed->colors << "'\n";
                return kExitUsage;
              }
            }
            // The overwrite flags are complete only after parsing, so they are turned into output
            // options here and not when the command is set up.
            options->writing = outputOptionsOf(parsed->flags);
            options->progress = progressWanted();
            return runPeaks(*options, out, err);
          }};
}

}  // namespace morbex::host
