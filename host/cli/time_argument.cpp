/*
 * Parses a time into either seconds or a sample count, and converts between the two once a rate is
 * known. The parser first tries the "s" suffix, then splits at the colons and adds up seconds,
 * minutes and hours. Text is refused with a reason, and *time is written only on success.
 */
#include "cli/time_argument.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace morbex::host {
namespace {

// An empty field counts as not digits, which is how ":30" and "1::05" are refused.
bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A field of at most this many digits cannot overflow the arithmetic below.
constexpr size_t kMaxDigits = 15;

// Exact for up to 15 digits, since such integers fit a double's 53-bit mantissa.
double digitsValue(std::string_view digits) {
  double value = 0.0;
  for (char c : digits) value = value * 10.0 + (c - '0');
  return value;
}

// "ss", "ss.fff" or ".fff"; false for anything else.
bool readSeconds(std::string_view text, double* seconds, double* whole) {
  const size_t dot = text.find('.');
  const std::string_view integer = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (integer.size() > kMaxDigits) return false;
  if (!integer.empty() && !allDigits(integer)) return false;
  // A dot needs digits after it: ".5" passes, "5." does not.
  if (dot != std::string_view::npos && !allDigits(fraction)) return false;
  if (integer.empty() && fraction.empty()) return false;
  *whole = digitsValue(integer);
  double part = 0.0;
  double scale = 1.0;
  // Digits past the nanosecond change nothing a sample count can show.
  for (size_t i = 0; i < fraction.size() && i < 12; ++i) {
    scale /= 10.0;
    part += (fraction[i] - '0') * scale;
  }
  *seconds = *whole + part;
  return true;
}

}  // namespace

double TimeArgument::secondsAt(double rate) const {
  if (!inSamples) return seconds;
  // A rate of zero or less gives 0 rather than a division by it; 44100 samples at 48000 are
  // 0.91875 s.
  return rate > 0 ? static_cast<double>(samples) / rate : 0.0;
}

int64_t TimeArgument::samplesAt(double rate) const {
  if (inSamples) return samples;
  // llround takes halves away from zero: 0.00001 s at 48000 is 0.48 and gives sample 0, 0.00002 s
  // is 0.96 and gives 1.
  return static_cast<int64_t>(std::llround(seconds * rate));
}

bool parseTimeArgument(std::string_view text, TimeArgument* time, std::string* error) {
  const auto fail = [&](const char* reason) {
    *error = "'" + std::string(text) + "' " + reason;
    return false;
  };
  if (text.empty()) return fail("is not a time");
  if (text.front() == '-') return fail("is negative; times count from the start at 0");
  if (text.back() == 's') {
    const std::string_view digits = text.substr(0, text.size() - 1);
    if (!allDigits(digits)) return fail("is not a sample count (digits followed by s)");
    // Eighteen nines stay below the int64_t limit of about 9.22e18, so the loop below cannot
    // overflow.
    if (digits.size() > 18) return fail("is more samples than a file can hold");
    int64_t samples = 0;
    for (char c : digits) samples = samples * 10 + (c - '0');
    *time = TimeArgument{0.0, samples, true};
    return true;
  }

  // Empty fields are kept, so the last is always the seconds and the one before it the minutes:
  // "1:02.5" gives "1" and "02.5", hence 2.5 + 60 = 62.5.
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t colon = text.find(':', start);
    fields.push_back(text.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (fields.size() > 3) return fail("has too many fields; write [[hh:]mm:]ss[.fff]");
  double seconds = 0.0;
  double wholeSeconds = 0.0;
  if (!readSeconds(fields.back(), &seconds, &wholeSeconds)) {
    return fail(
        "is not a time; write seconds, [[hh:]mm:]ss[.fff] or a sample count such as 44100s");
  }
  double total = seconds;
  if (fields.size() > 1) {
    // The limit holds only after a colon: "90" alone is 90 seconds, "1:90" is refused.
    if (wholeSeconds >= 60) return fail("has 60 or more seconds after its minutes");
    const std::string_view minutes = fields[fields.size() - 2];
    if (!allDigits(minutes) || minutes.size() > kMaxDigits)
      return fail("has minutes that are not a number");
    const double m = digitsValue(minutes);
    // Minutes are capped only when hours precede them, so "90:00" is 5400 seconds while "1:90:00"
    // is refused.
    if (fields.size() == 3 && m >= 60) return fail("has 60 or more minutes after its hours");
    total += 60.0 * m;
    if (fields.size() == 3) {
      if (!allDigits(fields[0]) || fields[0].size() > kMaxDigits)
        return fail("has hours that are not a number");
      total += 3600.0 * digitsValue(fields[0]);
    }
  }
  // The limit itself passes; this bounds the sum, as a field of 15 digits alone could far exceed
  // it.
  if (!(total <= kMaxTimeSeconds)) return fail("is longer than any file");
  *time = TimeArgument{total, 0, false};
  return true;
}

}  // namespace morbex::host
