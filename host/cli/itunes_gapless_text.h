#pragma once
// iTunes' gapless comment (an ID3v2 comment described "iTunSMPB") as the host's own reading
// takes it: hexadecimal fields, the second the samples of the decoder's output before the
// signal, the third those after it, the fourth the signal's length. The module uses it for a
// layer III file without a LAME tag; info shows the split it gives.

#include <cstdint>
#include <string>

namespace morbex::host {

struct ItunesGaplessFacts {
  int delay = 0;
  int padding = 0;
  int64_t sampleCount = 0;
};

// Delays and paddings beyond this count as no comment, as beyond the LAME tag's limit.
inline constexpr int kMaxGaplessSamples = 3200;

// [any thread] Reads the comment's text; false when it has fewer than four fields, a field that
// is not 1 to 16 hexadecimal digits, a delay or padding above kMaxGaplessSamples or no samples.
bool parseItunesGaplessText(const std::string& text, ItunesGaplessFacts* out);

}  // namespace morbex::host
