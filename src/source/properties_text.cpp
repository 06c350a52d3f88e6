/*
 * Builds a source's description as text, appended line by line to the caller's string. A source
 * that is not online yields a single line with the reason and nothing more. Otherwise the format
 * comes from a decode context borrowed for a moment, while length, encoding and bitrate come from
 * the shared file info and its frame index. Labels pass through the host's localisation before the
 * values are formatted into them.
 */
#include "source/properties_text.h"

#include <cstdarg>
#include <cstdio>

#include "fileio/frame_index.h"
#include "hostapi/host_api.h"
#include "metadata/metadata_listing.h"
#include "source/mp3_decode_context.h"
#include "source/mp3_file_info.h"
#include "source/mp3_shared_file.h"
#include "source/mp3_source.h"

namespace morbex {

namespace {

// Counts the terminating zero, so at most 511 characters of a line survive.
constexpr size_t kLineLimit = 512;
constexpr int kFormatFlags = 1;  // the format texts are marked for the translators

const char* dialogText(const char* text, int flags = 0) {
  return localize(text, kSectionPropertiesDialog, flags);
}

// One formatted line, cut at 512 bytes like every line of the view.
void appendLine(std::string* text, const char* format, ...) {
  char line[kLineLimit];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  *text += line;
  *text += "\r\n";
}

// The buffer starts zeroed, so it reads as an empty string if the host's formatter writes nothing.
// Without that formatter, 83.5 becomes "83.500".
std::string timeText(double seconds) {
  char buffer[kLineLimit] = {};
  if (FormatTimeStrFn format = hostApi().formatTimeStr) {
    format(seconds, buffer, static_cast<int>(sizeof buffer));
  } else {
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
  }
  return buffer;
}

const char* encodingName(int kind) {
  switch (kind) {
    case 0:
      return "VBR";
    case 1:
      return "ABR";
    case 2:
      return "CBR";
    default:
      return "CBR (no header)";
  }
}

const char* channelModeName(int mode) {
  switch (mode) {
    case 0:
      return "Stereo";
    case 1:
      return "Joint Stereo";
    case 2:
      return "Dual Stereo";
    case 3:
      return "Mono";
    default:
      return "(not available)";
  }
}

}  // namespace

void appendPropertiesText(Mp3Source& source, std::string* text) {
  if (text == nullptr) return;
  Mp3FileInfo* info = source.info();
  if (!source.isOnline()) {
    const char* reason;
    if (info != nullptr) {
      // Another source may be opening the file at this moment.
      const char* lastError;
      {
        LockGuard guard(source.sharedFile()->lock);
        lastError = info->lastError;
      }
      reason = lastError != nullptr ? lastError : dialogText("Unknown error/status");
    } else {
      reason = dialogText(source.offline() ? "File offline" : "File not opened");
    }
    // The reason goes in as an argument, so a percent sign in it is not read as a format.
    appendLine(text, "%s", reason);
    return;
  }

  // The header belongs to the context, so it is read before the context goes back. A hold of 0
  // lets any source take the context at once. When none can be had, the format line is left out.
  if (Mp3DecodeContext* context = source.acquireDecodeContext()) {
    const MpegFrameHeader& header = context->decoder.header();
    appendLine(text, dialogText("MPEG layer %d, @ %d Hz %d channels", kFormatFlags), header.layer,
               header.sampleRate(), header.channels);
    source.releaseDecodeContext(context, 0);
  }

  // isOnline() returned true above, so info was not null and its sample rate was at least 1, which
  // the division relies on.
  if (info->hasUsableIndex()) {
    const double seconds =
        static_cast<double>(info->correctedLength(source.correctLatency())) / info->sampleRate;
    appendLine(text, "%s %s", dialogText("Length:"), timeText(seconds).c_str());
    appendLine(text, dialogText("Encoding: %s", kFormatFlags),
               dialogText(encodingName(info->frameIndex->encodingKind)));
    appendLine(text, dialogText("Channel Mode: %s", kFormatFlags),
               dialogText(channelModeName(info->channelMode)));
    // For example, 2,400,000 audio bytes over 150 seconds give 128 kbps; a length of zero gives 0
    // instead of a division by zero.
    const double bytes = static_cast<double>(info->audioEnd - info->audioStart);
    const double kbps = seconds > 0 ? bytes * 8.0 / seconds / 1000.0 : 0.0;
    appendLine(text, dialogText("Bitrate (average): %.0f kbps", kFormatFlags), kbps);
    appendLine(text, dialogText("%d frames in file [indexed]", kFormatFlags),
               info->frameIndex->frameCount);
  } else {
    appendLine(text, "%s", dialogText("No index found [error]!"));
  }

  // A start of zero or less, such as the -1 for a missing info, adds no line.
  if (const double start = source.startTime(); start > 0) {
    char line[kLineLimit];
    std::snprintf(line, sizeof line, "Start offset: %s\r\n", timeText(start).c_str());
    *text += line;
  }
  if (const int ignored = info->metadata.ignoredItems(); ignored > 0) {
    appendLine(text, dialogText("%d tag items ignored (more than %d in one tag)", kFormatFlags),
               ignored, kMaxItemsPerTag);
  }
  FormatMetadataListing(text, &info->metadata);
}

}  // namespace morbex
