#pragma once
// morbex-host peaks FILE -o wave.png: a min/max waveform of each channel with a time axis,
// drawn from the peaks the module's source serves at the picture's resolution (width /
// duration peaks per second). The peak file is built first through the module's build calls
// when it is missing, so a picture of the whole file comes from the peak file and a zoomed one
// from the module's high-resolution path. --values also writes the peaks as text.
//
// morbex-host peaks --discard FILE: deletes the file's peak files through the module.

#include "host/commands/command_table.h"

#include <iosfwd>
#include <optional>
#include <string>

namespace morbex::host {

struct PeaksOptions {
  std::string module;
  std::string file;
  std::string output;               // PNG to write; may be empty when values is set
  std::string values;               // text file of time, channel, min, max; empty: none
  int width = 1200;                 // pixels, one peak per column
  int height = 300;                 // pixels, the time axis included
  double start = 0.0;               // seconds of source time
  std::optional<double> duration;   // seconds; default: to the end of the file
  bool discard = false;             // delete the peak files instead of drawing
  bool progress = false;            // a progress bar on err while the peak file is built
};

// The picture's limits.
inline constexpr int kMinPeaksWidth = 16;
inline constexpr int kMaxPeaksWidth = 16384;
inline constexpr int kMinPeaksHeight = 48;
inline constexpr int kMaxPeaksHeight = 8192;
// The strip at the bottom that holds the time axis.
inline constexpr int kTimeAxisHeight = 22;

// [main thread] Returns the exit status; a failed output file is removed.
int runPeaks(const PeaksOptions& options, std::ostream& out, std::ostream& err);
// [main thread] The table entry of "peaks"; its run shows the progress bar when standard
// error is a terminal.
HostCommand peaksCommand();

}  // namespace morbex::host
