#pragma once
// A streaming windowed-sinc resampler for two rates in a small integer ratio (44.1 kHz to
// 48 kHz is 160 / 147): one filter of L phases, each a short FIR run at the input rate, with
// output k taken at input time k M / L. The filter is a Kaiser-windowed sinc, flat to 90.7 % of
// the lower Nyquist frequency (20 kHz of 22.05 kHz) and down by the quality's attenuation from
// the Nyquist frequency on when going down (nothing above it folds into the band), from 111 %
// of the input's when going up (24.5 kHz at 44.1 kHz: the images of everything up to 19.6 kHz
// lie beyond; those of the input's top tenth are partly cleared). The work is one dot product of
// the taps a channel and output frame, in single precision (AVX-512, or AVX2 with FMA, where the
// processor has them, SSE otherwise), on a history of the input kept per channel.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace morbex::host {

// The filter of one rate pair and quality: the coefficients of every phase, padded with zeros
// to a whole number of vectors. Shared by every resampler of the pair. [immutable]
struct PolyphaseFilter {
  int phases = 0;                   // L: output steps per input step, reduced
  int step = 0;                     // M: input steps per output step
  int taps = 0;                     // a multiple of 8
  std::vector<float> coefficients;  // [phase][tap], tap 0 weighs the oldest input
};

// How a quality is designed: the attenuation of aliases and images.
struct PolyphaseQuality {
  double attenuationDb;
};

// [any thread] The filter for the rates at quality, shared with every resampler that asked
// before; null when the rates are no integers, their reduced ratio has more than 1024 phases,
// or the filter would need more than 1024 taps (a very large step down).
std::shared_ptr<const PolyphaseFilter> polyphaseFilterFor(double inRate, double outRate,
                                                          PolyphaseQuality quality);

// One stream through a filter. [one owner]
class PolyphaseStream {
 public:
  static constexpr int kMostChannels = 64;
  // channels: 1 to kMostChannels.
  PolyphaseStream(std::shared_ptr<const PolyphaseFilter> filter, int channels);

  // Forgets the input: the next one starts a new stream at output 0 = input 0.
  void restart();
  // Input frames needed, beyond those already given, for outputs up to `outputs` in all.
  int64_t inputNeededFor(int64_t outputs) const;
  // Takes frames interleaved frames of input; false when memory runs out.
  bool append(const double* input, size_t frames);
  // No more input: the outputs up to the end of what was given are computed with zeros after
  // it.
  void end();
  // Writes up to frames output frames, interleaved, as far as the input given allows; returns
  // how many.
  int produce(double* output, int frames);
  // Every output of an ended stream has been produced.
  bool drained() const;

 private:
  std::shared_ptr<const PolyphaseFilter> filter_;
  int channels_;
  std::vector<std::vector<float>> history_;  // per channel; element 0 is input index base_
  int64_t base_ = 0;
  int64_t given_ = 0;     // input frames given since the restart
  int64_t produced_ = 0;  // output frames since the restart
  int64_t inputAt_ = 0;   // floor(produced_ M / L): the input index of the next output
  int phase_ = 0;         // (produced_ M) mod L
  bool ended_ = false;
};

}  // namespace morbex::host
