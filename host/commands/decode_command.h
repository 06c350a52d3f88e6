#pragma once
// morbex-host decode FILE -o OUT.wav: decodes through the module's source in host-sized blocks,
// as a playing host reads, and writes a WAV file (32-bit float unless --bits asks for PCM).

#include "host/commands/command_table.h"

#include <iosfwd>
#include <optional>
#include <string>

namespace morbex::host {

struct DecodeOptions {
  std::string module;
  std::string file;
  std::string output;
  double start = 0.0;               // seconds of source time
  std::optional<double> duration;   // seconds; default: to the end of the file
  double rate = 0.0;                // output rate; 0: the file's (the module resamples otherwise)
  int channels = 0;                 // output channels; 0: the file's
  bool raw = false;                 // keep the encoder's delay and padding
  int bits = 32;                    // 32: float, 16 or 24: integer PCM
  int blockFrames = 4096;
  bool progress = false;            // a progress bar on err
};

// Host-sized block; also the default of DecodeOptions::blockFrames.
constexpr int kDecodeBlockFrames = 4096;

// [main thread] Returns the exit status; a failed output file is removed.
int runDecode(const DecodeOptions& options, std::ostream& out, std::ostream& err);
// [main thread] The table entry of "decode"; its run shows the progress bar when standard
// error is a terminal.
HostCommand decodeCommand();

}  // namespace morbex::host
