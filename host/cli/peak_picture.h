#pragma once
// A waveform picture: a lane per channel with each peak's min/max as one column and a light
// zero line, and beneath them a time axis in source time with ticks at round times (1, 2 or 5
// of a power of ten below a second, then 1, 2, 5, 10, 15 and 30 seconds and minutes, then
// hours). Amplitude linear or in decibels, optionally normalised to the loudest peak shown;
// colours of the waveform and the background as chosen. Drawn with cairo, loaded at the first
// picture (cairo_api.h), into a PNG.

#include "cli/output_file.h"

#include <iosfwd>
#include <string>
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
struct Rgb {
  double r = 0, g = 0, b = 0;  // 0..1
};

enum class AmplitudeScale { kLinear, kDecibels };
// The quietest level the decibel scale shows, at the lane's middle.
inline constexpr double kDecibelFloor = -60.0;

struct PeakPictureView {
  int width = 0;
  int height = 0;
  double start = 0;     // seconds at the left edge
  double duration = 0;  // seconds across the width
  AmplitudeScale scale = AmplitudeScale::kLinear;
  double gain = 1.0;  // applied before the scale (normalising sets it)
  Rgb wave{0.08, 0.2, 0.45};
  Rgb background{1, 1, 1};
};

// [any thread] Reads "RRGGBB" or "#RRGGBB"; false for anything else.
bool parseColor(const std::string& text, Rgb* color);
// [any thread] The gain that brings the loudest of peaks to full scale (1 when all are silent).
double normalizingGain(const ServedPeaks& peaks);
// [any thread] Where a value lands in a lane, -1 (bottom) to 1 (top), with view's gain and
// scale.
double lanePosition(double value, const PeakPictureView& view);
// [any thread] The tick step in seconds for the given scale: the smallest round step that
// leaves at least minPixels between ticks.
double tickStep(double secondsPerPixel, double minPixels);

// The strip at the bottom that holds the time axis.
inline constexpr int kTimeAxisHeight = 22;

// [main thread] Draws peaks as view asks and writes the PNG to file; false after writing the
// reason to err (cairo missing, a picture too large, a failed write).
bool drawPeakPicture(const ServedPeaks& peaks, const PeakPictureView& view, OutputFile& file,
                     std::ostream& err);

}  // namespace morbex::host
