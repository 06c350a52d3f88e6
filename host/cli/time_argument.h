#pragma once
// Times on the command line, for every option that takes one (--start, --duration, and the
// later commands' own): seconds ("12.5"), [[hh:]mm:]ss[.fff] ("1:02.5", "1:00:02.250"), or a
// count of samples with the suffix "s" ("44100s", as sox writes it). A sample count is taken
// at the rate of the file the command reads.

#include <cstdint>
#include <string>
#include <string_view>

namespace morbex::host {

// The longest time taken (about 31 years): every conversion to a sample count stays far
// inside 64 bits at any rate the host accepts.
inline constexpr double kMaxTimeSeconds = 1e9;

struct TimeArgument {
  double seconds = 0.0;  // when !inSamples
  int64_t samples = 0;   // when inSamples
  bool inSamples = false;

  // [any thread] The time in seconds, a sample count being taken at rate.
  double secondsAt(double rate) const;
  // [any thread] The time as a sample count at rate, seconds rounded to the nearest sample.
  int64_t samplesAt(double rate) const;
};

// [any thread] Reads text as one of the three forms; false with the reason in *error (a
// negative time, a field out of range, anything that is not a time).
bool parseTimeArgument(std::string_view text, TimeArgument* time, std::string* error);

}  // namespace morbex::host
