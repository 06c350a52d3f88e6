#include "cli/progress_bar.h"

#include <algorithm>
#include <ostream>
#include <string>

namespace morbex::host {

void ProgressBar::show(int64_t done, int64_t total) {
  if (!enabled_ || total <= 0) return;
  const int percent = static_cast<int>(std::clamp<int64_t>(done * 100 / total, 0, 100));
  if (percent == last_) return;
  last_ = percent;
  constexpr int kWidth = 40;
  const int filled = percent * kWidth / 100;
  err_ << "\r[" << std::string(static_cast<size_t>(filled), '#')
       << std::string(static_cast<size_t>(kWidth - filled), '.') << "] " << percent << "%"
       << std::flush;
}

void ProgressBar::end() {
  if (enabled_ && last_ >= 0) err_ << "\n";
}

}  // namespace morbex::host
