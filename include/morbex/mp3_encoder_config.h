// Mp3EncoderConfig: the settings of one MP3 render, the 32-byte record of eight 32-bit
// little-endian signed integers that the host keeps opaque and hands back to the module, and
// the mapping from the settings dialog's choices to the record. The module's sink and dialog
// and a host that writes records of its own (morbex-host encode) share this one definition.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morbex {

struct Mp3EncoderConfig {
  int32_t magic = 0;          // kMp3ConfigMagic
  int32_t bitrateKbps = 128;  // CBR: the bitrate; VBR and ABR: the minimum
  int32_t flags = 0;         // low 16 bits 1000: no joint stereo; bits 16-19 equal to 4: ReplayGain
  int32_t quality = 2;       // 0 (best) .. 9; 10: the maximum mode
  int32_t vbrMethod = -1;    // -1 CBR (also the maximum mode), 0 VBR, 4 ABR
  int32_t vbrQuality = 2;    // VBR quality 0 (best) .. 9
  int32_t vbrMaxKbps = 320;  // VBR and ABR maximum
  int32_t abrMeanKbps = 128;  // ABR target
};

// The record's first word: the character codes m, p, 3, l from the most significant byte
// down (stored as 6C 33 70 6D). It is also the sink's format code.
constexpr int32_t kMp3ConfigMagic = 0x6D70336C;
constexpr int kMp3ConfigBytes = 32;
constexpr int32_t kMp3NoJointStereoFlag = 1000;  // the whole low 16 bits of flags
constexpr int32_t kMp3ReplayGainFlag = 0x40000;  // bits 16-19 holding 4
constexpr int32_t kMp3MaximumModeQuality = 10;
constexpr int32_t kMp3VbrMethodConstant = -1;
constexpr int32_t kMp3VbrMethodVariable = 0;
constexpr int32_t kMp3VbrMethodAverage = 4;

// The bitrates offered for choice, in kbit/s, lowest first.
constexpr int kMp3BitrateTable[] = {8,  16,  24,  32,  40,  48,  56,  64, 80,
                                    96, 112, 128, 160, 192, 224, 256, 320};
constexpr int kMp3BitrateCount =
    static_cast<int>(sizeof kMp3BitrateTable / sizeof kMp3BitrateTable[0]);
constexpr int kMp3MinBitrateKbps = 8;
constexpr int kMp3MaxBitrateKbps = 320;

// [any thread] True when the record is an MP3 settings record: at least 4 bytes, starting
// with the magic.
inline bool isMp3EncoderRecord(const void* config, int size) {
  if (config == nullptr || size < 4) return false;
  const auto* b = static_cast<const uint8_t*>(config);
  const uint32_t first =
      uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return first == static_cast<uint32_t>(kMp3ConfigMagic);
}

// [any thread] The fields of an MP3 record of at least 32 bytes; the defaults (with the
// magic) for a shorter one. Meaningful only when isMp3EncoderRecord holds.
inline Mp3EncoderConfig readMp3EncoderConfig(const void* config, int size) {
  Mp3EncoderConfig out;
  out.magic = kMp3ConfigMagic;
  if (!isMp3EncoderRecord(config, size) || size < kMp3ConfigBytes) return out;
  const auto* b = static_cast<const uint8_t*>(config);
  int32_t fields[8];
  for (int i = 0; i < 8; ++i) {
    const uint8_t* p = b + 4 * i;
    fields[i] = static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                     uint32_t(p[3]) << 24);
  }
  out.bitrateKbps = fields[1];
  out.flags = fields[2];
  out.quality = fields[3];
  out.vbrMethod = fields[4];
  out.vbrQuality = fields[5];
  out.vbrMaxKbps = fields[6];
  out.abrMeanKbps = fields[7];
  return out;
}

// [any thread] The record's 32 bytes, little-endian.
inline void writeMp3EncoderConfig(const Mp3EncoderConfig& config, uint8_t out[kMp3ConfigBytes]) {
  const int32_t fields[8] = {config.magic,      config.bitrateKbps, config.flags,
                             config.quality,    config.vbrMethod,   config.vbrQuality,
                             config.vbrMaxKbps, config.abrMeanKbps};
  for (int i = 0; i < 8; ++i) {
    const uint32_t v = static_cast<uint32_t>(fields[i]);
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
}

// The four modes of the settings dialog.
enum class Mp3EncodeMode { kMaximum, kVbr, kAbr, kCbr };

// What the user chooses in the settings dialog; each mode reads only its own fields.
struct Mp3EncodeChoice {
  Mp3EncodeMode mode = Mp3EncodeMode::kCbr;
  int bitrateKbps = 128;  // CBR bitrate, or ABR target
  int quality = 2;        // 0..9 (not read in the maximum mode)
  int vbrQuality = 4;     // 0..9, VBR only
  bool jointStereo = true;
  bool replayGain = false;
};

// [any thread] The record the settings dialog writes for a choice.
inline Mp3EncoderConfig makeMp3EncoderConfig(const Mp3EncodeChoice& choice) {
  // The fields a mode does not choose, as the dialog writes them.
  constexpr int32_t kUnchosenVbrQuality = 4;
  constexpr int32_t kVariableMinimumKbps = 32;
  Mp3EncoderConfig c;
  c.magic = kMp3ConfigMagic;
  c.vbrQuality = kUnchosenVbrQuality;
  c.vbrMaxKbps = kMp3MaxBitrateKbps;
  c.abrMeanKbps = 0;
  c.flags = choice.jointStereo ? 0 : kMp3NoJointStereoFlag;
  c.quality = choice.quality;
  switch (choice.mode) {
    case Mp3EncodeMode::kMaximum:
      c.bitrateKbps = kMp3MaxBitrateKbps;
      c.quality = kMp3MaximumModeQuality;
      c.vbrMethod = kMp3VbrMethodConstant;
      c.flags = 0;  // joint stereo is always allowed at the maximum
      break;
    case Mp3EncodeMode::kVbr:
      c.bitrateKbps = kVariableMinimumKbps;
      c.vbrMethod = kMp3VbrMethodVariable;
      c.vbrQuality = choice.vbrQuality;
      break;
    case Mp3EncodeMode::kAbr:
      c.bitrateKbps = kVariableMinimumKbps;
      c.vbrMethod = kMp3VbrMethodAverage;
      c.abrMeanKbps = choice.bitrateKbps;
      break;
    case Mp3EncodeMode::kCbr:
      c.bitrateKbps = choice.bitrateKbps;
      c.vbrMethod = kMp3VbrMethodConstant;
      c.vbrMaxKbps = choice.bitrateKbps;
      break;
  }
  if (choice.replayGain) c.flags |= kMp3ReplayGainFlag;
  return c;
}

// [any thread] The mode a record reads back as (the dialog's initialisation).
inline Mp3EncodeMode modeOfConfig(const Mp3EncoderConfig& config) {
  if (config.quality == kMp3MaximumModeQuality) return Mp3EncodeMode::kMaximum;
  if (config.vbrMethod < 0) return Mp3EncodeMode::kCbr;
  if (config.vbrMethod == kMp3VbrMethodAverage) return Mp3EncodeMode::kAbr;
  return Mp3EncodeMode::kVbr;
}

}  // namespace morbex
