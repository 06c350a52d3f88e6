#pragma once
// A waveform picture: a lane per channel with each peak's min/max as one column and a light
// zero line, and beneath them a time axis in source time with ticks on a 1-2-5 series. Drawn
// with cairo, loaded at the first picture (cairo_api.h), into a PNG.

#include "cli/output_file.h"

#include <iosfwd>
#include <vector>

namespace morbex::host {

// Peaks as a source served them: count peaks of channels interleaved values each.
struct ServedPeaks {
  int channels = 0;
  int count = 0;              // peaks served
  double rate = 0;            // peaks per second
  std::vector<double> maxes;  // count x channels
  std::vector<double> mins;
};

// What the picture shows: its size in pixels, one peak per column, and the stretch of source
// time across its width.
struct PeakPictureView {
  int width = 0;
  int height = 0;
  double start = 0;     // seconds at the left edge
  double duration = 0;  // seconds across the width
};

// The strip at the bottom that holds the time axis.
inline constexpr int kTimeAxisHeight = 22;

// [main thread] Draws peaks as view asks and writes the PNG to file; false after writing the
// reason to err (cairo missing, a picture too large, a failed write).
bool drawPeakPicture(const ServedPeaks& peaks, const PeakPictureView& view, OutputFile& file,
                     std::ostream& err);

}  // namespace morbex::host
