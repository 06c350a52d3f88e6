#include "cli/rate_argument.h"

#include <cstdint>

namespace morbex::host {
namespace {

// Far above any rate a command takes; keeps the arithmetic below in range.
constexpr int64_t kMaxHertz = 100'000'000;

}  // namespace

bool parseRateArgument(std::string_view text, int* hertz, std::string* error) {
  const auto fail = [&](const char* reason) {
    *error = "'" + std::string(text) + "' " + reason;
    return false;
  };
  std::string_view number = text;
  int64_t scale = 1;
  if (!number.empty() && (number.back() == 'k' || number.back() == 'K')) {
    number.remove_suffix(1);
    scale = 1000;
  }
  if (number.empty()) return fail("is not a rate; write hertz (48000) or kilohertz (44.1k)");
  int64_t whole = 0;
  int64_t fraction = 0;
  int64_t fractionScale = 1;
  bool dot = false;
  bool digits = false;
  for (char c : number) {
    if (c == '.' && !dot) {
      dot = true;
      continue;
    }
    if (c < '0' || c > '9') return fail("is not a rate; write hertz (48000) or kilohertz (44.1k)");
    digits = true;
    if (!dot) {
      whole = whole * 10 + (c - '0');
      if (whole > kMaxHertz) return fail("is more than any rate");
    } else if (fractionScale < 1'000'000'000) {
      fraction = fraction * 10 + (c - '0');
      fractionScale *= 10;
    } else if (c != '0') {
      return fail("is not a whole number of hertz");
    }
  }
  if (!digits) return fail("is not a rate; write hertz (48000) or kilohertz (44.1k)");
  // The rate in hertz is whole * scale + fraction * scale / fractionScale, whole only when
  // the fraction's part divides out.
  if ((fraction * scale) % fractionScale != 0) return fail("is not a whole number of hertz");
  const int64_t value = whole * scale + fraction * scale / fractionScale;
  if (value > kMaxHertz) return fail("is more than any rate");
  *hertz = static_cast<int>(value);
  return true;
}

}  // namespace morbex::host
