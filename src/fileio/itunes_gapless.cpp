/*
 * Turns the text of an iTunSMPB comment into numbers, and those, with the stream's decoded length,
 * into the samples to drop at each end; both steps write to out only when they succeed.
 */
#include "fileio/itunes_gapless.h"

#include "fileio/encoder_tag_info.h"

namespace morbex {

namespace {

constexpr size_t kMaxHexDigits = 16;
constexpr int kFieldsRead = 4;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool parseItunesGapless(std::string_view text, ItunesGapless* out) {
  if (out == nullptr) return false;
  uint64_t fields[kFieldsRead] = {};
  size_t at = 0;
  for (int field = 0; field < kFieldsRead; ++field) {
    while (at < text.size() && isSpace(text[at])) ++at;
    size_t digits = 0;
    uint64_t value = 0;
    while (at < text.size() && !isSpace(text[at])) {
      const int digit = hexValue(text[at]);
      // Sixteen digits fill the 64 bits exactly, so a seventeenth, even a leading zero, is refused
      // before the shift could lose high bits.
      if (digit < 0 || ++digits > kMaxHexDigits) return false;
      value = value << 4 | uint64_t(digit);
      ++at;
    }
    if (digits == 0) return false;
    fields[field] = value;
  }
  // These limits also keep the narrowing casts below from changing a value.
  if (fields[1] > uint64_t(kMaxTagSamples) || fields[2] > uint64_t(kMaxTagSamples) ||
      fields[3] == 0 || fields[3] > uint64_t(INT64_MAX)) {
    return false;
  }
  out->delay = int(fields[1]);
  out->padding = int(fields[2]);
  out->sampleCount = int64_t(fields[3]);
  return true;
}

bool itunesGaplessTrim(const ItunesGapless& gapless, int64_t totalSamples, int tagFrameSamples,
                       GaplessTrim* out) {
  if (out == nullptr || tagFrameSamples < 0) return false;
  const int64_t start = int64_t(tagFrameSamples) + gapless.delay + 1;
  // Subtracting avoids the overflow that start + sampleCount could give for a huge count.
  if (gapless.sampleCount > totalSamples - start) return false;
  // The end comes from the signal's length, not from gapless.padding: 100000 samples in all, a tag
  // frame of 1152, delay 2112 and 95000 signal samples give start 3265 and end 1735.
  const int64_t end = totalSamples - start - gapless.sampleCount;
  if (end > kMaxEncoderPadding) return false;
  out->delay = int(start);
  out->padding = int(end);
  return true;
}

}  // namespace morbex
