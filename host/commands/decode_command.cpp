/*
 * Decodes MPEG inputs to a file, a folder of files or standard output. decodeCommand binds the
 * options and hands them to runDecode, which has planDecode turn them into a format and a job
 * list, then prepares the folder and the copy of standard input, loads the module and settles
 * every overwrite question before decoding starts. decodeOne carries one job from source to
 * committed output, called directly for a single file or on the batch's threads otherwise. Those
 * calls share the module and the options; each has its own job, format, source and output.
 */
#include "commands/decode_command.h"
#include "cli/progress_bar.h"

#include "cli/audio_writer.h"
#include "cli/rate_argument.h"
#include "cli/standard_input_copy.h"
#include "commands/batch_runner.h"
#include "commands/command_support.h"
#include "runtime/soxr_resampler.h"
#include "runtime/source_block.h"

#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <memory>
#include <new>
#include <ostream>
#include <set>
#include <vector>

namespace morbex::host {
namespace {

// Limits of --rate in Hz, both included. A rate of 0 lies outside them and means the file's own.
constexpr double kMinRate = 1000.0;
constexpr double kMaxRate = 768000.0;
constexpr int kMaxChannels = 64;
// What one file of a batch may hold at most: its block, the source's buffers and the writer's,
// with room for a resampler; bounds the threads by the memory available.
constexpr size_t kDecodeJobBytes = 64u << 20;

// One planned output. planDecode sets readFrom to the input's name, runDecode redirects it for
// standard input, and decodeOne fills inputBytes in its own copy.
struct Job {
  std::string input;     // as the user named it; "-" for standard input
  std::string output;
  std::string readFrom;  // the file the source reads: the input, or standard input's copy
  off_t inputBytes = 0;  // its size when it was opened
};

// Drops the folder and the last extension only: "a/b.live.mp3" gives "b.live". A dot in first
// place starts no extension, so ".mp3" stays whole and the stem is not empty.
std::string stemOf(const std::string& path) {
  if (path == kStandardInputName) return "stdin";
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// The dot is looked for in the whole path, but a dot in a folder's name does no harm: "x.mp3/out"
// yields "mp3/out", which matches neither extension.
bool namesMpegFile(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == "mp3" || extension == "mp2";
}

// -o FOLDER/ names a folder to fill: made when missing, with its parents, as mkdir -p does.
bool makeOutputFolder(const std::string& folder, std::ostream& err) {
  // The overloads that take an error_code report failure through it instead of throwing.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // error is reused by is_directory, which runs only when the creation reported nothing. A path
  // that exists as something else leaves it clear, and that selects the second text below.
  if (!error && std::filesystem::is_directory(folder, error)) return true;
  err << "morbex-host: decode: cannot make the folder '" << folder
      << "': " << (error ? error.message() : "a file of that name is in the way") << "\n";
  return false;
}

// Everything that can be told from the command line alone, before any file is touched.
int planDecode(const DecodeOptions& options, AudioFormat* format, std::vector<Job>* jobs,
               std::ostream& err) {
  const auto usage = [&](const std::string& text) {
    err << "morbex-host: decode: " << text << "\n";
    return kExitUsage;
  };
  if (options.files.empty()) return usage("no input file");
  if (options.output.empty()) {
    return usage("needs -o FILE, -o FOLDER/ (one file per input) or -o - (standard output)");
  }
  // The test for finite values comes first because a NaN would pass the comparison with 0.
  if (!std::isfinite(options.start.seconds) || options.start.seconds < 0 ||
      options.start.samples < 0) {
    return usage("--start must be a time of 0 seconds or more");
  }
  // A duration of 0 is accepted; it leads to a wanted count of 0 in decodeOne, whose read loop
  // then does not run.
  if (options.duration && (!std::isfinite(options.duration->seconds) ||
                           options.duration->seconds < 0 || options.duration->samples < 0)) {
    return usage("--duration must be 0 seconds or more");
  }
  // The range is negated as a whole so that a NaN, for which both comparisons are false, is
  // refused too.
  if (options.rate != 0.0 && !(options.rate >= kMinRate && options.rate <= kMaxRate)) {
    return usage("--rate must lie between 1000 and 768000 Hz");
  }
  if (options.channels < 0 || options.channels > kMaxChannels) {
    return usage("--channels must lie between 1 and 64");
  }

  const bool toStandardOutput = options.output == kStandardOutputName;
  const bool toFolder = !toStandardOutput && namesFolder(options.output);
  // Tested before the outputs are named, so the user reads this reason and not a clash between two
  // files called "stdin" in the folder.
  if (std::count(options.files.begin(), options.files.end(), kStandardInputName) > 1) {
    return usage("standard input (-) can be read once");
  }
  if (options.files.size() > 1 && !toFolder) {
    return usage(std::to_string(options.files.size()) +
                 " inputs need a folder to write to (-o FOLDER/)" +
                 (toStandardOutput ? "; standard output takes one" : ""));
  }
  // --format wins over the output's name. Without it, a folder or standard output leaves the
  // container at the initial value of AudioFormat.
  if (!options.format.empty()) {
    const auto container = containerNamed(options.format);
    if (!container)
      return usage("--format must be wav, flac, aiff or raw, not '" + options.format + "'");
    format->container = *container;
  } else if (!toStandardOutput && !toFolder) {
    // An output that is an input is refused as such, whatever its name (checkOutput).
    if (namesMpegFile(options.output) && inputFileAt(options.output, options.files) == nullptr) {
      return usage("'" + options.output +
                   "' names an MPEG file; decode writes wav, flac, aiff or raw");
    }
    format->container = containerOfFileName(options.output).value_or(AudioContainer::kWav);
  }
  std::string reason;
  // Needs the container settled above, since the encoding is chosen for that container from --bits
  // and --float.
  if (!chooseEncoding(format->container, options.bits, options.floating, &format->encoding,
                      &reason)) {
    return usage(reason);
  }

  if (toFolder) {
    std::string folder = options.output;
    // back() needs a string that is not empty, which the check of the output above ensures.
    if (folder.back() != '/') folder += '/';
    std::set<std::string> seen;
    for (const std::string& file : options.files) {
      const std::string output = folder + stemOf(file) + "." + containerName(format->container);
      // Stems can meet although the inputs differ: a/song.mp3 and b/song.mp2 both become song.wav.
      // Letting that through would have two threads write one file.
      if (!seen.insert(output).second) {
        return usage("two inputs would both be written to '" + output + "'");
      }
      jobs->push_back({file, output, file});
    }
  } else {
    // Exactly one input is left here, because an empty list and several inputs without a folder
    // were refused above.
    jobs->push_back({options.files.front(), options.output, options.files.front()});
  }
  return 0;
}

// [any thread] One file, its output already allowed (replace: over an existing file).
int decodeOne(const LoadedModule& module, Job job, bool replace, const DecodeOptions& options,
              AudioFormat format, std::ostream& err) {
  SourcePtr source = openSource(module, job.readFrom, options.raw, err);
  if (source == nullptr) return kExitFailure;
  // The size is kept for the comparison after a short read. If stat fails it stays 0, and no later
  // size is below that, so a cut is then not reported.
  if (struct stat opened {}; ::stat(job.readFrom.c_str(), &opened) == 0)
    job.inputBytes = opened.st_size;

  const double fileRate = source->sampleRate();
  const int fileChannels = source->channelCount();
  // Negated like the range of --rate, so a NaN rate counts as unusable.
  if (!(fileRate >= 1.0) || fileChannels <= 0) {
    err << "morbex-host: '" << job.input << "' reports no usable format\n";
    return kExitFailure;
  }
  // For the rate and the channels alike, 0 means not given and takes the file's value.
  const double rate = options.rate != 0.0 ? options.rate : fileRate;
  const int channels = options.channels != 0 ? options.channels : fileChannels;
  // Sample counts on the command line are samples of the file.
  const double start = options.start.secondsAt(fileRate);
  const double length = source->lengthSeconds();
  if (std::isfinite(length) && start > length) {
    err << "morbex-host: '" << job.input << "': --start " << timeText(start)
        << " lies past the end of the audio at " << timeText(length) << "\n";
    return kExitFailure;
  }
  // What is left after the start, never below 0, then capped by --duration: a 10 s file with
  // --start 4 and --duration 8 leaves min(6, 8) = 6 s. A length that is not finite counts as 0.
  double seconds = std::max(0.0, (std::isfinite(length) ? length : 0.0) - start);
  if (options.duration) seconds = std::min(seconds, options.duration->secondsAt(fileRate));
  // Counted in output frames, not the file's: 6 s at --rate 48000 is 288000 frames even when the
  // file runs at 44100 Hz.
  const int64_t wanted = static_cast<int64_t>(std::llround(seconds * rate));
  // At least one frame a block, or the loop below would ask for nothing and get nowhere.
  const int blockFrames = std::clamp(options.blockFrames, 1, 1 << 20);

  // The writer is told a whole number of Hz, while the reads below go on with the rate as it is.
  format.rate = static_cast<int>(std::lround(rate));
  format.channels = channels;
  std::vector<double> block;
  try {
    // At the upper limits, 1048576 frames of 64 channels, this asks for 512 MiB of doubles. A
    // failure has to be caught here, because a batch job must not throw.
    block.resize(static_cast<size_t>(blockFrames) * static_cast<size_t>(channels));
  } catch (const std::bad_alloc&) {
    err << "morbex-host: out of memory\n";
    return kExitFailure;
  }
  // Opened only after the source, the start and the block have proved good, so a failure in any of
  // them does not touch the output.
  std::unique_ptr<OutputFile> file = OutputFile::open(job.output, replace, err);
  if (file == nullptr) return kExitFailure;
  std::string reason;
  // The writer is given *file and declared after it, so on every early return it is destroyed
  // first.
  std::unique_ptr<AudioWriter> writer = makeAudioWriter(format, *file, wanted, &reason);
  if (writer == nullptr) {
    err << "morbex-host: cannot write '" << job.output << "': " << reason << "\n";
    return kExitFailure;
  }

  ProgressBar progress(options.progress && !options.writing.quiet, err, fileLabel(job.input));
  progress.setSampleRate(rate);
  int64_t done = 0;
  // Each block's time is worked out afresh as start + done / rate, so rounding does not add up
  // over a long file.
  while (done < wanted) {
    // The last block may be smaller: 100000 frames in blocks of 4096 are 24 full blocks and one of
    // 1696.
    const int frames = static_cast<int>(std::min<int64_t>(blockFrames, wanted - done));
    // The first block is a jump; every later one follows its predecessor.
    const int got = readSourceBlock(*source, start + static_cast<double>(done) / rate, rate,
                                    channels, frames, block.data(), done == 0);
    // A block shorter than asked for is still written, before the test below ends the loop.
    if (got > 0 && !writer->write(block.data(), got)) {
      progress.end();
      err << "morbex-host: writing '" << job.output << "' failed: " << writer->error() << "\n";
      return kExitFailure;  // the temporary file goes with the OutputFile
    }
    done += got;
    progress.show(done, wanted);
    if (got < frames) break;  // the end of the audio
  }
  progress.end();
  if (!writer->finish()) {
    err << "morbex-host: finishing '" << job.output << "' failed: " << writer->error() << "\n";
    return kExitFailure;
  }
  // Keep this order: finish, destroy the writer, then commit. That way nothing the writer does can
  // reach the file after it is committed.
  writer.reset();
  if (!file->commit(err)) return kExitFailure;
  // The status line goes to err even on success, because standard output may be carrying the
  // audio.
  if (!options.writing.quiet) {
    err << "Wrote " << done << " frames (" << timeText(static_cast<double>(done) / rate) << ") at "
        << format.rate << " Hz, " << channels << (channels == 1 ? " channel" : " channels") << ", "
        << containerName(format.container) << " " << encodingText(format.encoding) << " to "
        << (file->isStandardOutput() ? "standard output" : job.output) << "\n";
  }
  // The short output is already committed and stays in place; the message and the exit status are
  // what tell the user.
  if (done < wanted) {
    // The file is shorter than it was when opened (cut while it was read), or the module could
    // not decode the rest: either way the output lacks audio the input promised.
    struct stat now {};
    // Standard input is left out because its name "-" is not the path that was read. Otherwise a
    // size of 5000000 bytes when opened and 3000000 now counts as cut, while an equal or larger
    // size does not.
    const bool cut = job.input != kStandardInputName && ::stat(job.input.c_str(), &now) == 0 &&
                     now.st_size < job.inputBytes;
    err << "morbex-host: '" << job.input << "': ";
    if (cut) {
      err << "the file was cut while it was read (" << job.inputBytes << " bytes when opened, "
          << now.st_size << " now); ";
    } else {
      err << "the module delivered no more audio; ";
    }
    err << "the output holds " << done << " of " << wanted << " frames\n";
    return kExitFailure;
  }
  return 0;
}

}  // namespace

int runDecode(const DecodeOptions& options, std::ostream& out, std::ostream& err) {
  AudioFormat format;
  std::vector<Job> jobs;
  if (const int status = planDecode(options, &format, &jobs, err); status != 0) return status;
  if (options.output == kStandardOutputName && ::isatty(STDOUT_FILENO) != 0) {
    err << "morbex-host: decode: standard output is a terminal; redirect it or name a file\n";
    return kExitUsage;
  }
  // Made before checkOutput looks at paths inside it. The folder stays even when no job ends up
  // writing to it.
  if (namesFolder(options.output) && !makeOutputFolder(options.output, err)) return kExitFailure;
  // Declared outside the loop because the job takes only the path; the copy has to last until the
  // decoding is over.
  std::unique_ptr<StandardInputCopy> standardInput;
  for (Job& job : jobs) {
    // planDecode let at most one "-" through, so the copy is made once at most.
    if (job.input != kStandardInputName) continue;
    standardInput = StandardInputCopy::make(err);
    if (standardInput == nullptr) return kExitFailure;
    job.readFrom = standardInput->path();
  }
  // Loaded once for all jobs and held until this function returns, after decodeOne has destroyed
  // each source it opened.
  auto module = openModule(options.module, err);
  if (module == nullptr) return kExitFailure;
  // Every output is decided first, in order, here: the question "Overwrite?" is one at a time.
  int status = 0;
  std::vector<Job> allowed;
  // Runs index for index with allowed; the batch looks both up by the same number.
  std::vector<char> replaces;
  for (const Job& job : jobs) {
    bool replace = false;
    // Gets every input, not only this job's, so that one job's output can be checked against a
    // file another job reads.
    const OutputDecision decision =
        checkOutput(job.output, options.files, options.writing, err, &replace);
    if (decision == OutputDecision::kWrite) {
      allowed.push_back(job);
      replaces.push_back(replace ? 1 : 0);
    } else if (exitStatusWithout(decision) != 0) {
      // A refused output makes the final status 1 but does not stop the other jobs; a skipped one
      // leaves it as it is.
      status = kExitFailure;
    }
  }
  // Counts allowed jobs, not inputs: three files with two skipped come here and get a progress bar
  // of their own. With none allowed, the batch below runs over 0 jobs and the status from the loop
  // is returned.
  if (allowed.size() == 1) {
    if (decodeOne(*module, allowed.front(), replaces.front() != 0, options, format, err) != 0)
      status = kExitFailure;
    return status;
  }
  // A batch: one progress line for all of it instead of one a file.
  DecodeOptions each = options;
  each.progress = false;
  // The batch settings hold only a pointer to this list, so it has to outlive runBatch.
  std::vector<std::string> names;
  for (const Job& job : allowed) names.push_back(job.input);
  BatchSettings batch;
  // At 64 MiB a job, 1 GiB of available memory allows 16 threads at most, whatever --jobs asks
  // for.
  batch.threads = batchThreadCount(options.jobs, allowed.size(), kDecodeJobBytes);
  batch.command = "decode";
  batch.names = &names;
  batch.progress = options.progress && !options.writing.quiet;
  const int batchStatus = runBatch(
      allowed.size(),
      [&](size_t index, std::ostream& /*jobOut*/, std::ostream& jobErr) {
        // The captures by reference hold because runBatch returns a status only once the jobs are
        // done. Messages go to jobErr, not err, or those of different files would mix.
        return decodeOne(*module, allowed[index], replaces[index] != 0, each, format, jobErr);
      },
      batch, out, err);
  return batchStatus != 0 ? kExitFailure : status;
}

HostCommand decodeCommand() {
  // Times and the rate are kept as text, since their own parsers read them in the run step and can
  // explain a refusal.
  struct Parsed {
    DecodeOptions options;
    std::string start;
    std::string duration;
    std::string rate;
    OverwriteFlags flags;
  };
  // Shared by both functions below, which outlive this call. The command line library stores
  // references to these fields, so they must stay at one address until run has read them.
  auto parsed = std::make_shared<Parsed>();
  return {
      "decode", "Decode files to WAV, FLAC, AIFF or raw samples through the module",
      [parsed](CLI::App& command) {
        DecodeOptions& options = parsed->options;
        command.add_option("file", options.files, "MPEG audio files; - reads standard input")
            ->required();
        command.add_option(
            "-o,--output", options.output,
            "File to write, FOLDER/ for one file per input, or - for standard output");
        command.add_option("--format", options.format,
                           "wav, flac, aiff or raw (default: from the output's name, else wav)");
        command.add_option("--bits", options.bits,
                           "16, 24 or 32-bit integer samples; 32 or 64 with --float "
                           "(default: 32-bit float; 24-bit for FLAC)");
        command.add_flag("--float", options.floating, "Floating-point samples");
        addOverwriteFlags(command, &parsed->flags);
        command.add_option("--module", options.module, "Module to load");
        addTimeOption(command, "--start", &parsed->start, "Where to start");
        addTimeOption(command, "--duration", &parsed->duration,
                      "How much to decode, to the end when not given");
        command
            .add_option("--rate", parsed->rate,
                        "Output sample rate in Hz, or kHz with k (44.1k); the host resamples: " +
                            resamplerQualityText())
            ->type_name("RATE");
        command.add_option("--channels", options.channels, "Output channel count");
        command.add_flag("--raw", options.raw, "Keep the encoder's delay and padding");
        command.add_option("-j,--jobs", options.jobs,
                           "Files decoded at once (default: one per processor)")
            ->check(CLI::Range(1, kMaxBatchThreads));
      },
      [parsed](std::ostream& out, std::ostream& err) {
        // A copy, so the values worked out below do not change what the parse left.
        DecodeOptions options = parsed->options;
        // An empty text means the option was not given, and the default start stays.
        if (!parsed->start.empty() &&
            !readTimeOption("--start", parsed->start, &options.start, err)) {
          return kExitUsage;
        }
        if (!parsed->duration.empty()) {
          TimeArgument duration;
          if (!readTimeOption("--duration", parsed->duration, &duration, err)) return kExitUsage;
          // Warns only; the value is still used as a sample count.
          warnShortSampleDuration("--duration", parsed->duration, duration, err);
          options.duration = duration;
        }
        // Turns a text such as 44.1k into 44100. The limits are checked later, in planDecode.
        if (!parsed->rate.empty()) {
          int hertz = 0;
          std::string reason;
          if (!parseRateArgument(parsed->rate, &hertz, &reason)) {
            err << "morbex-host: decode: --rate: " << reason << "\n";
            return kExitUsage;
          }
          options.rate = hertz;
        }
        options.writing = outputOptionsOf(parsed->flags);
        // Says only whether someone is watching; --quiet is weighed against it where a bar or a
        // batch is set up.
        options.progress = progressWanted();
        return runDecode(options, out, err);
      }};
}

}  // namespace morbex::host
