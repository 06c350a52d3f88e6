/*
 * Builds the settings dialog's item texts by sending fixed English strings through dialogText,
 * which asks the host for the translation. An index outside the mode or preset list gives an empty
 * text, while a quality step is not range-checked and simply yields its number.
 */
#include "ui/encoder_settings_texts.h"

#include "hostapi/host_api.h"
#include "ui/encoder_settings_rules.h"

namespace morbex {

namespace {

// The two blanks before the parentheses are the dialog's own.
constexpr const char* kModeItems[kModeCount] = {"Maximum bitrate/quality", "Target quality  (VBR)",
                                                "Target bitrate  (ABR)", "Constant bitrate  (CBR)"};
// The q figures follow kPresetQualities entry by entry; change both arrays together, or the list
// shows one quality and the record gets another.
constexpr const char* kPresetItems[kPresetCount] = {
    "Maximum q=0 (slow)", "Better q=2 (recommended)", "Normal q=3",
    "Fast encode q=5",    "Faster encode q=7",        "Fastest encode q=9"};

const char* dialogText(const char* text) { return localize(text, kSectionSettingsDialog, 0); }

}  // namespace

const char* modeItemText(int index) {
  return index >= 0 && index < kModeCount ? dialogText(kModeItems[index]) : "";
}

const char* presetItemText(int index) {
  return index >= 0 && index < kPresetCount ? dialogText(kPresetItems[index]) : "";
}

std::string bitrateItemText(int kbps) { return std::to_string(kbps) + " " + dialogText("kbps"); }

std::string qualityStepItemText(int step) {
  std::string text = std::to_string((step + 1) * 10);
  if (step == 0) text += std::string(" ") + dialogText("(worst)");
  if (step == kQualityStepCount - 1) text += std::string(" ") + dialogText("(best)");
  return text;
}

const char* lameUnavailableText() { return dialogText("LAME unavailable"); }

}  // namespace morbex
