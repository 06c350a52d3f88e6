/*
 * Pure functions turn a record's raw quality, rate, channel count and flags into encoder settings,
 * sharing only constants.
 */
#include "encoder/mp3_encoder_config.h"

#include "encoder/lame_api.h"

namespace morbex {

namespace {

constexpr int32_t kJointStereoMask = 0xFFFF;
constexpr int32_t kReplayGainShift = 16;
constexpr int32_t kReplayGainMask = 0xF;
constexpr int32_t kReplayGainValue = 4;

// Must stay ascending: snapSampleRate takes the first entry not below the rate, so 44101 gives
// 48000.
constexpr int kSupportedRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

}  // namespace

int effectiveQuality(int quality) {
  if (quality >= kMp3MaximumModeQuality) return 0;
  if (quality < 0) return 2;
  return quality;
}

int snapSampleRate(int rate) {
  for (int supported : kSupportedRates) {
    if (rate <= supported) return supported;
  }
  return kSupportedRates[sizeof kSupportedRates / sizeof kSupportedRates[0] - 1];
}

bool forbidsJointStereo(int32_t flags) {
  // The whole low half must match: the flag combined with another low bit does not forbid joint
  // stereo.
  return (flags & kJointStereoMask) == kMp3NoJointStereoFlag;
}

int channelModeFor(int channels, int32_t flags) {
  if (channels == 1) return kLameModeMono;
  return forbidsJointStereo(flags) ? kLameModeStereo : kLameModeJointStereo;
}

bool wantsReplayGain(int32_t flags) {
  // 0x40000 yields 4 and matches; 0x50000 yields 5 and does not.
  return ((flags >> kReplayGainShift) & kReplayGainMask) == kReplayGainValue;
}

}  // namespace morbex
