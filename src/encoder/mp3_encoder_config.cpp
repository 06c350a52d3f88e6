#include "encoder/mp3_encoder_config.h"

#include <morbex/interface_names.h>

#include "base/byte_order.h"
#include "encoder/lame_api.h"

namespace morbex {

namespace {

constexpr int32_t kMagic = static_cast<int32_t>(kMp3SinkFormatCode);
constexpr int32_t kJointStereoMask = 0xFFFF;
constexpr int32_t kReplayGainShift = 16;
constexpr int32_t kReplayGainMask = 0xF;
constexpr int32_t kReplayGainValue = 4;
// The dialog writes these in every mode that does not choose them.
constexpr int32_t kUnchosenVbrQuality = 4;
constexpr int32_t kVariableMinimumKbps = 32;

constexpr int kSupportedRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

int32_t readField(const uint8_t* bytes, int index) {
  return static_cast<int32_t>(readLittleEndian32(bytes + 4 * index));
}

}  // namespace

bool isMp3EncoderRecord(const void* config, int size) {
  if (!config || size < 4) return false;
  return readField(static_cast<const uint8_t*>(config), 0) == kMagic;
}

Mp3EncoderConfig readMp3EncoderConfig(const void* config, int size) {
  Mp3EncoderConfig out;
  out.magic = kMagic;
  if (!isMp3EncoderRecord(config, size) || size < kMp3ConfigBytes) return out;
  const auto* bytes = static_cast<const uint8_t*>(config);
  out.bitrateKbps = readField(bytes, 1);
  out.flags = readField(bytes, 2);
  out.quality = readField(bytes, 3);
  out.vbrMethod = readField(bytes, 4);
  out.vbrQuality = readField(bytes, 5);
  out.vbrMaxKbps = readField(bytes, 6);
  out.abrMeanKbps = readField(bytes, 7);
  return out;
}

void writeMp3EncoderConfig(const Mp3EncoderConfig& config, uint8_t out[kMp3ConfigBytes]) {
  const int32_t fields[] = {config.magic,     config.bitrateKbps, config.flags,
                            config.quality,   config.vbrMethod,   config.vbrQuality,
                            config.vbrMaxKbps, config.abrMeanKbps};
  for (int i = 0; i < 8; ++i) writeLittleEndian32(out + 4 * i, static_cast<uint32_t>(fields[i]));
}

Mp3EncoderConfig makeMp3EncoderConfig(const Mp3EncodeChoice& choice) {
  Mp3EncoderConfig c;
  c.magic = kMagic;
  c.vbrQuality = kUnchosenVbrQuality;
  c.vbrMaxKbps = kMaxShownKbps;
  c.abrMeanKbps = 0;
  c.flags = choice.jointStereo ? 0 : kNoJointStereoFlag;
  c.quality = choice.quality;
  switch (choice.mode) {
    case Mp3EncodeMode::kMaximum:
      c.bitrateKbps = kMaxShownKbps;
      c.quality = kMaximumModeQuality;
      c.vbrMethod = kVbrMethodConstant;
      c.flags = 0;  // joint stereo is always allowed at the maximum
      break;
    case Mp3EncodeMode::kVbr:
      c.bitrateKbps = kVariableMinimumKbps;
      c.vbrMethod = kVbrMethodVariable;
      c.vbrQuality = choice.vbrQuality;
      break;
    case Mp3EncodeMode::kAbr:
      c.bitrateKbps = kVariableMinimumKbps;
      c.vbrMethod = kVbrMethodAverage;
      c.abrMeanKbps = choice.bitrateKbps;
      break;
    case Mp3EncodeMode::kCbr:
      c.bitrateKbps = choice.bitrateKbps;
      c.vbrMethod = kVbrMethodConstant;
      c.vbrMaxKbps = choice.bitrateKbps;
      break;
  }
  if (choice.replayGain) c.flags |= kReplayGainFlag;
  return c;
}

Mp3EncodeMode modeOfConfig(const Mp3EncoderConfig& config) {
  if (config.quality == kMaximumModeQuality) return Mp3EncodeMode::kMaximum;
  if (config.vbrMethod < 0) return Mp3EncodeMode::kCbr;
  if (config.vbrMethod == kVbrMethodAverage) return Mp3EncodeMode::kAbr;
  return Mp3EncodeMode::kVbr;
}

int effectiveQuality(int quality) {
  if (quality >= kMaximumModeQuality) return 0;
  if (quality < 0) return 2;
  return quality;
}

int snapSampleRate(int rate) {
  for (int supported : kSupportedRates) {
    if (rate <= supported) return supported;
  }
  return kSupportedRates[sizeof kSupportedRates / sizeof kSupportedRates[0] - 1];
}

int channelModeFor(int channels, int32_t flags) {
  if (channels == 1) return kLameModeMono;
  return (flags & kJointStereoMask) == kNoJointStereoFlag ? kLameModeStereo : kLameModeJointStereo;
}

bool wantsReplayGain(int32_t flags) {
  return ((flags >> kReplayGainShift) & kReplayGainMask) == kReplayGainValue;
}

}  // namespace morbex
