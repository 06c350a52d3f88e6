/*
 * Converts sample rates through alternating prepare and out calls. prepare picks or rebuilds the
 * engine, works out from the running totals how much input the next block needs, and sizes the
 * input buffer; out feeds what the caller wrote there to the polyphase stream or to libsoxr.
 * libsoxr's output arrives in uneven amounts and so passes through a pending queue, while the
 * polyphase stream writes straight to the caller. A change of rate, quality or channel count drops
 * the engine and zeroes the totals.
 */
#include "runtime/soxr_resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

namespace morbex::host {
namespace {

// Indexed by quality_, 0 to 4, as is kPolyphaseAttenuation, so both tables must keep the same
// order and length.
constexpr unsigned long kQualityRecipes[] = {SOXR_QQ, SOXR_LQ, SOXR_MQ, SOXR_HQ, SOXR_VHQ};
constexpr int kDefaultQuality = 3;
// The polyphase filter's attenuation for the low, medium and high qualities (0 for the modes
// libsoxr serves). High, from 44.1 to 48 kHz: ahead of ffmpeg's default resampler at every
// tone of bench/resample's sweep, at about its speed (libsoxr's 20-bit recipe took three
// times as long).
constexpr double kPolyphaseAttenuation[] = {0.0, 80.0, 90.0, 100.0, 0.0};
// A block larger than this (in frames) is refused rather than allocated.
constexpr int64_t kMaxBlockFrames = 1 << 22;

bool usableRates(double inRate, double outRate) {
  return std::isfinite(inRate) && std::isfinite(outRate) && inRate >= 1.0 && outRate >= 1.0 &&
         inRate / outRate <= 256.0 && outRate / inRate <= 256.0;
}

soxr_t createEngine(double inRate, double outRate, int channels, int quality) {
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  const soxr_quality_spec_t q = soxr_quality_spec(kQualityRecipes[quality], 0);
  soxr_t engine =
      soxr_create(inRate, outRate, static_cast<unsigned>(channels), &error, &io, &q, nullptr);
  if (error != nullptr) {
    soxr_delete(engine);
    return nullptr;
  }
  return engine;
}

// libsoxr filters in internal blocks, so its output trails its input by an amount that varies
// with the block phase. Feeding it in small steps shows the largest lag; holding that much input
// in advance guarantees that every pull can be served in full.
int measureLookahead(double inRate, double outRate, int quality) {
  // Results are shared by all resamplers, since a probe pushes at least 131072 frames through an
  // engine. The lock is not held while probing, so two threads may measure the same key; emplace
  // then keeps the first result.
  static std::mutex lock;
  static std::map<std::tuple<double, double, int>, int> known;
  const auto key = std::make_tuple(inRate, outRate, quality);
  {
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = known.find(key); it != known.end()) return it->second;
  }
  soxr_t engine = createEngine(inRate, outRate, 1, quality);
  if (engine == nullptr) return 0;
  const double ratio = inRate / outRate;
  constexpr size_t kStep = 16;
  const double zeros[kStep] = {};
  // Room for one step's output and 64 frames more: from 44.1 to 48 kHz that is 17 + 64 = 81.
  std::vector<double> out(static_cast<size_t>(kStep / ratio) + 64);
  const int64_t probeFrames = std::max<int64_t>(131072, static_cast<int64_t>(8192 * ratio));
  int64_t fed = 0;
  int64_t produced = 0;
  double worst = 0.0;
  while (fed < probeFrames) {
    size_t used = 0;
    size_t made = 0;
    if (soxr_process(engine, zeros, kStep, &used, out.data(), out.size(), &made) != nullptr) break;
    fed += static_cast<int64_t>(used);
    produced += static_cast<int64_t>(made);
    // The lag is counted in input frames: at 44.1 to 88.2 kHz (ratio 0.5), 1600 fed and 2000
    // produced leave 1600 - 1000 = 600.
    worst = std::max(worst, static_cast<double>(fed) - static_cast<double>(produced) * ratio);
    if (used == 0 && made == 0) break;
  }
  soxr_delete(engine);
  // Two further steps (32 frames) are added as margin over the largest lag seen.
  const int lookahead = static_cast<int>(std::ceil(worst)) + 2 * static_cast<int>(kStep);
  std::lock_guard<std::mutex> guard(lock);
  known.emplace(key, lookahead);
  return lookahead;
}

}  // namespace

SoxrResampler::SoxrResampler() = default;

SoxrResampler::~SoxrResampler() { destroyEngine(); }

// soxr_delete accepts null, so this may run with either engine or none. With both pointers null,
// the next ensureEngine has to build again.
void SoxrResampler::destroyEngine() {
  polyphase_.reset();
  soxr_delete(engine_);
  engine_ = nullptr;
  channels_ = 0;
}

// Keeps the engine and clears only its history, so a restart with unchanged settings builds no new
// filter. The totals must return to zero along with it, as prepare derives its demand from them.
void SoxrResampler::restartStream() {
  if (engine_ != nullptr) soxr_clear(engine_);
  if (polyphase_ != nullptr) polyphase_->restart();
  inputFed_ = 0;
  outputDelivered_ = 0;
  preparedFrames_ = 0;
  ended_ = false;
  pending_.clear();
  pendingStart_ = 0;
}

void SoxrResampler::setRates(double inRate, double outRate) {
  // Rates are set before every block, so equal values must return here; otherwise each block would
  // lose the filter's history.
  if (inRate == inRate_ && outRate == outRate_) return;
  inRate_ = inRate;
  outRate_ = outRate;
  destroyEngine();
  restartStream();
}

void SoxrResampler::reset() { restartStream(); }

double SoxrResampler::latency() {
  if (!usableRates(inRate_, outRate_)) return 0.0;
  // For example, at 44.1 to 48 kHz, 4410 frames fed and 4320 delivered give 0.1 - 0.09 = 0.01 s.
  return static_cast<double>(inputFed_) / inRate_ -
         static_cast<double>(outputDelivered_) / outRate_;
}

void SoxrResampler::configure(int /*blockSize*/, int mode, int, int) {
  const int quality = (mode >= 0 && mode <= 4) ? mode : kDefaultQuality;
  if (quality == quality_) return;
  quality_ = quality;
  destroyEngine();
  restartStream();
}

bool SoxrResampler::ensureEngine(int channels) {
  // Only the channel count needs checking, because setRates and configure drop the engine
  // themselves when their values change.
  if ((engine_ != nullptr || polyphase_ != nullptr) && channels == channels_) return true;
  destroyEngine();
  restartStream();
  if (channels <= 0 || channels > 64 || !usableRates(inRate_, outRate_)) return false;
  if (kPolyphaseAttenuation[quality_] > 0.0) {
    // A null filter is no failure: control falls through to libsoxr below.
    auto filter = polyphaseFilterFor(inRate_, outRate_, {kPolyphaseAttenuation[quality_]});
    if (filter != nullptr) {
      try {
        polyphase_ = std::make_unique<PolyphaseStream>(std::move(filter), channels);
      } catch (const std::bad_alloc&) {
        return false;
      }
      channels_ = channels;
      lookahead_ = 0;
      return true;
    }
  }
  engine_ = createEngine(inRate_, outRate_, channels, quality_);
  if (engine_ == nullptr) return false;
  channels_ = channels;
  lookahead_ = measureLookahead(inRate_, outRate_, quality_);
  return true;
}

int SoxrResampler::prepare(int framesOut, int channels, double** input) {
  if (input != nullptr) *input = nullptr;
  // Cleared before the early returns, so that an out call after a refused prepare feeds nothing
  // and does not mistake the missing input for the end of the stream.
  preparedFrames_ = 0;
  if (input == nullptr || framesOut <= 0 || framesOut > kMaxBlockFrames ||
      !ensureEngine(channels)) {
    return 0;
  }
  if (ended_) {
    // The flushed tail is served first; only once it is gone does a new stream begin.
    const bool tailLeft =
        polyphase_ != nullptr ? !polyphase_->drained() : pending_.size() > pendingStart_;
    if (tailLeft) {
      *input = input_.empty() ? nullptr : input_.data();
      if (*input == nullptr) {
        try {
          input_.resize(static_cast<size_t>(channels));
        } catch (const std::bad_alloc&) {
          return 0;
        }
        *input = input_.data();
      }
      return 0;
    }
    restartStream();
  }
  const double target = static_cast<double>(outputDelivered_ + framesOut) * inRate_ / outRate_;
  // Worked out from the totals, not per block, so rounding never accumulates. For libsoxr at 44.1
  // to 48 kHz, a first block of 4096 needs 3764 frames (3763.2 rounded up) plus the lookahead; the
  // second needs 7527 - 3764 = 3763.
  const int64_t needed =
      polyphase_ != nullptr ? polyphase_->inputNeededFor(outputDelivered_ + framesOut)
                            : static_cast<int64_t>(std::ceil(target)) + lookahead_ - inputFed_;
  const int64_t frames = std::clamp<int64_t>(needed, 0, kMaxBlockFrames);
  try {
    // At least one frame is allocated even when none is needed, so *input is non-null and a return
    // of 0 can be told from a refusal.
    input_.resize(static_cast<size_t>(std::max<int64_t>(frames, 1)) *
                  static_cast<size_t>(channels));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  preparedFrames_ = static_cast<int>(frames);
  *input = input_.data();
  return preparedFrames_;
}

bool SoxrResampler::appendOutput(const double* input, size_t frames, bool flush) {
  const size_t channels = static_cast<size_t>(channels_);
  const size_t room = static_cast<size_t>(static_cast<double>(frames) * outRate_ / inRate_) + 4096;
  try {
    scratch_.resize(room * channels);
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t consumed = 0;
  // Feeds until the input is used up, then, when flushing, passes null input, libsoxr's sign for
  // the end, until a call makes nothing. The count bounds the loop should the engine stop making
  // progress.
  for (int guard = 0; guard < 1 << 16; ++guard) {
    const bool feeding = consumed < frames;
    if (!feeding && !flush) break;
    size_t used = 0;
    size_t made = 0;
    const double* from = feeding ? input + consumed * channels : nullptr;
    if (soxr_process(engine_, from, feeding ? frames - consumed : 0, &used, scratch_.data(), room,
                     &made) != nullptr) {
      return false;
    }
    consumed += used;
    try {
      pending_.insert(pending_.end(), scratch_.begin(),
                      scratch_.begin() + static_cast<std::ptrdiff_t>(made * channels));
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!feeding && made == 0) break;
  }
  return true;
}

int SoxrResampler::out(double* output, int framesIn, int framesOut, int channels) {
  if (polyphase_ != nullptr && channels == channels_) {
    if (!ended_) {
      // Limits the caller's count to what prepare lent, so no read goes past the input buffer.
      const int frames = std::clamp(framesIn, 0, preparedFrames_);
      if (!polyphase_->append(input_.data(), static_cast<size_t>(frames))) return 0;
      inputFed_ += frames;
      if (frames < preparedFrames_) {
        polyphase_->end();
        ended_ = true;
      }
    }
    preparedFrames_ = 0;
    // A null output takes nothing, leaving the produced samples for a later call.
    const int made = output == nullptr ? 0 : polyphase_->produce(output, std::max(framesOut, 0));
    outputDelivered_ += made;
    return made;
  }
  if (engine_ == nullptr || channels != channels_) return 0;
  if (!ended_) {
    const int frames = std::clamp(framesIn, 0, preparedFrames_);
    const bool flush = frames < preparedFrames_;
    appendOutput(input_.data(), static_cast<size_t>(frames), flush);
    inputFed_ += frames;
    if (flush) ended_ = true;
  }
  preparedFrames_ = 0;

  const size_t width = static_cast<size_t>(channels);
  const size_t available = (pending_.size() - pendingStart_) / width;
  const size_t made =
      output == nullptr ? 0 : std::min(available, static_cast<size_t>(std::max(framesOut, 0)));
  if (made > 0) std::memcpy(output, pending_.data() + pendingStart_, made * width * sizeof(double));
  pendingStart_ += made * width;
  // Delivered samples are erased only once they fill more than half the queue, so each move shifts
  // fewer values than were delivered: of 1000 values, 400 delivered stay put, while at 600 the
  // last 400 move to the front.
  if (pendingStart_ * 2 > pending_.size()) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingStart_));
    pendingStart_ = 0;
  }
  outputDelivered_ += static_cast<int64_t>(made);
  return static_cast<int>(made);
}

// These figures are written by hand for quality 3, so a change to kDefaultQuality or its
// attenuation must be carried over here.
std::string resamplerQualityText() {
  return "polyphase windowed sinc, flat to 20 kHz at 44.1 kHz (90.7 % of the lower Nyquist "
         "frequency) within 0.001 dB, aliases and images of the band to 19.6 kHz down by "
         "100 dB; libsoxr's 20-bit recipe where the two rates have no small ratio";
}

Resampler* Resampler_Create() { return new (std::nothrow) SoxrResampler(); }

}  // namespace morbex::host
