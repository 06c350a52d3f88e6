#pragma once
// The host's PeakBuilder. Made with a source it builds the peaks of that source: each
// buildStep() reads the next kStepFrames frames through readSamples, at the source's own rate
// and channel count, and returns 1 while more remains and 0 once the build is done, at which
// point the peak file is written. It owns the source and destroys it. A builder destroyed
// before its build is done writes nothing, since a partial file would pass for complete peaks.
//
// Made without a source it takes what a render hands to addSamples and writes the peak file
// when it is destroyed, the end of the render.
//
// fill may be called from any thread while the build runs (the host draws the peaks built so
// far): the peaks are guarded by a lock that a step holds only while it adds the block it has
// read, never while it reads the source.

#include "runtime/peak_data.h"

#include <morbex/host_abi.h>

#include <mutex>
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
  void addSamples(double** channels, int frames, int channelCount, int offset,
                  int spacing) override;
  // [any thread] 1 while more remains, 0 when done (always 0 without a source). Steps from
  // several threads run one after the other.
  int buildStep() override;
  // [one owner] Writes, for up to count channels, the largest absolute sample value
  // added since the previous call (a level meter for the render); returns the values written.
  int lastPeaks(int count, double* buffer) override;
  // [any thread] Serves the peaks built so far, also while another thread steps the build.
  void fill(PeakTransfer* transfer) override;

  // [any thread]
  bool finished() const;
  bool fileWritten() const;
  int64_t framesBuilt() const;

 private:
  // With lock_ held.
  void finishLocked();

  AudioSource* source_;
  std::string file_;
  int64_t totalFrames_ = 0;
  std::mutex stepLock_;        // one buildStep at a time; taken before lock_
  std::vector<double> block_;  // guarded by stepLock_
  mutable std::mutex lock_;    // guards what follows
  PeakData data_;
  bool finished_ = false;
  bool written_ = false;
  std::vector<double> meter_;
};

// [any thread] "PeakBuild_CreateEx": a builder for file taking over source (may be null). With a
// source the rate and channel count are the source's. Null (and the source destroyed) when the
// builder cannot be made.
PeakBuilder* PeakBuild_CreateEx(AudioSource* source, const char* file, int rate, int channels,
                                int flags);

}  // namespace morbex::host
