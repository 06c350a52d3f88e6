/*
 * Renders served peaks as a PNG and streams the bytes into an output file. Amplitudes pass through
 * lanePosition, which applies the view's gain and scale and yields a height from -1 to 1 that
 * drawLanes turns into pixels. The axis takes its spacing from tickStep and its text from
 * axisLabel. Cairo is reached through the function table from cairoApi, so drawPeakPicture fetches
 * that first and gives up when it is null. Nothing here commits the file: after a true result that
 * is left to the caller.
 */
#include "cli/peak_picture.h"

#include "cli/cairo_api.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

namespace morbex::host {
namespace {

struct SurfaceDeleter {
  // Carried by the deleter because surfaceDestroy is called through it; the table must outlive the
  // surface.
  const CairoApi* cairo;
  void operator()(cairo_surface_t* surface) const { cairo->surfaceDestroy(surface); }
};
struct ContextDeleter {
  const CairoApi* cairo;
  void operator()(cairo_t* cr) const { cairo->destroy(cr); }
};

// A time on the axis, with as many decimals as the tick step needs.
std::string axisLabel(double seconds, double step) {
  // The digits needed to tell steps apart: 0.5 gives ceil(0.301) = 1, 0.05 gives ceil(1.301) = 2.
  // The 1e-9 keeps 0.01 at 2 if its logarithm comes out a hair too large.
  const int decimals =
      step >= 1.0 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  // Rounded before it is split, so that a carry reaches the minutes: 59.96 at one decimal becomes
  // 60.0 and reads 1:00.0.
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

// Cairo calls this with each piece of the encoded PNG; an error status makes the write fail, and
// the errno that writeAll left is read by drawPeakPicture.
cairo_status_t writePngBytes(void* closure, const unsigned char* data, unsigned int length) {
  return static_cast<OutputFile*>(closure)->writeAll(data, length) ? CAIRO_STATUS_SUCCESS
                                                                   : CAIRO_STATUS_WRITE_ERROR;
}

// A lane per channel: its zero line, the border above it, and one column per peak.
void drawLanes(const CairoApi* cairo, cairo_t* c, const ServedPeaks& peaks,
               const PeakPictureView& view) {
  const int channels = peaks.channels;
  // The axis strip is taken off first: a height of 222 with two channels gives lanes of 100
  // pixels, each with a half of 49 that leaves a pixel free at either edge.
  const double laneHeight = static_cast<double>(view.height - kTimeAxisHeight) / channels;
  for (int ch = 0; ch < channels; ++ch) {
    const double top = ch * laneHeight;
    const double middle = top + laneHeight / 2;
    const double half = laneHeight / 2 - 1;
    // The zero line and the lane's border stay light, so that silence reads as blank.
    cairo->setSourceRgb(c, 0.86, 0.86, 0.86);
    cairo->setLineWidth(c, 1);
    // A line one pixel wide is centred on its path, so the added 0.5 makes it cover one row
    // sharply instead of blurring over two.
    cairo->moveTo(c, 0, std::floor(middle) + 0.5);
    cairo->lineTo(c, view.width, std::floor(middle) + 0.5);
    cairo->stroke(c);
    if (ch > 0) {
      cairo->setSourceRgb(c, 0.7, 0.7, 0.7);
      cairo->moveTo(c, 0, std::floor(top) + 0.5);
      cairo->lineTo(c, view.width, std::floor(top) + 0.5);
      cairo->stroke(c);
    }
    // One column per peak, from its max down to its min.
    cairo->setSourceRgb(c, view.wave.r, view.wave.g, view.wave.b);
    for (int x = 0; x < peaks.count && x < view.width; ++x) {
      const size_t at =
          static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(ch);
      const double hi = lanePosition(peaks.maxes[at], view);
      const double lo = lanePosition(peaks.mins[at], view);
      // A peak whose max lies below its min has no column.
      if (!(hi >= lo)) continue;
      // y grows downwards, so the column starts at its max: with middle 50 and half 49, a peak
      // from 0.5 to -0.25 starts at 25.5 and is 36.75 high.
      cairo->rectangle(c, x, middle - hi * half, 1, (hi - lo) * half);
    }
    // One fill paints all the columns gathered in the path and clears it for the next lane.
    cairo->fill(c);
  }
}

// The time axis: a line, ticks and labels in source time.
void drawTimeAxis(const CairoApi* cairo, cairo_t* c, const PeakPictureView& view) {
  const double axisTop = view.height - kTimeAxisHeight;
  cairo->setSourceRgb(c, 0.25, 0.25, 0.25);
  cairo->setLineWidth(c, 1);
  cairo->moveTo(c, 0, axisTop + 0.5);
  cairo->lineTo(c, view.width, axisTop + 0.5);
  cairo->stroke(c);
  cairo->selectFontFace(c, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo->setFontSize(c, 10);
  const double secondsPerPixel = view.duration / view.width;
  const double step = tickStep(secondsPerPixel, 90);
  // The first multiple of step at or after the left edge: start 12.3 with step 5 gives tick 3, at
  // 15 s. The 1e-9 saves a tick that lies on the edge from a rounding error in the division.
  const int64_t firstTick = static_cast<int64_t>(std::ceil(view.start / step - 1e-9));
  for (int64_t tick = std::max<int64_t>(firstTick, 0); tick * step <= view.start + view.duration;
       ++tick) {
    // Multiplied from a whole tick number, not summed, so that errors do not build up across the
    // axis.
    const double t = static_cast<double>(tick) * step;
    const double x = std::floor((t - view.start) / secondsPerPixel) + 0.5;
    cairo->moveTo(c, x, axisTop);
    cairo->lineTo(c, x, axisTop + 5);
    cairo->stroke(c);
    cairo->moveTo(c, x + 2, axisTop + 16);
    cairo->showText(c, axisLabel(t, step).c_str());
  }
}

}  // namespace

// color is written only after all six digits have passed, so it keeps its value on false. "80"
// reads as 8 * 16 + 0 = 128, which becomes about 0.502.
bool parseColor(const std::string& text, Rgb* color) {
  std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  if (hex.size() != 6) return false;
  int values[3];
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = hex[static_cast<size_t>(2 * i + k)];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      v = v * 16 + digit;
    }
    values[i] = v;
  }
  *color = {values[0] / 255.0, values[1] / 255.0, values[2] / 255.0};
  return true;
}

double normalizingGain(const ServedPeaks& peaks) {
  double loudest = 0;
  const size_t n = static_cast<size_t>(peaks.count) * static_cast<size_t>(peaks.channels);
  // The bound looks at maxes alone, so mins must be at least as long.
  for (size_t i = 0; i < n && i < peaks.maxes.size(); ++i) {
    loudest = std::max({loudest, std::fabs(peaks.maxes[i]), std::fabs(peaks.mins[i])});
  }
  // A loudest value of 0.25 gives a gain of 4; silence or an infinite peak leaves the level as it
  // is.
  return loudest > 0 && std::isfinite(loudest) ? 1.0 / loudest : 1.0;
}

double lanePosition(double value, const PeakPictureView& view) {
  const double v = value * view.gain;
  if (!std::isfinite(v)) return 0;
  if (view.scale == AmplitudeScale::kLinear) return std::clamp(v, -1.0, 1.0);
  // Decibels: full scale at the edge, kDecibelFloor and below at the middle, each side mirrored.
  const double magnitude = std::fabs(v);
  if (magnitude <= 0) return 0;
  // 0.1 is -20 dB, a third of the way down to the floor, and lands at 1 - 20/60 = 0.667; -0.1
  // lands at -0.667.
  const double level = std::clamp(1.0 - 20.0 * std::log10(magnitude) / kDecibelFloor, 0.0, 1.0);
  return v < 0 ? -level : level;
}

double tickStep(double secondsPerPixel, double minPixels) {
  // Round times a reader counts in: decimal steps below a second, then the clock's own.
  static const double kClockSteps[] = {1,   2,   5,    10,   15,   30,    60,    120,   300,
                                       600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
  const double wanted = secondsPerPixel * minPixels;
  if (wanted < 1.0) {
    double step = 1e-6;
    // Climbs 1, 2, 5, 10 from a microsecond: a wanted 0.03 passes 0.01 and 0.02 and stops at 0.05.
    // The mantissa limits lie between those values, so a slightly inexact step still finds its
    // successor.
    for (int i = 0; step < wanted && i < 60; ++i) {
      const double base = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
      const double mantissa = step / base;
      step = (mantissa < 1.5 ? 2.0 : mantissa < 3.5 ? 5.0 : 10.0) * base;
    }
    return step;
  }
  for (double step : kClockSteps) {
    if (step >= wanted) return step;
  }
  // Beyond the table, whole days: 200000 seconds become three days, 259200.
  return std::ceil(wanted / 86400.0) * 86400.0;
}

bool drawPeakPicture(const ServedPeaks& peaks, const PeakPictureView& view, OutputFile& file,
                     std::ostream& err) {
  std::string why;
  const CairoApi* cairo = cairoApi(&why);
  if (cairo == nullptr) {
    err << "morbex-host: cannot draw the picture: " << why << "\n";
    return false;
  }
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo->imageSurfaceCreate(CAIRO_FORMAT_RGB24, view.width, view.height),
      SurfaceDeleter{cairo});
  // Cairo reports a size it cannot make through the surface's status, not through a null pointer.
  if (cairo->surfaceStatus(surface.get()) != CAIRO_STATUS_SUCCESS) {
    err << "morbex-host: cannot make a picture of " << view.width << " x " << view.height << "\n";
    return false;
  }
  std::unique_ptr<cairo_t, ContextDeleter> cr(cairo->create(surface.get()), ContextDeleter{cairo});
  cairo_t* c = cr.get();
  cairo->setSourceRgb(c, view.background.r, view.background.g, view.background.b);
  cairo->paint(c);

  drawLanes(cairo, c, peaks, view);
  drawTimeAxis(cairo, c, view);
  cairo->surfaceFlush(surface.get());
  // Cleared so that the message below names a cause only if one was set during this write, not one
  // left from an earlier call.
  errno = 0;
  if (cairo->surfaceWriteToPngStream(surface.get(), writePngBytes, &file) != CAIRO_STATUS_SUCCESS) {
    err << "morbex-host: cannot write '" << file.path() << "'"
        << (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()) << "\n";
    return false;  // the temporary file goes with the OutputFile
  }
  return true;
}

}  // namespace morbex::host
