#include "runtime/polyphase_resampler.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <new>
#include <numeric>
#include <tuple>

namespace morbex::host {
namespace {

// The band kept flat and where the band cleared begins, as fractions of the lower Nyquist
// frequency: 20 kHz of 22.05 kHz; going up 24.5 kHz (the images of the band up to 19.6 kHz lie
// above it), going down the Nyquist frequency itself.
constexpr double kPassbandEnd = 0.907;
constexpr double kStopbandUp = 1.111;
constexpr double kStopbandDown = 1.0;
constexpr int kMostPhases = 1024;
constexpr int kMostTaps = 1024;
constexpr int kTapMultiple = 16;  // a vector of the widest kernel, two of the others
// The history drops what no output needs once this much of it lies behind.
constexpr int64_t kCompactAfter = 16384;

double besselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 500; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

bool wholeRate(double rate, int64_t* whole) {
  if (!std::isfinite(rate) || rate < 1.0 || rate > 1e7) return false;
  const double rounded = std::round(rate);
  if (std::fabs(rate - rounded) > 1e-9 * rate) return false;
  *whole = static_cast<int64_t>(rounded);
  return true;
}

std::shared_ptr<PolyphaseFilter> designFilter(int64_t inRate, int64_t outRate,
                                              PolyphaseQuality quality) {
  const int64_t divisor = std::gcd(inRate, outRate);
  const int64_t phases = outRate / divisor;
  const int64_t step = inRate / divisor;
  if (phases > kMostPhases) return nullptr;
  // Cut off at the lower Nyquist frequency; widths relative to the input rate, at which each
  // phase's taps run.
  const double cutoff = 0.5 * static_cast<double>(std::min(inRate, outRate));
  // Going down, everything above the new Nyquist frequency is real input that would fold into
  // the band: it is cleared from there on. Going up, only images of the input's top tenth
  // (20 to 22.05 kHz) can land below its Nyquist frequency; the passband's images start at
  // kStopbandUp, and the shorter filter that allows costs half the taps.
  const double stopband = outRate < inRate ? kStopbandDown : kStopbandUp;
  const double transition = (stopband - kPassbandEnd) * cutoff / static_cast<double>(inRate);
  const double attenuation = std::max(quality.attenuationDb, 40.0);
  // Kaiser's estimates of the length and the shape for that attenuation.
  const double length = (attenuation - 7.95) / (14.36 * transition);
  const int64_t taps =
      (static_cast<int64_t>(std::ceil(length)) + kTapMultiple - 1) / kTapMultiple * kTapMultiple;
  if (taps > kMostTaps) return nullptr;
  const double beta = 0.1102 * (attenuation - 8.7);

  auto filter = std::make_shared<PolyphaseFilter>();
  filter->phases = static_cast<int>(phases);
  filter->step = static_cast<int>(step);
  filter->taps = static_cast<int>(taps);
  filter->coefficients.resize(static_cast<size_t>(phases * taps));
  // The cut-off (-6 dB) midway between the two band edges.
  const double scale = (kPassbandEnd + stopband) * cutoff / static_cast<double>(inRate);
  const double half = static_cast<double>(taps) / 2.0;
  const double windowNorm = besselI0(beta);
  for (int64_t phase = 0; phase < phases; ++phase) {
    for (int64_t m = 0; m < taps; ++m) {
      // Distance in input samples from the output's time to tap m's input.
      const double tau = static_cast<double>(phase) / static_cast<double>(phases) + half - 1.0 -
                         static_cast<double>(m);
      const double u = tau / half;
      const double window =
          std::fabs(u) >= 1.0 ? 0.0 : besselI0(beta * std::sqrt(1.0 - u * u)) / windowNorm;
      const double x = M_PI * scale * tau;
      const double sinc = x == 0.0 ? 1.0 : std::sin(x) / x;
      filter->coefficients[static_cast<size_t>(phase * taps + m)] =
          static_cast<float>(scale * sinc * window);
    }
  }
  return filter;
}

// loadVector returns a vector by value; it is always inlined, so the calling convention GCC
// warns about (a wider vector returned from code built without its target) never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

typedef float F4 __attribute__((vector_size(16)));
typedef float F8 __attribute__((vector_size(32)));
typedef float F16 __attribute__((vector_size(64)));

// The outputs of one call: every one of them computable from the history as it stands.
struct KernelRun {
  const float* const* history;  // per channel, at the history's element 0
  int channels;
  const float* coefficients;
  int taps;  // a multiple of 16
  int phases;
  int step;
  int64_t offset;  // history element of the next output's first tap
  int phase;
  double* out;
  int frames;
};

template <typename V>
inline __attribute__((always_inline)) V loadVector(const float* p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// The sum of the lanes, halving the vector each step (a chain of lane-by-lane additions took
// more time than the products).
inline __attribute__((always_inline)) float sumLanes(F4 v) {
  v += __builtin_shufflevector(v, v, 2, 3, 0, 1);
  v += __builtin_shufflevector(v, v, 1, 0, 3, 2);
  return v[0];
}
inline __attribute__((always_inline)) float sumLanes(F8 v) {
  return sumLanes(
      F4(__builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7)));
}
inline __attribute__((always_inline)) float sumLanes(F16 v) {
  return sumLanes(F8(__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7) +
                     __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15)));
}

// Every output of the run, each one dot product of the taps a channel. Two accumulators a
// channel and the channels together, so that the products of one output do not wait on each
// other's sums; consecutive outputs overlap in the processor.
template <typename V>
inline __attribute__((always_inline)) void runKernel(KernelRun& r) {
  constexpr int W = int(sizeof(V) / sizeof(float));
  const size_t channels = static_cast<size_t>(r.channels);
  const size_t taps = static_cast<size_t>(r.taps);
  const int64_t stepWhole = r.step / r.phases;
  const int stepFraction = r.step % r.phases;
  for (int f = 0; f < r.frames; ++f) {
    const float* c = r.coefficients + static_cast<size_t>(r.phase) * taps;
    double* to = r.out + static_cast<size_t>(f) * channels;
    size_t ch = 0;
    for (; ch + 2 <= channels; ch += 2) {
      const float* x0 = r.history[ch] + r.offset;
      const float* x1 = r.history[ch + 1] + r.offset;
      V a0 = {}, a1 = {}, b0 = {}, b1 = {};
      size_t m = 0;
      for (; m + 2 * W <= taps; m += 2 * W) {
        const V c0 = loadVector<V>(c + m);
        const V c1 = loadVector<V>(c + m + W);
        a0 += loadVector<V>(x0 + m) * c0;
        b0 += loadVector<V>(x1 + m) * c0;
        a1 += loadVector<V>(x0 + m + W) * c1;
        b1 += loadVector<V>(x1 + m + W) * c1;
      }
      if (m < taps) {  // one vector left (the widest kernel on 16 taps more than its pairs)
        const V c0 = loadVector<V>(c + m);
        a0 += loadVector<V>(x0 + m) * c0;
        b0 += loadVector<V>(x1 + m) * c0;
      }
      to[ch] = sumLanes(V(a0 + a1));
      to[ch + 1] = sumLanes(V(b0 + b1));
    }
    for (; ch < channels; ++ch) {
      const float* x0 = r.history[ch] + r.offset;
      V a0 = {}, a1 = {};
      size_t m = 0;
      for (; m + 2 * W <= taps; m += 2 * W) {
        a0 += loadVector<V>(x0 + m) * loadVector<V>(c + m);
        a1 += loadVector<V>(x0 + m + W) * loadVector<V>(c + m + W);
      }
      if (m < taps) a0 += loadVector<V>(x0 + m) * loadVector<V>(c + m);
      to[ch] = sumLanes(V(a0 + a1));
    }
    // The next output's phase and first tap, without a division: one in the chain from
    // output to output cost more than the output's products.
    r.phase += stepFraction;
    const int carry = r.phase >= r.phases ? 1 : 0;
    r.phase -= carry * r.phases;
    r.offset += stepWhole + carry;
  }
}

// The four sums of the lanes of a, b, c and d, in that order, by pairwise additions.
inline __attribute__((always_inline)) F4 pairSums(F4 a, F4 b) {
  return __builtin_shufflevector(a, b, 0, 2, 4, 6) + __builtin_shufflevector(a, b, 1, 3, 5, 7);
}
inline __attribute__((always_inline)) F4 fourSums(F4 a, F4 b, F4 c, F4 d) {
  return pairSums(pairSums(a, b), pairSums(c, d));
}
inline __attribute__((always_inline)) F4 lowHalf(F8 v) {
  return __builtin_shufflevector(v, v, 0, 1, 2, 3);
}
inline __attribute__((always_inline)) F4 highHalf(F8 v) {
  return __builtin_shufflevector(v, v, 4, 5, 6, 7);
}
inline __attribute__((always_inline)) F4 fourSums(F8 a, F8 b, F8 c, F8 d) {
  return fourSums(F4(lowHalf(a) + highHalf(a)), F4(lowHalf(b) + highHalf(b)),
                  F4(lowHalf(c) + highHalf(c)), F4(lowHalf(d) + highHalf(d)));
}
inline __attribute__((always_inline)) F8 folded(F16 v) {
  return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7) +
         __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}
inline __attribute__((always_inline)) F4 fourSums(F16 a, F16 b, F16 c, F16 d) {
  return fourSums(folded(a), folded(b), folded(c), folded(d));
}

// Two stereo outputs at a time: four independent sums (two frames, two channels) whose
// lanes are added together at the end and stored as the two frames' four values.
template <typename V>
inline __attribute__((always_inline)) void runStereoKernel(KernelRun& r) {
  constexpr size_t W = sizeof(V) / sizeof(float);
  const size_t taps = static_cast<size_t>(r.taps);
  const int64_t stepWhole = r.step / r.phases;
  const int stepFraction = r.step % r.phases;
  const float* left = r.history[0];
  const float* right = r.history[1];
  const auto advance = [&](int& phase, int64_t& offset) {
    phase += stepFraction;
    const int carry = phase >= r.phases ? 1 : 0;
    phase -= carry * r.phases;
    offset += stepWhole + carry;
  };
  int f = 0;
  for (; f + 2 <= r.frames; f += 2) {
    int nextPhase = r.phase;
    int64_t nextOffset = r.offset;
    advance(nextPhase, nextOffset);
    const float* c0 = r.coefficients + static_cast<size_t>(r.phase) * taps;
    const float* c1 = r.coefficients + static_cast<size_t>(nextPhase) * taps;
    const float* l0 = left + r.offset;
    const float* r0 = right + r.offset;
    const float* l1 = left + nextOffset;
    const float* r1 = right + nextOffset;
    V a = {}, b = {}, c = {}, d = {};
    for (size_t m = 0; m < taps; m += W) {
      const V k0 = loadVector<V>(c0 + m);
      const V k1 = loadVector<V>(c1 + m);
      a += loadVector<V>(l0 + m) * k0;
      b += loadVector<V>(r0 + m) * k0;
      c += loadVector<V>(l1 + m) * k1;
      d += loadVector<V>(r1 + m) * k1;
    }
    const F4 sums = fourSums(a, b, c, d);
    typedef double D2 __attribute__((vector_size(16)));
    const D2 first = __builtin_convertvector(__builtin_shufflevector(sums, sums, 0, 1), D2);
    const D2 second = __builtin_convertvector(__builtin_shufflevector(sums, sums, 2, 3), D2);
    __builtin_memcpy(r.out + static_cast<size_t>(f) * 2, &first, sizeof first);
    __builtin_memcpy(r.out + static_cast<size_t>(f) * 2 + 2, &second, sizeof second);
    r.phase = nextPhase;
    r.offset = nextOffset;
    advance(r.phase, r.offset);
  }
  if (f < r.frames) {  // the odd one last, through the general kernel
    KernelRun rest = r;
    rest.out = r.out + static_cast<size_t>(f) * 2;
    rest.frames = 1;
    runKernel<V>(rest);
    r.phase = rest.phase;
    r.offset = rest.offset;
  }
}

template <typename V>
inline __attribute__((always_inline)) void runAnyKernel(KernelRun& r) {
  if (r.channels == 2) {
    runStereoKernel<V>(r);
  } else {
    runKernel<V>(r);
  }
}

void kernelSse(KernelRun& r) { runAnyKernel<F4>(r); }
__attribute__((target("avx2,fma"))) void kernelAvx2(KernelRun& r) { runAnyKernel<F8>(r); }
__attribute__((target("avx512f"))) void kernelAvx512(KernelRun& r) { runAnyKernel<F16>(r); }

using KernelFunction = void (*)(KernelRun&);

KernelFunction kernelFunction() {
  static const KernelFunction chosen = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return kernelAvx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return kernelAvx2;
    return kernelSse;
  }();
  return chosen;
}

}  // namespace

std::shared_ptr<const PolyphaseFilter> polyphaseFilterFor(double inRate, double outRate,
                                                          PolyphaseQuality quality) {
  int64_t in = 0;
  int64_t out = 0;
  if (!wholeRate(inRate, &in) || !wholeRate(outRate, &out)) return nullptr;
  static std::mutex lock;
  static std::map<std::tuple<int64_t, int64_t, double>, std::weak_ptr<const PolyphaseFilter>> known;
  const auto key = std::make_tuple(in, out, quality.attenuationDb);
  const std::lock_guard<std::mutex> guard(lock);
  if (auto it = known.find(key); it != known.end()) {
    if (auto shared = it->second.lock()) return shared;
  }
  std::shared_ptr<const PolyphaseFilter> made;
  try {
    made = designFilter(in, out, quality);
    if (made != nullptr) known[key] = made;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return made;
}

PolyphaseStream::PolyphaseStream(std::shared_ptr<const PolyphaseFilter> filter, int channels)
    : filter_(std::move(filter)), channels_(channels), history_(static_cast<size_t>(channels)) {
  restart();
}

void PolyphaseStream::restart() {
  // The first outputs reach back half the filter before input 0: zeros.
  const int half = filter_->taps / 2;
  for (std::vector<float>& channel : history_) channel.assign(static_cast<size_t>(half), 0.0f);
  base_ = -half;
  given_ = 0;
  produced_ = 0;
  inputAt_ = 0;
  phase_ = 0;
  ended_ = false;
}

int64_t PolyphaseStream::inputNeededFor(int64_t outputs) const {
  if (ended_ || outputs <= produced_) return 0;
  const int64_t last = (outputs - 1) * filter_->step / filter_->phases;
  return std::max<int64_t>(0, last + filter_->taps / 2 + 1 - given_);
}

bool PolyphaseStream::append(const double* input, size_t frames) {
  const int half = filter_->taps / 2;
  const int64_t behind = inputAt_ + 1 - half - base_;
  try {
    for (size_t c = 0; c < history_.size(); ++c) {
      std::vector<float>& channel = history_[c];
      if (behind > kCompactAfter) {
        channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(behind));
      }
      const size_t at = channel.size();
      channel.resize(at + frames);
      const double* from = input + c;
      for (size_t i = 0; i < frames; ++i) {
        channel[at + i] = static_cast<float>(from[i * static_cast<size_t>(channels_)]);
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (behind > kCompactAfter) base_ += behind;
  given_ += static_cast<int64_t>(frames);
  return true;
}

void PolyphaseStream::end() {
  if (ended_) return;
  for (std::vector<float>& channel : history_) {
    channel.resize(channel.size() + static_cast<size_t>(filter_->taps), 0.0f);
  }
  ended_ = true;
}

bool PolyphaseStream::drained() const {
  return ended_ && produced_ * filter_->step >= given_ * filter_->phases;
}

int PolyphaseStream::produce(double* output, int frames) {
  const int64_t half = filter_->taps / 2;
  const int64_t phases = filter_->phases;
  const int64_t step = filter_->step;
  // Outputs k from produced_ on with k M < limit L are computable: before the end those whose
  // last tap, floor(k M / L) + half, lies in the input given; after it every one up to the
  // input's end (zeros follow it).
  const int64_t limit = ended_ ? given_ : given_ - half;
  const int64_t computable = limit <= 0 ? 0 : (limit * phases + step - 1) / step - produced_;
  const int count = static_cast<int>(std::clamp<int64_t>(computable, 0, std::max(frames, 0)));
  if (count == 0 || history_.size() > kMostChannels) return 0;
  const float* history[kMostChannels];
  for (size_t c = 0; c < history_.size(); ++c) history[c] = history_[c].data();
  KernelRun run{history,         channels_,     filter_->coefficients.data(), filter_->taps,
                filter_->phases, filter_->step, inputAt_ + 1 - half - base_,  phase_,
                output,          count};
  kernelFunction()(run);
  produced_ += count;
  inputAt_ = run.offset - 1 + half + base_;
  phase_ = run.phase;
  return count;
}

}  // namespace morbex::host
