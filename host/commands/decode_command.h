#pragma once
// morbex-host decode FILE... -o OUT: decodes through the module's source in host-sized blocks,
// as a playing host reads, and writes WAV, FLAC, AIFF or raw samples (32-bit float unless
// --bits or the format asks otherwise) to a file, to a folder (one file each), or to standard
// output ("-o -"). Every output goes through OutputFile: never over an input, never over an
// existing file unless allowed, never left half-written.

#include "cli/output_file.h"
#include "cli/time_argument.h"
#include "commands/command_table.h"
#include "runtime/source_block.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace morbex::host {

struct DecodeOptions {
  std::string module;
  std::vector<std::string> files;
  std::string output;                    // a file, a folder (ends in '/' or exists) or "-"
  std::string format;                    // wav, flac, aiff, raw; empty: from the output's name
  TimeArgument start;                    // source time
  std::optional<TimeArgument> duration;  // default: to the end of the file
  double rate = 0.0;      // output rate; 0: the file's (the module resamples otherwise)
  int channels = 0;       // output channels; 0: the file's
  bool raw = false;       // keep the encoder's delay and padding
  int bits = 0;           // 0: the format's default; 16, 24, 32 (64 with floating)
  bool floating = false;  // float samples
  OutputOptions writing;  // with quiet, nothing on err but errors
  int blockFrames = kHostBlockFrames;
  bool progress = false;  // a progress bar on err
  int jobs = 0;           // files decoded at once; 0: as many as the processors (batch_runner.h)
};

// [main thread] Decodes every file, several at once (options.jobs), each reported in its turn;
// returns 0 when all were written (or skipped by -n), 1 when one failed, 2 for a usage error (checked before anything is written). The status
// lines go to err; out is not used, since it may carry the audio.
int runDecode(const DecodeOptions& options, std::ostream& out, std::ostream& err);
// [main thread] The table entry of "decode"; its run shows the progress bar when standard
// error is a terminal and asks before overwriting when standard input is one.
HostCommand decodeCommand();

}  // namespace morbex::host
