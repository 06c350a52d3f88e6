#pragma once
// A progress bar redrawn in place on standard error, for someone watching a long job; a log or
// a pipe gets none.

#include <cstdint>
#include <iosfwd>

namespace morbex::host {

class ProgressBar {
 public:
  // enabled: draw at all (usually: standard error is a terminal).
  ProgressBar(bool enabled, std::ostream& err) : enabled_(enabled), err_(err) {}
  // [main thread] Redraws when the percentage changed.
  void show(int64_t done, int64_t total);
  // [main thread] Ends the bar's line when one was drawn.
  void end();

 private:
  bool enabled_;
  std::ostream& err_;
  int last_ = -1;
};

}  // namespace morbex::host
