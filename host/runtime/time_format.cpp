/*
 * Rounds the time to whole milliseconds once and splits that integer into fields, so carries come
 * out right: 59.9996 s becomes 60000 ms and prints as 0:01:00.000.
 */
#include "runtime/time_format.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace morbex::host {

void format_timestr(double seconds, char* text, int size) {
  if (text == nullptr || size <= 0) return;
  if (!std::isfinite(seconds)) seconds = 0.0;
  const bool negative = seconds < 0.0;
  // Beyond this the millisecond count would not fit 64 bits; such times are clamped.
  constexpr double kMaxSeconds = 9.0e15;
  const double magnitude = std::fmin(std::fabs(seconds), kMaxSeconds);
  const auto totalMs = static_cast<uint64_t>(std::llround(magnitude * 1000.0));
  const uint64_t ms = totalMs % 1000;
  const uint64_t s = totalMs / 1000 % 60;
  const uint64_t m = totalMs / 60000 % 60;
  const uint64_t h = totalMs / 3600000;
  // The sign depends on the rounded count, so -0.0004 s prints as 0:00:00.000 without a minus.
  std::snprintf(text, static_cast<size_t>(size),
                "%s%" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%03" PRIu64,
                negative && totalMs != 0 ? "-" : "", h, m, s, ms);
}

}  // namespace morbex::host
