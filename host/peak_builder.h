#pragma once
// The host's PeakBuilder. Made with a source it builds the peaks of that source: each
// buildStep() reads the next kStepFrames frames through readSamples, at the source's own rate
// and channel count, and returns 1 while more remains and 0 once the build is done, at which
// point the peak file is written. It owns the source and destroys it. A builder destroyed
// before its build is done writes nothing, since a partial file would pass for complete peaks.
//
// Made without a source it takes what a render hands to addSamples and writes the peak file
// when it is destroyed, the end of the render.

#include "host/peak_data.h"

#include <morbex/host_abi.h>

#include <string>
#include <vector>

namespace morbex::host {

class HostPeakBuilder final : public PeakBuilder {
 public:
  static constexpr int kStepFrames = 16384;

  // source may be null; sampleRate and channels describe the data when there is no source.
  HostPeakBuilder(AudioSource* source, std::string file, int sampleRate, int channels);
  ~HostPeakBuilder() override;
  HostPeakBuilder(const HostPeakBuilder&) = delete;
  HostPeakBuilder& operator=(const HostPeakBuilder&) = delete;

  // [one owner] Sample i of channel c is channels[c][offset + i * spacing]. With
  // fewer channel pointers than the builder's channels, a single one fills every channel and
  // otherwise the missing channels are silent; a null pointer is silent too.
  void addSamples(double** channels, int frames, int channelCount, int offset, int spacing) override;
  // [one owner] 1 while more remains, 0 when done (always 0 without a source).
  int buildStep() override;
  // [one owner] Writes, for up to count channels, the largest absolute sample value
  // added since the previous call (a level meter for the render); returns the values written.
  int lastPeaks(int count, double* buffer) override;
  // [one owner] Serves the peaks built so far.
  void fill(PeakTransfer* transfer) override;

  bool finished() const { return finished_; }
  bool fileWritten() const { return written_; }
  int64_t framesBuilt() const { return data_.frames(); }

 private:
  void finish();

  AudioSource* source_;
  std::string file_;
  PeakData data_;
  int64_t totalFrames_ = 0;
  bool finished_ = false;
  bool written_ = false;
  std::vector<double> block_;
  std::vector<double> meter_;
};

// [any thread] "PeakBuild_CreateEx": a builder for file taking over source (may be null). With a
// source the rate and channel count are the source's. Null (and the source destroyed) when the
// builder cannot be made.
PeakBuilder* PeakBuild_CreateEx(AudioSource* source, const char* file, int rate, int channels,
                                int flags);

}  // namespace morbex::host
