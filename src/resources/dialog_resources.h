#pragma once
// The module's two dialog templates, the properties dialog (resource 120) and the encoder
// settings (resource 155), with the ids of their controls. Positions and sizes are dialog
// units; a drop-down list's height is its closed height.

#include <morbex/windowing.h>

namespace morbex {

inline constexpr int kPropertiesDialogId = 120;
inline constexpr int kEncoderSettingsDialogId = 155;
// The template names passed to the host's dialog preparation.
inline constexpr const char* kPropertiesDialogName = "120";
inline constexpr const char* kEncoderSettingsDialogName = "155";

namespace properties_dialog {
inline constexpr int kClose = MW_IDOK;
inline constexpr int kFileName = 1037;
inline constexpr int kFileInfo = 1038;
inline constexpr int kCorrectLatency = 1013;
}  // namespace properties_dialog

namespace encoder_settings_dialog {
inline constexpr int kMode = 1014;
inline constexpr int kQualityLabel = 1017;
inline constexpr int kQuality = 1006;
inline constexpr int kQualityApproximate = 1019;
inline constexpr int kBitrateLabel = 1018;
inline constexpr int kBitrate = 1003;
inline constexpr int kBitrateApproximate = 1020;
inline constexpr int kPreset = 1024;
inline constexpr int kNoJointStereo = 1039;
inline constexpr int kReplayGain = 1040;
inline constexpr int kLameVersion = 1025;
}  // namespace encoder_settings_dialog

// [any thread] The templates; constant data for the life of the module.
const MwDialogTemplate& propertiesDialogTemplate();
const MwDialogTemplate& encoderSettingsDialogTemplate();
// [any thread] The template of resource id; null for an id the module does not have.
const MwDialogTemplate* findDialogTemplate(int id);

}  // namespace morbex
