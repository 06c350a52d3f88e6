#pragma once
// The texts the host shows for the MP3 sink: the format's name, a record's short description
// and expected data rate, and a sink's own description of its output. Marked texts go through
// the host's translation (section "mp3"); a translated format text is used only when it asks
// for the same values as the original, so a translation can change the words but never what
// is read from the arguments.

#include <cstddef>
#include <cstdint>

#include "encoder/mp3_encoder_config.h"

namespace morbex {

// The format's name, before translation.
inline constexpr const char* kMp3FormatName = "MP3 (encoder by LAME project)";

// [any thread] The translation of a format text when its conversions (%d, %s, ...) are the
// original's, in the same order; else the original.
const char* localizeFormat(const char* format, const char* section, int flags);

// [any thread] "128kbps MP3" or "VBR MP3", plus " [JS=0]" without joint stereo, into buffer
// (size bytes, NUL-terminated, cut to fit).
void writeShortDescription(const Mp3EncoderConfig& config, char* buffer, size_t size);

// [any thread] Bytes per second the record is expected to give: the CBR bitrate, or one and a
// half times the ABR target (0 for VBR, whose target is 0).
int expectedDataRate(const Mp3EncoderConfig& config);

// What a sink describes of itself.
struct SinkDescription {
  int sampleRate = 0;
  int channels = 0;  // the channels encoded
  int bitrateKbps = 0;
  int vbrMethod = -1;
  int abrMeanKbps = 0;
  int quality = 0;  // the effective one, 0..9
  bool plainStereo = false;
  // Samples the sink's guard changed: set to 0 (not finite) and clipped to full scale.
  int64_t nonFiniteSamples = 0;
  int64_t clippedSamples = 0;
};

// [any thread] "MP3 (lame_enc) 44100Hz 2ch 192kbps CBR q=2" and its ABR and VBR forms, with
// " [JS=0]" for plain stereo, then ", 3 non-finite samples set to 0, 12 samples clipped" when
// the guard changed any, into text (size bytes, NUL-terminated, every step cut to fit).
void writeSinkDescription(const SinkDescription& sink, char* text, size_t size);

}  // namespace morbex
