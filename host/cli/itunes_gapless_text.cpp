/*
 * Splits the text at whitespace into four hexadecimal fields, checks them and writes *out only
 * once all have passed, so a failed call leaves it untouched.
 */
#include "cli/itunes_gapless_text.h"

#include <sstream>

namespace morbex::host {

bool parseItunesGaplessText(const std::string& text, ItunesGaplessFacts* out) {
  std::istringstream in(text);
  uint64_t fields[4] = {};
  for (uint64_t& field : fields) {
    std::string word;
    // Sixteen digits fill 64 bits exactly, so stoull below cannot overflow and throw.
    if (!(in >> word) || word.size() > 16) return false;
    if (word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    field = std::stoull(word, nullptr, 16);
  }
  if (fields[1] > kMaxGaplessSamples || fields[2] > kMaxGaplessSamples || fields[3] == 0 ||
      fields[3] > uint64_t{INT64_MAX}) {
    return false;
  }
  out->delay = static_cast<int>(fields[1]);
  out->padding = static_cast<int>(fields[2]);
  out->sampleCount = static_cast<int64_t>(fields[3]);
  return true;
}

}  // namespace morbex::host
