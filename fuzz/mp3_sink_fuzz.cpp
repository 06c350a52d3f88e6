// Mp3Sink with the real LAME (loaded at run time, as the module loads it) fed hostile blocks:
// NaN, infinities, huge and tiny values, odd block sizes, spacings and channel counts. LAME
// aborts the process on samples it cannot quantise; the sink must never hand it one. The
// first 8 bytes choose the settings, the rest are the samples (every eighth byte pair
// may stand for one of the special values instead).

#include <morbex/mp3_encoder_config.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "encoder/lame_binding.h"
#include "encoder/mp3_sink.h"
#include "scratch_file.h"

namespace {

constexpr int kBitrates[] = {8, 16, 32, 48, 64, 96, 128, 160, 192, 256, 320};
constexpr int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
constexpr double kSpecial[] = {std::numeric_limits<double>::quiet_NaN(),
                               -std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               1e10,
                               -1e10,
                               1e300,
                               std::numeric_limits<double>::denorm_min(),
                               1.0,
                               -1.0,
                               1.25,
                               -32768.0};
constexpr int kMaxBlockFrames = 4096;
constexpr size_t kMaxSamples = 1 << 18;  // keeps one input's encoding short

morbex::LameBinding& lame() {
  static morbex::LameBinding binding(morbex::systemLameLoader(),
                                     morbex::lameSearchFromEnvironment());
  return binding;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::setUpScratchFile("mp3_sink_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || !lame().isAvailable()) return 0;
  morbex::Mp3EncoderConfig config;
  config.magic = morbex::kMp3ConfigMagic;
  config.bitrateKbps = kBitrates[data[0] % std::size(kBitrates)];
  config.flags = (data[1] & 1) ? 1000 : 0;
  if (data[1] & 2) config.flags |= 4 << 16;  // ReplayGain
  config.quality = data[2] % 11;
  config.vbrMethod = (data[3] & 3) == 0 ? -1 : ((data[3] & 3) == 1 ? 4 : 0);
  config.vbrQuality = (data[3] >> 2) % 10;
  config.vbrMaxKbps = kBitrates[(data[3] >> 4) % std::size(kBitrates)];
  config.abrMeanKbps = kBitrates[data[4] % std::size(kBitrates)];
  const int channels = 1 + data[5] % 3;  // a third host channel is dropped by the sink
  const int rate = kRates[data[6] % std::size(kRates)];
  const int spacing = 1 + data[7] % 3;
  uint8_t record[morbex::kMp3ConfigBytes];
  morbex::writeMp3EncoderConfig(config, record);
  morbex::Mp3Sink* sink = morbex::Mp3Sink::create(lame(), fuzz::scratchPath().c_str(), record,
                                                  sizeof record, channels, rate, false);
  if (!sink) return 0;

  // The samples: 8 bytes each as a double, except where the first byte's low bits pick a
  // special value.
  std::vector<double> samples;
  for (size_t at = 8; at + 8 <= size && samples.size() < kMaxSamples; at += 8) {
    double value;
    std::memcpy(&value, data + at, sizeof value);
    if ((data[at] & 7) == 0) value = kSpecial[data[at + 1] % std::size(kSpecial)];
    samples.push_back(value);
  }
  // Planar channels over the same samples, offset by one each, in blocks of varying size.
  const size_t perFrame = static_cast<size_t>(spacing);
  const size_t frames = samples.size() > static_cast<size_t>(channels)
                            ? (samples.size() - static_cast<size_t>(channels)) / perFrame
                            : 0;
  double* pointers[3] = {};
  for (size_t done = 0, block = 0; done < frames; ++block) {
    const size_t piece =
        std::min(frames - done, 1 + (block * 977 + frames) % static_cast<size_t>(kMaxBlockFrames));
    for (int c = 0; c < channels; ++c) pointers[c] = samples.data() + c;
    sink->writeSamples(pointers, static_cast<int>(piece), channels,
                       static_cast<int>(done * perFrame), spacing);
    done += piece;
  }
  char description[512];
  sink->describeOutput(description, sizeof description);
  delete sink;
  return 0;
}
