#pragma once
// The host's PeakReader over a peak file written by HostPeakBuilder, and the host's decoding of
// peaks at resolutions finer than a peak file holds.

#include "runtime/peak_data.h"

#include <morbex/host_abi.h>

#include <memory>
#include <string>

namespace morbex::host {

class HostPeakReader final : public PeakReader {
 public:
  explicit HostPeakReader(std::unique_ptr<MappedPeakFile> file) : file_(std::move(file)) {}
  // [any thread] The finest resolution of the file, in peaks per second.
  double maxResolution() override { return file_->maxResolution(); }
  // [any thread] Serves the request from the file's nearest coarser-or-equal level, reading
  // only the pages of the mapped file that the request touches.
  void fill(PeakTransfer* transfer) override { file_->levels().serve(transfer); }

  int64_t frames() const { return file_->frames(); }

 private:
  std::unique_ptr<MappedPeakFile> file_;
};

// [any thread] "PeakGet_Create": null when there is no peak file for file, when it is damaged,
// when it describes another rate or channel count, or when the audio file changed after it.
PeakReader* PeakGet_Create(const char* file, int rate, int channels);

// [any thread] "HiresPeaksFromSource": decodes the span of the request from source and serves
// it at the wanted resolution, at most kMaxHiresSeconds of audio per request.
void HiresPeaksFromSource(AudioSource* source, PeakTransfer* transfer);
inline constexpr double kMaxHiresSeconds = 600.0;

}  // namespace morbex::host
