/*
 * Puts an encoder configuration into words and adds the VBR level to an existing description. Both
 * functions go by modeOfConfig, so they agree on the mode of a configuration.
 */
#include "cli/encoder_level.h"

namespace morbex::host {

std::string encoderSettingsText(const Mp3EncoderConfig& config) {
  const std::string quality = ", q=" + std::to_string(config.quality);
  // The maximum mode states q=0 whatever config.quality holds. CBR leaves the switch for the last
  // return, which also serves a value outside the enum.
  switch (modeOfConfig(config)) {
    case Mp3EncodeMode::kMaximum:
      return "maximum (" + std::to_string(kMp3MaxBitrateKbps) + " kbit/s CBR, q=0)";
    case Mp3EncodeMode::kVbr:
      return "VBR V" + std::to_string(config.vbrQuality) + " (the dialog's quality " +
             std::to_string(dialogQualityOfVbrLevel(config.vbrQuality)) + ")" + quality;
    case Mp3EncodeMode::kAbr:
      return "ABR " + std::to_string(config.abrMeanKbps) + " kbit/s" + quality;
    case Mp3EncodeMode::kCbr:
      break;
  }
  return "CBR " + std::to_string(config.bitrateKbps) + " kbit/s" + quality;
}

std::string describedWithLevel(const std::string& description, const Mp3EncoderConfig& config,
                               const std::string& vbrWord) {
  // An empty vbrWord is ruled out first: rfind would match it at the very end and the level would
  // be appended there.
  if (modeOfConfig(config) != Mp3EncodeMode::kVbr || vbrWord.empty()) return description;
  // The mode comes last but one in the module's text, before " q=": the last "VBR" is it.
  const size_t at = description.rfind(vbrWord);
  if (at == std::string::npos) return description;
  std::string text = description;
  text.insert(at + vbrWord.size(), " V" + std::to_string(config.vbrQuality));
  return text;
}

}  // namespace morbex::host
