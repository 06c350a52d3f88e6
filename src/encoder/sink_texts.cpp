/*
 * Each text is built in the caller's fixed buffer: snprintf writes the first piece and appendText
 * adds the others at the NUL, so the buffer must be terminated before an append. Translated
 * formats pass through localizeFormat before snprintf reads arguments by them. Texts without
 * arguments come from localize and are printed through "%s", so a percent sign in a translation is
 * copied, not interpreted.
 */
#include "encoder/sink_texts.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "hostapi/host_api.h"

namespace morbex {

namespace {

constexpr int kFormatTextFlags = 1;  // the format texts are marked for the translators
constexpr int kPlainTextFlags = 0;
constexpr const char* kNoJointStereo = " [JS=0]";

// The conversions of a printf format, each as written ("%d", "%5.2f"), "%%" left out.
std::string conversions(const char* format) {
  // "%5.2f of %d%%" gives "%5.2f|%d|".
  std::string out;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    // The scan tests *p first because strchr also finds the terminating NUL and would let p run
    // past the end.
    const char* start = p++;
    while (*p && std::strchr("-+ #0123456789.*hlLqjzt", *p)) ++p;
    // The text ended inside a conversion; the marker keeps it from matching a complete format.
    if (!*p) return out + "<cut>";
    out.append(start, static_cast<size_t>(p - start + 1));
    out += '|';
  }
  return out;
}

// Appends text at the end of what buffer holds, cut to size.
void appendText(char* buffer, size_t size, const char* text) {
  size_t used = std::strlen(buffer);
  // Leaves a full buffer alone; past this test at least one byte fits before the NUL.
  if (used + 1 >= size) return;
  std::snprintf(buffer + used, size - used, "%s", text);
}

}  // namespace

const char* localizeFormat(const char* format, const char* section, int flags) {
  const char* translated = localize(format, section, flags);
  if (translated == format) return format;
  // Flags, width and length count too: "%lld" against "%d" falls back to the original, and so does
  // the positional "%1$d", which is cut at the '$'.
  return conversions(translated) == conversions(format) ? translated : format;
}

void writeShortDescription(const Mp3EncoderConfig& config, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  buffer[0] = '\0';
  if (config.vbrMethod < 0) {
    std::snprintf(buffer, size, localizeFormat("%dkbps MP3", kSectionMp3, kFormatTextFlags),
                  config.bitrateKbps);
  } else {
    std::snprintf(buffer, size, "%s", localize("VBR MP3", kSectionMp3, kPlainTextFlags));
  }
  if (forbidsJointStereo(config.flags)) appendText(buffer, size, kNoJointStereo);
}

// A CBR record of 128 kbps gives 128 * 1000 / 8 = 16000; an ABR target of 128 gives 128 * 3000 / 2
// / 8 = 24000.
int expectedDataRate(const Mp3EncoderConfig& config) {
  // A record is the host's to store and may hold anything; the rate is worked out in 64 bits
  // and kept within an int.
  int64_t rate = config.vbrMethod < 0 ? int64_t{config.bitrateKbps} * 1000 / 8
                                      : int64_t{config.abrMeanKbps} * 3000 / 2 / 8;
  return static_cast<int>(std::clamp<int64_t>(rate, INT_MIN, INT_MAX));
}

void writeSinkDescription(const SinkDescription& sink, char* text, size_t size) {
  if (!text || size == 0) return;
  text[0] = '\0';
  std::snprintf(text, size,
                localizeFormat("MP3 (lame_enc) %dHz %dch", kSectionMp3, kFormatTextFlags),
                sink.sampleRate, sink.channels);
  appendText(text, size, " ");
  // Reused for each later piece, which is cut to 255 bytes here before appendText cuts it to the
  // space left.
  char part[256];
  if (sink.vbrMethod < 0) {
    // The record's bitrate may lie outside the MP3 range, so the text shows it clamped;
    // writeShortDescription prints it unclamped.
    std::snprintf(part, sizeof part, localizeFormat("%dkbps CBR", kSectionMp3, kFormatTextFlags),
                  std::clamp(sink.bitrateKbps, kMp3MinBitrateKbps, kMp3MaxBitrateKbps));
  } else if (sink.vbrMethod == kMp3VbrMethodAverage) {
    std::snprintf(part, sizeof part, localizeFormat("%dkbps ABR", kSectionMp3, kFormatTextFlags),
                  sink.abrMeanKbps);
  } else {
    std::snprintf(part, sizeof part, "%s", localize("VBR", kSectionMp3, kPlainTextFlags));
  }
  appendText(text, size, part);
  std::snprintf(part, sizeof part, " q=%d%s", sink.quality, sink.plainStereo ? kNoJointStereo : "");
  appendText(text, size, part);
  if (sink.nonFiniteSamples > 0) {
    // The cast matches %lld, since int64_t may be long rather than long long.
    std::snprintf(part, sizeof part,
                  localizeFormat(", %lld non-finite samples set to 0", kSectionMp3, kFormatTextFlags),
                  static_cast<long long>(sink.nonFiniteSamples));
    appendText(text, size, part);
  }
  if (sink.clippedSamples > 0) {
    std::snprintf(part, sizeof part,
                  localizeFormat(", %lld samples clipped to full scale", kSectionMp3,
                                 kFormatTextFlags),
                  static_cast<long long>(sink.clippedSamples));
    appendText(text, size, part);
  }
}

}  // namespace morbex
