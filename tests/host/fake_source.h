/*
 * Serves a fixed block of interleaved samples through the AudioSource interface and records how it
 * was read. A test builds a signal, for example with testSignal, hands it to a FakeSource, lets
 * the code under test call readSamples, and then looks at the public counters and the flag. The
 * remaining overrides are stubs with constant answers. There is no resampling and no channel
 * conversion: a request in another format is only noted in wrongRequest.
 */
#pragma once
// An AudioSource that serves a known signal from memory, so the host's peak objects can be
// checked against the samples themselves.

#include <morbex/host_abi.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace morbex::host::test {

class FakeSource final : public AudioSource {
 public:
  // Takes over the samples. The flag behind destroyed belongs to the caller and has to outlive the
  // source, since the destructor writes to it.
  FakeSource(int rate, int channels, std::vector<double> samples, bool* destroyed = nullptr)
      : rate_(rate), channels_(channels), samples_(std::move(samples)), destroyed_(destroyed) {}
  ~FakeSource() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }

  // Frames, not values: 200 values in two channels are 100 frames.
  int64_t frames() const { return static_cast<int64_t>(samples_.size()) / channels_; }
  int reads = 0;
  int discontinuousReads = 0;
  bool wrongRequest = false;

  AudioSource* clone() override { return nullptr; }
  bool isOnline() override { return true; }
  void setOnline(bool) override {}
  const char* typeName() override { return "FAKE"; }
  const char* fileName() override { return ""; }
  int renameFile(const char*) override { return 0; }
  void* reservedQuery() override { return nullptr; }
  void reservedSetter(void*) override {}
  int channelCount() override { return channels_; }
  double sampleRate() override { return rate_; }
  double lengthSeconds() override { return static_cast<double>(frames()) / rate_; }
  double reservedLength() override { return -1.0; }
  int bitsPerSample() override { return 0; }
  double startTime() override { return -1.0; }
  int showProperties(void*) override { return -1; }
  void readSamples(SampleTransfer* t) override {
    ++reads;
    if (t->continuityMarker == kDiscontinuousBlock) ++discontinuousReads;
    if (t->sampleRate != rate_ || t->channels != channels_) wrongRequest = true;
    // Rounds to the nearest frame, because a time computed as frame / rate may come out slightly
    // below the whole frame and would be cut to the one before.
    const int64_t first = static_cast<int64_t>(std::llround(t->startTime * rate_));
    // Limits the read to what is left: of 100 frames, a request for 20 from frame 90 gets 10, and
    // one from the end on gets 0. The start time must not be negative.
    const int64_t n = std::clamp<int64_t>(frames() - first, 0, t->frames);
    std::copy_n(samples_.begin() + first * channels_, n * channels_, t->samples);
    t->framesWritten = static_cast<int>(n);
  }
  void readPeaks(PeakTransfer*) override {}
  void writeState(StateContext*) override {}
  int readState(const char*, StateContext*) override { return -1; }
  void discardPeaks(bool) override {}
  int beginPeakBuild() override { return 0; }
  int runPeakBuild() override { return 0; }
  void endPeakBuild() override {}
  int extendedCall(int, void*, void*, void*) override { return 0; }

 private:
  int rate_;
  int channels_;
  std::vector<double> samples_;
  bool* destroyed_;
};

// Interleaved stereo test signal: a rising sine on the left, a deterministic noise on the right.
inline std::vector<double> testSignal(int rate, int64_t frames) {
  // Two values for each frame, left first.
  std::vector<double> s(static_cast<size_t>(frames) * 2);
  unsigned seed = 99;
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    s[i * 2] = 0.9 * std::sin(2 * 3.14159265358979 * 37.0 * t) * (static_cast<double>(i) / frames);
    // Unsigned arithmetic wraps at a fixed width, so the same seed gives the same noise in every
    // run.
    seed = seed * 1664525u + 1013904223u;
    // The upper 24 bits of a 32-bit seed over 2^24 lie from 0 to just below 1, which becomes -0.8
    // to just below 0.8.
    s[i * 2 + 1] = (static_cast<double>(seed >> 8) / (1 << 24)) * 1.6 - 0.8;
  }
  return s;
}

}  // namespace morbex::host::test
