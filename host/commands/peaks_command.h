#pragma once
// morbex-host peaks FILE -o wave.png: a min/max waveform of each channel with a time axis,
// drawn from the peaks the module's source serves at the picture's resolution (width /
// duration peaks per second). The peak file is built first through the module's build calls
// when it is missing, so a picture of the whole file comes from the peak file and a zoomed one
// from the module's high-resolution path. --values also writes the peaks as text.
// Both outputs are written safely (output_file.h); -y, -n and -q as for decode. --scale db
// draws the amplitude in decibels, --normalize brings the loudest peak shown to full scale,
// --colors WAVE[,BACKGROUND] sets the colours.
//
// morbex-host peaks --discard FILE: deletes the file's peak files through the module.

#include "cli/output_file.h"
#include "cli/peak_picture.h"
#include "cli/time_argument.h"
#include "commands/command_table.h"

#include <iosfwd>
#include <optional>
#include <string>

namespace morbex::host {

struct PeaksOptions {
  std::string module;
  std::string file;
  std::string output;              // PNG to write; may be empty when values is set
  std::string values;              // text file of time, channel, min, max; empty: none
  int width = 1200;                // pixels, one peak per column
  int height = 300;                // pixels, the time axis included
  TimeArgument start;                    // source time
  std::optional<TimeArgument> duration;  // default: to the end of the file
  bool discard = false;                  // delete the peak files instead of drawing
  AmplitudeScale scale = AmplitudeScale::kLinear;
  bool normalize = false;  // the loudest peak shown reaches full scale
  Rgb wave{0.08, 0.2, 0.45};
  Rgb background{1, 1, 1};
  OutputOptions writing;
  bool progress = false;  // a progress bar on err while the peak file is built
};

// The picture's limits.
inline constexpr int kMinPeaksWidth = 16;
inline constexpr int kMaxPeaksWidth = 16384;
inline constexpr int kMinPeaksHeight = 48;
inline constexpr int kMaxPeaksHeight = 8192;

// [main thread] Returns the exit status: 0 done (also when -n skipped the outputs), 1 a failed
// job or a refused output, 2 bad options. The picture and the values go through OutputFile,
// both decided before any work: never over the input, over an existing file only when
// allowed, and neither is left half-written. The status lines go to out.
int runPeaks(const PeaksOptions& options, std::ostream& out, std::ostream& err);
// [main thread] The table entry of "peaks"; its run shows the progress bar when standard
// error is a terminal and asks before overwriting when standard input is one.
HostCommand peaksCommand();

}  // namespace morbex::host
