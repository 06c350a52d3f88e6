#pragma once
// The settings dialog's rules, apart from its controls: how a record picks the list
// selections, how the refresh makes the quality follow the bitrate or the bitrate the quality,
// how the controls make a record, and where the user's defaults are stored.

#include <morbex/mp3_encoder_config.h>

#include <cstddef>

namespace morbex {

// The section and keys of the stored defaults in the host's settings file.
inline constexpr const char* kEncoderDefaultsSection = "mp3 encoder defaults";
inline constexpr const char* kEncoderDefaultsSizeKey = "default_size";
inline constexpr const char* kEncoderDefaultsKey = "default";
// A stored size above this is not read: no record of this module is that large.
inline constexpr int kMaxStoredDefaultsBytes = 1024;

inline constexpr int kModeCount = 4;  // maximum, VBR, ABR, CBR: the list's indices
inline constexpr int kPresetCount = 6;
inline constexpr int kQualityStepCount = 10;  // step i stands for vbrQuality 9 - i

// [any thread] The record's mode as the mode list's index.
int modeIndexOfRecord(const Mp3EncoderConfig& record);
// [any thread] The preset list's index for a record's quality, and the quality of an index
// (2 for none or one out of range).
int presetIndexForQuality(int quality);
int qualityOfPresetIndex(int index);
// [any thread] The bitrate list's index for kbit/s: the first entry not below it, the last
// when all are.
int bitrateIndexFor(int kbps);
// [any thread] The bitrate that follows quality step i in VBR mode (i x 192 / 9 + 64), and the
// quality step that follows a bitrate in ABR and CBR mode ((9 r - 576) / 192, within 0..9).
int bitrateFollowingQualityStep(int step);
int qualityStepFollowingBitrate(int kbps);

// The selections and boxes the record comes from.
struct EncoderSettingsControls {
  int mode = -1;  // -1: none
  int preset = -1;
  int qualityStep = -1;
  int bitrate = -1;  // index into kMp3BitrateTable
  bool noJointStereo = false;
  bool replayGain = false;
};
// [any thread] The record the controls stand for (no mode counts as VBR).
Mp3EncoderConfig recordFromControls(const EncoderSettingsControls& controls);

// [any thread] The record a new dialog starts from: the host's when it is at least 32 bytes of
// this module's, else the defaults stored in the settings file at iniPath (null: none), else
// the built-in ones.
Mp3EncoderConfig initialRecord(const void* config, int size, const char* iniPath);
// [any thread] The built-in defaults: constant 128 kbit/s at quality 2.
Mp3EncoderConfig builtInDefaults();
// [any thread] Stores record as the user's defaults; false when the file cannot be written.
bool saveDefaults(const Mp3EncoderConfig& record, const char* iniPath);

}  // namespace morbex
