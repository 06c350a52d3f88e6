#pragma once
// A progress bar redrawn in place on standard error, for someone watching a long job; a log or
// a pipe gets none. The line names what is worked on and says how far it is, how long it has
// taken, how long it will take, and, for audio, how fast it goes against real time:
//   chord.mp3  [################........................]  40%  0:02 elapsed, 0:03 left, 38.5x
// A batch drives one bar over its jobs with a label such as "3/10 files" and counts of jobs.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace morbex::host {

class ProgressBar {
 public:
  // Seconds from any fixed point; steady. Tests give their own.
  using Clock = std::function<double()>;

  // enabled: draw at all (usually: standard error is a terminal). label: what is worked on,
  // shown as given (fileLabel of a path, or a batch's "3/10 files").
  ProgressBar(bool enabled, std::ostream& err, std::string label = "", Clock clock = {});
  // [main thread] What the counts are: frames at sampleRate make the speed a multiple of real
  // time; without a rate (0: counts of jobs or bytes) no speed is shown.
  void setSampleRate(double sampleRate) { sampleRate_ = sampleRate; }
  // [main thread] A new label for the lines from now on (a batch's "4/10 files").
  void setLabel(std::string label);
  // [main thread] Redraws when the percentage changed or a tenth of a second passed.
  void show(int64_t done, int64_t total);
  // [main thread] Ends the bar's line when one was drawn.
  void end();

  // [any thread] The line show would draw at elapsed seconds, without the carriage return.
  std::string lineAt(int64_t done, int64_t total, double elapsed) const;

 private:
  bool enabled_;
  std::ostream& err_;
  std::string label_;
  Clock clock_;
  double sampleRate_ = 0.0;
  double started_ = 0.0;
  double lastDrawn_ = -1.0;
  int last_ = -1;
  size_t lastWidth_ = 0;
};

// [any thread] The label of a file: its name without the folders ("-" is standard input).
std::string fileLabel(const std::string& path);
// [any thread] "m:ss" or "h:mm:ss" of whole seconds, for elapsed and remaining times.
std::string clockText(double seconds);

}  // namespace morbex::host
