#include "host/commands/decode_command.h"

#include "host/commands/command_support.h"

#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <ostream>
#include <vector>

namespace morbex::host {
namespace {

constexpr double kMinRate = 1000.0;
constexpr double kMaxRate = 768000.0;
constexpr int kMaxChannels = 64;

int subtypeFor(int bits) {
  switch (bits) {
    case 16:
      return SF_FORMAT_PCM_16;
    case 24:
      return SF_FORMAT_PCM_24;
    case 32:
      return SF_FORMAT_FLOAT;
    default:
      return 0;
  }
}

}  // namespace

int runDecode(const DecodeOptions& options, std::ostream& out, std::ostream& err) {
  const int subtype = subtypeFor(options.bits);
  if (subtype == 0) {
    err << "morbex-host: --bits must be 16, 24 or 32\n";
    return 2;
  }
  if (!std::isfinite(options.start) || options.start < 0) {
    err << "morbex-host: --start must be a time of 0 seconds or more\n";
    return 2;
  }
  if (options.duration && (!std::isfinite(*options.duration) || *options.duration < 0)) {
    err << "morbex-host: --duration must be 0 seconds or more\n";
    return 2;
  }
  if (options.rate != 0.0 && !(options.rate >= kMinRate && options.rate <= kMaxRate)) {
    err << "morbex-host: --rate must lie between 1000 and 768000 Hz\n";
    return 2;
  }
  if (options.channels < 0 || options.channels > kMaxChannels) {
    err << "morbex-host: --channels must lie between 1 and 64\n";
    return 2;
  }
  const int blockFrames = std::clamp(options.blockFrames, 1, 1 << 20);

  auto module = openModule(options.module, err);
  if (module == nullptr) return 1;
  SourcePtr source = openSource(*module, options.file, options.raw, err);
  if (source == nullptr) return 1;

  const double fileRate = source->sampleRate();
  const int fileChannels = source->channelCount();
  if (!(fileRate >= 1.0) || fileChannels <= 0) {
    err << "morbex-host: '" << options.file << "' reports no usable format\n";
    return 1;
  }
  const double rate = options.rate != 0.0 ? options.rate : fileRate;
  const int channels = options.channels != 0 ? options.channels : fileChannels;
  const double length = source->lengthSeconds();
  double seconds = std::max(0.0, (std::isfinite(length) ? length : 0.0) - options.start);
  if (options.duration) seconds = std::min(seconds, *options.duration);
  const int64_t wanted = static_cast<int64_t>(std::llround(seconds * rate));

  SF_INFO format{};
  format.samplerate = static_cast<int>(std::lround(rate));
  format.channels = channels;
  format.format = SF_FORMAT_WAV | subtype;
  SNDFILE* wav = sf_open(options.output.c_str(), SFM_WRITE, &format);
  if (wav == nullptr) {
    err << "morbex-host: cannot write '" << options.output << "': " << sf_strerror(nullptr) << "\n";
    return 1;
  }
  // Integer output clips instead of wrapping around.
  sf_command(wav, SFC_SET_CLIPPING, nullptr, SF_TRUE);

  std::vector<double> block;
  try {
    block.resize(static_cast<size_t>(blockFrames) * static_cast<size_t>(channels));
  } catch (const std::bad_alloc&) {
    sf_close(wav);
    std::remove(options.output.c_str());
    err << "morbex-host: out of memory\n";
    return 1;
  }
  ProgressBar progress(options.progress, err);
  int64_t done = 0;
  bool failed = false;
  while (done < wanted) {
    const int frames = static_cast<int>(std::min<int64_t>(blockFrames, wanted - done));
    SampleTransfer transfer{};
    transfer.startTime = options.start + static_cast<double>(done) / rate;
    transfer.sampleRate = rate;
    transfer.channels = channels;
    transfer.frames = frames;
    transfer.samples = block.data();
    // The first block is a jump; every later one follows its predecessor.
    transfer.continuityMarker = done == 0 ? kDiscontinuousBlock : 0.0;
    source->readSamples(&transfer);
    const int got = std::clamp(transfer.framesWritten, 0, frames);
    if (got > 0 && sf_writef_double(wav, block.data(), got) != got) {
      err << "\nmorbex-host: writing '" << options.output << "' failed: " << sf_strerror(wav) << "\n";
      failed = true;
      break;
    }
    done += got;
    progress.show(done, wanted);
    if (got < frames) break;  // the end of the audio
  }
  progress.end();
  if (sf_close(wav) != 0 && !failed) {
    err << "morbex-host: finishing '" << options.output << "' failed\n";
    failed = true;
  }
  if (failed) {
    std::remove(options.output.c_str());
    return 1;
  }
  out << "Wrote " << done << " frames (" << timeText(static_cast<double>(done) / rate) << ") at "
      << format.samplerate << " Hz, " << channels << (channels == 1 ? " channel" : " channels")
      << ", " << (options.bits == 32 ? "32-bit float" : std::to_string(options.bits) + "-bit PCM")
      << " to " << options.output << "\n";
  if (done < wanted) {
    out << "The audio ended " << (wanted - done) << " frames before the expected length\n";
  }
  return 0;
}

HostCommand decodeCommand() {
  auto options = std::make_shared<DecodeOptions>();
  return {"decode", "Decode a file to WAV through the module",
          [options](CLI::App& command) {
            command.add_option("file", options->file, "MPEG audio file")->required();
            command.add_option("-o,--output", options->output, "WAV file to write")->required();
            command.add_option("--module", options->module, "Module to load");
            command.add_option("--start", options->start, "Start time in seconds");
            command.add_option("--duration", options->duration,
                               "Seconds to decode (default: to the end)");
            command.add_option("--rate", options->rate,
                               "Output sample rate in Hz (the host resamples)");
            command.add_option("--channels", options->channels, "Output channel count");
            command.add_flag("--raw", options->raw, "Keep the encoder's delay and padding");
            command.add_option("--bits", options->bits, "32 (float, default), 24 or 16 (PCM)")
                ->check(CLI::IsMember({16, 24, 32}));
          },
          [options](std::ostream& out, std::ostream& err) {
            // A bar redrawn in place is only for someone watching; a log or a pipe gets none.
            options->progress = ::isatty(STDERR_FILENO) != 0;
            return runDecode(*options, out, err);
          }};
}

}  // namespace morbex::host
