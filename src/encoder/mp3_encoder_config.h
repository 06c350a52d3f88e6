#pragma once
// Mp3EncoderConfig: the settings of one render, kept by the host as an opaque 32-byte record
// of eight little-endian 32-bit integers that this module defines, and how the record is read:
// the defaults, the four modes the settings dialog writes, and the encoder settings the sink
// makes of a record.

#include <cstddef>
#include <cstdint>

namespace morbex {

struct Mp3EncoderConfig {
  int32_t magic = 0;
  int32_t bitrateKbps = 128;  // CBR: the bitrate; VBR and ABR: the minimum
  int32_t flags = 0;          // low 16 bits 1000: no joint stereo; bits 16-19 equal to 4: ReplayGain
  int32_t quality = 2;        // 0 (best) .. 9; 10: the maximum mode
  int32_t vbrMethod = -1;     // -1 CBR (also the maximum mode), 0 VBR, 4 ABR
  int32_t vbrQuality = 2;     // VBR quality 0 (best) .. 9
  int32_t vbrMaxKbps = 320;   // VBR and ABR maximum
  int32_t abrMeanKbps = 128;  // ABR target
};

inline constexpr int kMp3ConfigBytes = 32;
inline constexpr int32_t kNoJointStereoFlag = 1000;
inline constexpr int32_t kReplayGainFlag = 0x40000;
inline constexpr int32_t kMaximumModeQuality = 10;
inline constexpr int32_t kVbrMethodConstant = -1;
inline constexpr int32_t kVbrMethodVariable = 0;
inline constexpr int32_t kVbrMethodAverage = 4;

// The bitrates offered for choice, in kbit/s; the lowest and highest also bound the bitrates
// shown in the sink's description.
inline constexpr int kMp3BitrateTable[] = {8,  16,  24,  32,  40,  48,  56,  64, 80,
                                           96, 112, 128, 160, 192, 224, 256, 320};
inline constexpr int kMp3BitrateCount = sizeof kMp3BitrateTable / sizeof kMp3BitrateTable[0];
inline constexpr int kMinShownKbps = 8;
inline constexpr int kMaxShownKbps = 320;

// [any thread] True when the record is this module's: at least 4 bytes, starting with the
// magic.
bool isMp3EncoderRecord(const void* config, int size);

// [any thread] The record's fields when it is this module's and at least 32 bytes long; the
// defaults (with the magic) for a shorter one of ours. Only meaningful for our records.
Mp3EncoderConfig readMp3EncoderConfig(const void* config, int size);

// [any thread] The 32 bytes of the record, little-endian, into out.
void writeMp3EncoderConfig(const Mp3EncoderConfig& config, uint8_t out[kMp3ConfigBytes]);

// The four modes of the settings dialog.
enum class Mp3EncodeMode { kMaximum, kVbr, kAbr, kCbr };

// What the user chooses in the settings dialog; each mode reads only its own fields.
struct Mp3EncodeChoice {
  Mp3EncodeMode mode = Mp3EncodeMode::kCbr;
  int bitrateKbps = 128;  // CBR bitrate, or ABR target
  int quality = 2;        // 0..9 (ignored in the maximum mode)
  int vbrQuality = 4;     // 0..9, VBR only
  bool jointStereo = true;
  bool replayGain = false;
};

// [any thread] The record the settings dialog writes for a choice.
Mp3EncoderConfig makeMp3EncoderConfig(const Mp3EncodeChoice& choice);

// [any thread] The mode a record reads back as.
Mp3EncodeMode modeOfConfig(const Mp3EncoderConfig& config);

// [any thread] The record's quality as the sink uses it: 10 or more becomes 0, a negative
// value 2.
int effectiveQuality(int quality);

// [any thread] A sample rate snapped to the next supported one, never down (above 48000:
// 48000).
int snapSampleRate(int rate);

// [any thread] The LAME channel mode for the channel count the sink encodes: mono (3) for one
// channel, else plain stereo (0) when the flags forbid joint stereo, else joint stereo (1).
int channelModeFor(int channels, int32_t flags);

// [any thread] Whether the flags ask for ReplayGain analysis.
bool wantsReplayGain(int32_t flags);

}  // namespace morbex
