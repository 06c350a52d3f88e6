#pragma once
// The texts the settings dialog puts into its lists and its version label, each localised
// through the host in the dialog's section.

#include <string>

namespace morbex {

// [any thread] The mode list's item at index 0..3 ("Maximum bitrate/quality", ...).
const char* modeItemText(int index);
// [any thread] The preset list's item at index 0..5 ("Maximum q=0 (slow)", ...).
const char* presetItemText(int index);
// [any thread] A bitrate item: the number, a blank and the localised "kbps".
std::string bitrateItemText(int kbps);
// [any thread] Quality step 0..9: "10 (worst)", "20", ... "100 (best)", the marks localised.
std::string qualityStepItemText(int step);
// [any thread] The version label without an encoder library.
const char* lameUnavailableText();

}  // namespace morbex
