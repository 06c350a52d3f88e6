/*
 * Draws a progress line on a terminal and redraws it in place. show decides whether a redraw is
 * due, lineAt composes the text, and end moves to a fresh line. The last percentage, time and
 * width drawn are kept between calls, to limit redraws and to wipe leftovers. A disabled bar
 * writes nothing.
 */
#include "cli/progress_bar.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

namespace morbex::host {
namespace {

constexpr int kBarWidth = 30;
// Between two redraws of the same percentage, so that the times move without flooding a slow
// terminal.
constexpr double kRedrawSeconds = 0.1;
// Before this much time an estimate says nothing yet.
constexpr double kFirstEstimateSeconds = 0.5;

double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string fileLabel(const std::string& path) {
  if (path == "-") return "standard input";
  const size_t slash = path.rfind('/');
  // A path ending in a slash has no name after it and is kept whole.
  return slash != std::string::npos && slash + 1 < path.size() ? path.substr(slash + 1) : path;
}

std::string clockText(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // Rounded to the nearest second before the split, so 59.6 reads 1:00.
  const auto total = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

ProgressBar::ProgressBar(bool enabled, std::ostream& err, std::string label, Clock clock)
    : enabled_(enabled),
      err_(err),
      label_(std::move(label)),
      clock_(clock ? std::move(clock) : Clock(steadySeconds)) {
  // Elapsed time counts from construction, not from the first show.
  if (enabled_) started_ = clock_();
}

void ProgressBar::setLabel(std::string label) { label_ = std::move(label); }

std::string ProgressBar::lineAt(int64_t done, int64_t total, double elapsed) const {
  const double fraction =
      total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0)
                : 0.0;
  // Cut off, not rounded, so that 99.9% done reads 99% with 29 of 30 marks. The clamp above keeps
  // both mark counts from going negative.
  const int percent = static_cast<int>(fraction * 100.0);
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string line;
  if (!label_.empty()) line += label_ + "  ";
  line += "[" + std::string(static_cast<size_t>(filled), '#') +
          std::string(static_cast<size_t>(kBarWidth - filled), '.') + "] ";
  char number[64];
  std::snprintf(number, sizeof number, "%3d%%", percent);
  line += number;
  line += "  " + clockText(elapsed) + " elapsed";
  if (fraction >= 1.0) {
    // done: no estimate
  } else if (elapsed >= kFirstEstimateSeconds && fraction > 0.0) {
    // Assumes the pace so far holds: 10 s at a quarter done makes 40 in all, so 0:30 left.
    line += ", " + clockText(elapsed / fraction - elapsed) + " left";
  } else {
    line += ", --:-- left";
  }
  // Speed against real time, with done in samples: 441000 at a rate of 44100 in 2 s is 5.0x.
  if (sampleRate_ > 0 && elapsed > 0 && done > 0) {
    std::snprintf(number, sizeof number, ", %.1fx",
                  static_cast<double>(done) / sampleRate_ / elapsed);
    line += number;
  }
  return line;
}

void ProgressBar::show(int64_t done, int64_t total) {
  if (!enabled_ || total <= 0) return;
  const double now = clock_();
  const int percent = static_cast<int>(std::clamp<int64_t>(done * 100 / total, 0, 100));
  // A new percentage is drawn at once; the same one waits for kRedrawSeconds.
  if (percent == last_ && now - lastDrawn_ < kRedrawSeconds) return;
  last_ = percent;
  lastDrawn_ = now;
  const std::string line = lineAt(done, total, now - started_);
  // A shorter line than the last one (a new label) clears what the last one left.
  const size_t pad = lastWidth_ > line.size() ? lastWidth_ - line.size() : 0;
  lastWidth_ = line.size();
  err_ << "\r" << line << std::string(pad, ' ') << std::flush;
}

void ProgressBar::end() {
  // The line break comes only if something was drawn; the reset makes a second end silent and lets
  // the next show draw at once.
  if (enabled_ && last_ >= 0) err_ << "\n";
  last_ = -1;
  lastWidth_ = 0;
}

}  // namespace morbex::host
