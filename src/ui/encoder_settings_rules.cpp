/*
 * Translates between encoder records and the selections of a dialog, and loads and stores the
 * default record. Lookups by index fall back to a fixed value when the index is out of range, so
 * an unset -1 can be passed straight in. recordFromControls gathers lists and boxes into one
 * choice that makeMp3EncoderConfig turns into a record. initialRecord tries the host's record,
 * then the one saveDefaults stored, then builtInDefaults, and tests the first two before reading
 * them.
 */
#include "ui/encoder_settings_rules.h"

#include <algorithm>
#include <vector>

#include "platform/settings_file.h"

namespace morbex {

namespace {

constexpr int kPresetQualities[kPresetCount] = {0, 2, 3, 5, 7, 9};
constexpr int kNoPresetQuality = 2;
constexpr int kNoBitrateKbps = 128;
// The built-in VBR quality stands in for a quality list with nothing chosen.
constexpr int kNoStepVbrQuality = 2;

}  // namespace

int modeIndexOfRecord(const Mp3EncoderConfig& record) {
  switch (modeOfConfig(record)) {
    case Mp3EncodeMode::kMaximum:
      return 0;
    case Mp3EncodeMode::kVbr:
      return 1;
    case Mp3EncodeMode::kAbr:
      return 2;
    case Mp3EncodeMode::kCbr:
      return 3;
  }
  return 3;
}

// A quality between two presets takes the lower-numbered one: 4 selects index 2 (q=3) and 8
// selects index 4 (q=7), so passing the index back through qualityOfPresetIndex can change the
// number.
int presetIndexForQuality(int quality) {
  if (quality < 2) return 0;
  if (quality == 2) return 1;
  if (quality <= 4) return 2;
  if (quality <= 6) return 3;
  if (quality <= 8) return 4;
  if (quality == 9) return 5;
  if (quality == kMp3MaximumModeQuality) return 1;
  return 0;
}

int qualityOfPresetIndex(int index) {
  return index >= 0 && index < kPresetCount ? kPresetQualities[index] : kNoPresetQuality;
}

int bitrateIndexFor(int kbps) {
  for (int i = 0; i < kMp3BitrateCount; ++i) {
    if (kMp3BitrateTable[i] >= kbps) return i;
  }
  return kMp3BitrateCount - 1;
}

// Multiplying before dividing keeps the precision: step 5 gives 960 / 9 = 106, plus 64 makes 170.
// Steps 0 and 9 give 64 and 256.
int bitrateFollowingQualityStep(int step) { return step * 192 / 9 + 64; }

int qualityStepFollowingBitrate(int kbps) {
  // The 64-bit product cannot overflow for an int bitrate, and the clamp precedes the cast. 128
  // gives 576 / 192 = 3; 320 gives 12, held at 9; 32 gives -1, held at 0.
  const long long step = (9LL * kbps - 576) / 192;
  return static_cast<int>(std::clamp<long long>(step, 0, kQualityStepCount - 1));
}

Mp3EncoderConfig recordFromControls(const EncoderSettingsControls& controls) {
  Mp3EncodeChoice choice;
  switch (controls.mode) {
    case 0:
      choice.mode = Mp3EncodeMode::kMaximum;
      break;
    case 2:
      choice.mode = Mp3EncodeMode::kAbr;
      break;
    case 3:
      choice.mode = Mp3EncodeMode::kCbr;
      break;
    default:
      choice.mode = Mp3EncodeMode::kVbr;
      break;
  }
  choice.bitrateKbps = controls.bitrate >= 0 && controls.bitrate < kMp3BitrateCount
                           ? kMp3BitrateTable[controls.bitrate]
                           : kNoBitrateKbps;
  choice.quality = qualityOfPresetIndex(controls.preset);
  choice.vbrQuality = controls.qualityStep >= 0 && controls.qualityStep < kQualityStepCount
                          ? kQualityStepCount - 1 - controls.qualityStep
                          : kNoStepVbrQuality;
  choice.jointStereo = !controls.noJointStereo;
  choice.replayGain = controls.replayGain;
  return makeMp3EncoderConfig(choice);
}

Mp3EncoderConfig builtInDefaults() {
  Mp3EncoderConfig record;  // 128 kbit/s, flags 0, quality 2, CBR, VBR quality 2, ABR 128
  record.magic = kMp3ConfigMagic;
  return record;
}

Mp3EncoderConfig initialRecord(const void* config, int size, const char* iniPath) {
  if (size >= kMp3ConfigBytes && isMp3EncoderRecord(config, size)) {
    return readMp3EncoderConfig(config, size);
  }
  if (iniPath == nullptr || iniPath[0] == '\0') return builtInDefaults();
  const int storedSize =
      readProfileInt(iniPath, kEncoderDefaultsSection, kEncoderDefaultsSizeKey, 0);
  // Checked before the allocation, so a negative or huge figure from the file does not become a
  // buffer size.
  if (storedSize < kMp3ConfigBytes || storedSize > kMaxStoredDefaultsBytes) {
    return builtInDefaults();
  }
  std::vector<unsigned char> stored(static_cast<size_t>(storedSize));
  if (!readProfileStruct(iniPath, kEncoderDefaultsSection, kEncoderDefaultsKey, stored.data(),
                         stored.size()) ||
      !isMp3EncoderRecord(stored.data(), storedSize)) {
    return builtInDefaults();
  }
  return readMp3EncoderConfig(stored.data(), storedSize);
}

bool saveDefaults(const Mp3EncoderConfig& record, const char* iniPath) {
  if (iniPath == nullptr || iniPath[0] == '\0') return false;
  uint8_t bytes[kMp3ConfigBytes];
  writeMp3EncoderConfig(record, bytes);
  // initialRecord sizes its read by this number, so it must match the bytes stored next. If it
  // cannot be written, the struct is not attempted.
  return writeProfileString(iniPath, kEncoderDefaultsSection, kEncoderDefaultsSizeKey, "32") &&
         writeProfileStruct(iniPath, kEncoderDefaultsSection, kEncoderDefaultsKey, bytes,
                            sizeof bytes);
}

}  // namespace morbex
