/*
 * Turns the gathered facts of one audio file into indented text for a person to read.
 * printInfoText writes the header lines itself and then calls one helper per section, so the order
 * of its calls is the order of the output. The helpers share nothing but the const InfoFacts and
 * the stream, and a section whose facts are absent is mostly left out without a word. One result
 * steers the rest: when the properties text is printed, the average bitrate, start offset and
 * metadata map that would otherwise follow are dropped.
 */
#include "commands/info_text.h"

#include "cli/text_lines.h"
#include "commands/command_support.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

namespace morbex::host {
namespace {

// Values may hold line breaks; each stays on its line.
std::string printable(const char* text) {
  // A null pointer gives an empty string, so callers need not test for one. The text CR LF becomes
  // the two characters \n once, because the carriage return is dropped and only the line feed is
  // spelled out.
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      out += "\\n";
    } else if (*p == '\r') {
      continue;
    } else if (static_cast<unsigned char>(*p) < 0x20 && *p != '\t') {
      // The cast matters where char is signed: without it the bytes of UTF-8 letters, 0x80 and up,
      // would compare as negative and turn into question marks.
      out += '?';
    } else {
      out += *p;
    }
  }
  return out;
}
// Going through c_str() means that the text ends at the first NUL byte, even when the string is
// longer.
std::string printable(const std::string& text) { return printable(text.c_str()); }

// Any value other than 3 or 2 prints as I.
std::string layerName(int layer) { return layer == 3 ? "III" : layer == 2 ? "II" : "I"; }

// Splits the removed samples into a start and an end part. With 100000 raw and 97000 corrected
// samples, 3000 are removed; if 1105 of them belong to the start, 1895 are left for the end. The
// caller makes sure that both counts are known.
void printDelay(const InfoFacts& facts, std::ostream& out) {
  const FileFacts& file = facts.file;
  const int64_t removed = facts.rawSamples - facts.correctedSamples;
  // The start part is capped at the total, so the end part, computed as the remainder, cannot fall
  // below zero.
  const int64_t start = std::min(removed, removedAtStart(file, facts.rawSamples));
  out << "Delay: ";
  if (facts.delayKept) {
    out << "kept (" << start << " samples at the start and " << removed - start
        << " at the end are removed without --raw)";
  } else {
    out << start << " samples removed at the start, " << removed - start << " at the end";
  }
  // Only the first source that matches is named, so the order counts. VBRI has to be tested before
  // the general delay case, since that one also prints a padding value.
  if (usesItunesGapless(file, facts.rawSamples)) {
    out << " (iTunes gapless comment: delay " << file.itunesGapless->delay << ", padding "
        << file.itunesGapless->padding << ", " << file.itunesGapless->sampleCount << " samples)";
  } else if (file.encoderTag && file.encoderTag->tag == "VBRI") {
    out << " (VBRI header: delay " << *file.encoderTag->delay << ", no padding)";
  } else if (file.encoderTag && file.encoderTag->delay) {
    out << " (LAME tag: delay " << *file.encoderTag->delay << ", padding "
        << *file.encoderTag->padding << ")";
  } else if (file.layer == 3) {
    out << " (no LAME tag: LAME's usual 576 and the decoder's 530)";
  }
  out << "\n";
}

void printStream(const InfoFacts& facts, std::ostream& out) {
  const FileFacts& file = facts.file;
  out << "Stream: MPEG-" << file.mpegVersion << " layer " << layerName(file.layer) << ", "
      << file.channelMode << (file.crc ? ", CRC" : "");
  if (file.freeFormatBytes > 0)
    out << ", free format (" << file.freeFormatBytes << " bytes a frame)";
  out << "\n";
  if (file.encoderTag) {
    const EncoderTagFacts& tag = *file.encoderTag;
    out << "Encoder: " << (tag.encoder.empty() ? "(not named)" : tag.encoder) << ", " << tag.mode;
    if (tag.vbrLevel) out << " V" << *tag.vbrLevel;
    // Zero is a method number worth printing; a negative value stands for no method.
    if (tag.vbrMethod >= 0) out << " (LAME method " << tag.vbrMethod << ")";
    if (tag.lowpassHz > 0) out << ", lowpass " << tag.lowpassHz << " Hz";
    out << " [" << tag.tag << " header]\n";
    if (tag.trackGainDb || tag.albumGainDb || tag.peakAmplitude) {
      char text[128];
      out << "ReplayGain:";
      // The first value follows the colon after a space and later ones after a comma, whichever of
      // the three are present. A track gain of -6.5 and a peak of 0.5 give "ReplayGain: -6.5 dB
      // track, peak 0.500000 (LAME tag)".
      const char* separator = " ";
      if (tag.trackGainDb) {
        std::snprintf(text, sizeof text, "%s%+.1f dB track", separator, *tag.trackGainDb);
        out << text;
        separator = ", ";
      }
      if (tag.albumGainDb) {
        std::snprintf(text, sizeof text, "%s%+.1f dB album", separator, *tag.albumGainDb);
        out << text;
        separator = ", ";
      }
      if (tag.peakAmplitude) {
        std::snprintf(text, sizeof text, "%speak %.6f", separator, *tag.peakAmplitude);
        out << text;
      }
      out << " (LAME tag)\n";
    }
  }
  // A negative count means that the number is not known, and a difference taken from it would be
  // meaningless.
  if (facts.rawSamples >= 0 && facts.correctedSamples >= 0) printDelay(facts, out);
  out << "Bitrate: ";
  if (const int nominal = nominalKbps(facts); nominal > 0) out << nominal << " kbps nominal, ";
  if (facts.averageBitrate > 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", facts.averageBitrate / 1000.0);
    out << text << " kbps average, ";
  }
  out << bitrateMode(facts) << "\n";
  if (facts.rawSamples > 0 && file.samplesPerFrame > 0) {
    // The guard above also keeps this from dividing by zero. For example, 2304000 samples at 1152
    // a frame are 2000 frames.
    out << "Frames: " << facts.rawSamples / file.samplesPerFrame << " (index complete"
        << (facts.sideFile ? ", kept in the side file " + facts.sideFilePath : "") << ")\n";
  }
}

// What the host read from the file itself.
void printFileFacts(const InfoFacts& facts, std::ostream& out) {
  // Without the host's own facts the whole section is skipped. When they exist but no audio frame
  // was found, the file size, tags and pictures are still listed.
  if (!facts.facts) return;
  const FileFacts& file = facts.file;
  if (file.found) {
    printStream(facts, out);
  } else {
    out << "Stream: no MPEG audio frame found by the host's own reading\n";
  }
  out << "File size: " << file.fileSize << " bytes\n";
  out << "Tags:";
  bool any = false;
  // Captures the flag by reference, so the first tag follows a space, later ones a comma, and an
  // untouched flag ends in "(none)".
  const auto item = [&](const std::string& text) {
    out << (any ? ", " : " ") << text;
    any = true;
  };
  if (!file.id3v2Version.empty()) {
    item("ID3v" + file.id3v2Version + " (" + std::to_string(file.id3v2Bytes) + " bytes)");
  }
  if (file.ape) item("APE");
  if (file.id3v1) item("ID3v1");
  out << (any ? "" : " (none)") << "\n";
  if (!file.pictures.empty()) {
    out << "Pictures:\n";
    for (const PictureFacts& picture : file.pictures) {
      out << "  " << pictureTypeName(picture.type) << ", " << printable(picture.mime) << ", "
          << picture.bytes << " bytes";
      if (!picture.description.empty()) out << ", \"" << printable(picture.description) << "\"";
      out << "\n";
    }
  }
}

// False when the source has no properties view.
bool printPropertiesText(const std::string& text, std::ostream& out) {
  if (text.empty()) return false;
  out << "Properties:\n";
  for (const std::string& line : linesOf(text)) out << "  " << printable(line) << "\n";
  return true;
}

// Markers take precedence: chapters are printed only when there are no markers at all, so the two
// lists never appear together.
void printMarkers(const InfoFacts& facts, std::ostream& out) {
  if (!facts.markers.empty()) out << "Markers:\n";
  for (const InfoMarker& marker : facts.markers) {
    out << "  " << timeText(marker.position);
    if (marker.region) out << " - " << timeText(marker.end);
    out << "  " << (marker.chapter ? "chapter" : "marker");
    if (!marker.name.empty()) out << "  " << printable(marker.name);
    out << "\n";
  }
  if (!facts.markers.empty() || facts.chapters.empty()) return;
  out << "Chapters:\n";
  for (const InfoMarker& chapter : facts.chapters) {
    out << "  " << timeText(chapter.position);
    if (chapter.region) out << " - " << timeText(chapter.end);
    if (!chapter.name.empty()) out << "  " << printable(chapter.name);
    out << "\n";
  }
}

// The entry count tells two empty cases apart: below zero there is no map and nothing is printed,
// while zero is a map without entries and prints "(none)".
void printMetadataMap(const InfoFacts& facts, std::ostream& out) {
  if (facts.metadataMapEntries < 0) return;
  out << "Metadata:";
  if (facts.metadataMapEntries == 0) {
    out << " (none)\n";
    return;
  }
  out << "\n";
  for (const auto& [key, value] : facts.metadataMap) {
    out << "  " << printable(key) << " = " << printable(value) << "\n";
  }
}

void printSimpleFields(const InfoFacts& facts, std::ostream& out) {
  if (!facts.simpleFields.empty()) out << "Fields:\n";
  for (const auto& [field, value] : facts.simpleFields) {
    out << "  " << field << " = " << printable(value) << "\n";
  }
}

}  // namespace

void printInfoText(const InfoFacts& facts, std::ostream& out) {
  out << "File: " << facts.fileName << "\n";
  out << "Type: " << facts.typeName << "\n";
  out << "Format: " << facts.rate << " Hz, " << facts.channels
      << (facts.channels == 1 ? " channel" : " channels");
  // A bit depth of zero or less is left out of the format line.
  if (facts.bits > 0) out << ", " << facts.bits << " bits";
  out << "\n";
  if (facts.hasLength) {
    out << "Length: " << timeText(facts.lengthSeconds) << " (" << facts.lengthSamples << " samples"
        << (facts.delayKept ? ", encoder delay and padding kept" : "") << ")\n";
  }
  printFileFacts(facts, out);
  // The properties view already holds the bitrate, the start offset and the metadata; without
  // it they are asked for one by one.
  const bool properties = printPropertiesText(facts.propertiesText, out);
  if (!properties) {
    if (facts.averageBitrate > 0) {
      char text[64];
      // Rounded to whole kilobits here, so 320000 bits per second print as "320 kbps"; printStream
      // shows one decimal.
      std::snprintf(text, sizeof text, "%.0f kbps", facts.averageBitrate / 1000.0);
      out << "Average bitrate: " << text << "\n";
    }
    if (facts.startTime > 0) out << "Start offset: " << timeText(facts.startTime) << "\n";
  }
  printMarkers(facts, out);
  if (!properties) printMetadataMap(facts, out);
  printSimpleFields(facts, out);
}

}  // namespace morbex::host
