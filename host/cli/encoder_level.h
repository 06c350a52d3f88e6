#pragma once
// One statement of an MP3 render's VBR level wherever the host shows it. The settings record
// holds LAME's level as vbrQuality: 0 (best) to 9, lame's -V; the settings dialog shows the
// same choice as a quality from 10 (worst) to 100 (best): dialog = (10 - V) x 10, so V0 is
// 100, V4 is 60 and V9 is 10.

#include <morbex/mp3_encoder_config.h>

#include <string>

namespace morbex::host {

// [any thread] The dialog's quality for a VBR level (V0: 100 ... V9: 10).
inline int dialogQualityOfVbrLevel(int level) { return (10 - level) * 10; }

// [any thread] "VBR V4 (the dialog's quality 60)", "ABR 150 kbit/s", "CBR 128 kbit/s",
// "maximum (320 kbit/s CBR)", each with ", q=2" (the encoder's quality) where it applies.
std::string encoderSettingsText(const Mp3EncoderConfig& config);

// [any thread] The module's description of a render with the level named after its "VBR"
// ("MP3 (lame_enc) 44100Hz 2ch VBR q=2" becomes "... VBR V4 q=2"); vbrWord is the module's
// word as the host's localisation gives it. Unchanged for other modes.
std::string describedWithLevel(const std::string& description, const Mp3EncoderConfig& config,
                               const std::string& vbrWord);

}  // namespace morbex::host
