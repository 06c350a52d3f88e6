#pragma once
// The median of a benchmark's rounds: the middle value, or the mean of the two middle ones.

#include <algorithm>
#include <vector>

namespace morbex::bench {

inline double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace morbex::bench
