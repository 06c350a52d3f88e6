#pragma once
// The host's Resampler, in the pull protocol the module drives: prepare() says how many input
// frames the next block needs and lends the buffer to write them into, out() turns them into
// exactly the frames asked for. Output sample k corresponds to input time k / outRate since the
// last reset (the filters' own delay is removed); latency() reports how far the input fed so
// far runs ahead of the output delivered, in seconds, so that a caller can tell whether a
// block follows the previous one.
//
// Two engines: for rates in a small integer ratio (every pair of the usual rates) and the low,
// medium and high qualities, the host's own polyphase filter (polyphase_resampler.h), which
// computes each output straight into the caller's block; for the quick and very high
// qualities and for other rates, libsoxr.

#include "runtime/polyphase_resampler.h"

#include <morbex/host_abi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct soxr;

namespace morbex::host {

class SoxrResampler final : public Resampler {
 public:
  SoxrResampler();
  ~SoxrResampler() override;
  SoxrResampler(const SoxrResampler&) = delete;
  SoxrResampler& operator=(const SoxrResampler&) = delete;

  // [one owner] Changing either rate restarts the stream.
  void setRates(double inRate, double outRate) override;
  // [one owner] Drops everything buffered; the next block starts a new stream.
  void reset() override;
  // [one owner] Input fed minus output delivered since the last reset, in seconds.
  double latency() override;
  // [one owner] Returns the input frames needed for framesOut output frames and
  // points *input at a buffer of that many frames; 0 (and *input null) when unusable. After
  // the end of a stream it asks for nothing (0, *input valid) until the tail has been taken.
  int prepare(int framesOut, int channels, double** input) override;
  // [one owner] Consumes framesIn frames from the prepared buffer and writes up to
  // framesOut frames; fewer input frames than prepared marks the end of the stream, whose tail
  // is flushed out and served over as many calls as it takes. Returns the frames written.
  int out(double* output, int framesIn, int framesOut, int channels) override;
  // [one owner] mode: 0 quick, 1 low, 2 medium, 3 high, 4 very high quality;
  // any other value (the module's default is -1) means high. A change restarts the stream.
  // resamplerQualityText() says what each gives.
  void configure(int blockSize, int mode, int reserved1, int reserved2) override;

  // The extra input frames held back so that the filter can always deliver a full block.
  int lookahead() const { return lookahead_; }

 private:
  bool ensureEngine(int channels);
  void destroyEngine();
  void restartStream();
  bool appendOutput(const double* input, size_t frames, bool flush);

  std::unique_ptr<PolyphaseStream> polyphase_;  // in place of engine_ when the rates allow
  soxr* engine_ = nullptr;
  double inRate_ = 44100.0;
  double outRate_ = 44100.0;
  int quality_ = 3;
  int channels_ = 0;
  int lookahead_ = 0;
  int64_t inputFed_ = 0;         // input frames since the last reset
  int64_t outputDelivered_ = 0;  // output frames since the last reset
  int preparedFrames_ = 0;
  bool ended_ = false;
  std::vector<double> input_;
  std::vector<double> pending_;  // produced but not yet delivered, interleaved
  size_t pendingStart_ = 0;      // in doubles
  std::vector<double> scratch_;
};

// [any thread] What the default quality gives (for --help): the filter, its passband and the
// attenuation of aliases and images.
std::string resamplerQualityText();

// [any thread] The "Resampler_Create" host function. Returns null when memory runs out.
Resampler* Resampler_Create();

}  // namespace morbex::host
