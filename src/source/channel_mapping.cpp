/*
 * Converts interleaved frames from c channels to w one by one, or in a single block copy when the
 * counts match.
 */
#include "source/channel_mapping.h"

#include <algorithm>
#include <cstring>

namespace morbex {

void mapChannels(const double* decoded, int c, double* out, int w, int frames) {
  if (w <= 0 || frames <= 0 || c <= 0) return;
  if (c == w) {
    std::memcpy(out, decoded,
                sizeof(double) * static_cast<size_t>(frames) * static_cast<size_t>(c));
    return;
  }
  for (int i = 0; i < frames; ++i) {
    const double* in = decoded + static_cast<size_t>(i) * c;
    double* o = out + static_cast<size_t>(i) * w;
    if (c == 1) {
      std::fill(o, o + w, in[0]);
    } else if (w == 1) {
      // c is at least 2 here; 1.0 and 0.5 give 0.75.
      o[0] = (in[0] + in[1]) * 0.5;
    } else {
      // More channels than decoded: the decoded ones first, silence after.
      int copied = std::min(c, w);
      // When c exceeds w, the surplus channels are dropped and the fill is empty.
      std::copy(in, in + copied, o);
      std::fill(o + copied, o + w, 0.0);
    }
  }
}

}  // namespace morbex
