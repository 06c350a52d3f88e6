/*
 * Holds the layouts of two dialogs as constant tables and hands them out, either directly or by
 * resource id. Each template points to its table of controls and takes the count from that table,
 * so a control added there needs no other change here. Nothing is built or copied at run time.
 */
#include "resources/dialog_resources.h"

#include <iterator>

namespace morbex {

namespace {

// Dialog units are derived from the dialog's font, so a change of face or size rescales both
// dialogs.
constexpr const char* kDialogFont = "MS Shell Dlg";
constexpr int kDialogFontPoints = 8;

namespace p = properties_dialog;

// The last four numbers are left, top, width and height. The fields span 7 to 7 + 208 = 215 of the
// dialog's 222 units, leaving 7 on either side; the button ends at 175 + 14 = 189, 7 above the
// bottom edge at 196.
constexpr MwControlTemplate kPropertiesControls[] = {
    {MW_ID_NONE, MW_KIND_STATIC, 0, "Filename:", 7, 9, 38, 8},
    {p::kFileName, MW_KIND_EDIT, MW_STYLE_READONLY | MW_STYLE_AUTOHSCROLL, "", 7, 21, 208, 12},
    {MW_ID_NONE, MW_KIND_STATIC, 0, "File info:", 7, 38, 27, 8},
    {p::kFileInfo, MW_KIND_EDIT,
     MW_STYLE_MULTILINE | MW_STYLE_READONLY | MW_STYLE_HSCROLL | MW_STYLE_VSCROLL, "", 7, 48, 208,
     111},
    {p::kClose, MW_KIND_DEFAULT_BUTTON, 0, "Close", 85, 175, 50, 14},
    {p::kCorrectLatency, MW_KIND_CHECKBOX, MW_STYLE_AUTOCHECK,
     "Correct compressor latency/length (recommended)", 7, 161, 175, 10},
};

constexpr MwDialogTemplate kPropertiesDialog = {
    kPropertiesDialogId,
    "MP3 File Properties",
    MW_DS_MODALFRAME | MW_DS_CAPTION | MW_DS_SYSMENU | MW_DS_CENTER,
    222,
    196,
    kDialogFont,
    kDialogFontPoints,
    kPropertiesControls,
    static_cast<int>(std::size(kPropertiesControls)),
};

namespace e = encoder_settings_dialog;

// Three rows: the mode and the encoder preset; the quality and the bitrate, each with the mark
// shown when it only follows the other; the two options and the encoder's version. A label
// sits two units below the top of the list beside it, so that their texts line up.
constexpr MwControlTemplate kEncoderSettingsControls[] = {
    {MW_ID_NONE, MW_KIND_STATIC, 0, "Mode:", 4, 6, 30, 8},
    {e::kMode, MW_KIND_DROPDOWN_LIST, 0, "", 36, 4, 112, 13},
    {e::kPreset, MW_KIND_DROPDOWN_LIST, 0, "", 154, 4, 130, 13},
    {e::kQualityLabel, MW_KIND_STATIC, 0, "Quality:", 4, 22, 30, 8},
    {e::kQuality, MW_KIND_DROPDOWN_LIST, 0, "", 36, 20, 60, 13},
    {e::kQualityApproximate, MW_KIND_STATIC, 0, "approximate", 99, 22, 48, 8},
    {e::kBitrateLabel, MW_KIND_STATIC, 0, "Bitrate:", 154, 22, 28, 8},
    {e::kBitrate, MW_KIND_DROPDOWN_LIST, 0, "", 184, 20, 52, 13},
    {e::kBitrateApproximate, MW_KIND_STATIC, 0, "approximate", 239, 22, 46, 8},
    {e::kNoJointStereo, MW_KIND_CHECKBOX, MW_STYLE_AUTOCHECK, "Do not allow joint stereo", 4, 38,
     112, 10},
    {e::kReplayGain, MW_KIND_CHECKBOX, MW_STYLE_AUTOCHECK, "Write ReplayGain tag", 120, 38, 92, 10},
    {e::kLameVersion, MW_KIND_STATIC, MW_STYLE_RIGHT, "(lame version)", 214, 39, 70, 8},
};

// An untitled child, made to sit inside another window. Its last row ends at 38 + 10 = 48, 4 units
// above the bottom edge at 52, so a further row needs a greater height.
constexpr MwDialogTemplate kEncoderSettingsDialog = {
    kEncoderSettingsDialogId,
    "",
    MW_DS_CHILD,
    288,
    52,
    kDialogFont,
    kDialogFontPoints,
    kEncoderSettingsControls,
    static_cast<int>(std::size(kEncoderSettingsControls)),
};

}  // namespace

const MwDialogTemplate& propertiesDialogTemplate() { return kPropertiesDialog; }

const MwDialogTemplate& encoderSettingsDialogTemplate() { return kEncoderSettingsDialog; }

// Returns the same objects as the two functions above; the caller must check for null.
const MwDialogTemplate* findDialogTemplate(int id) {
  switch (id) {
    case kPropertiesDialogId:
      return &kPropertiesDialog;
    case kEncoderSettingsDialogId:
      return &kEncoderSettingsDialog;
    default:
      return nullptr;
  }
}

}  // namespace morbex
