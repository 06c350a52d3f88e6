/*
 * Turns the first usable time reference in a metadata map into seconds, trying sample counts
 * before the millisecond field. A sample count needs a positive rate; without one the search falls
 * through to the milliseconds.
 */
#include "metadata/start_time.h"

#include <cstdint>

#include "metadata/metadata_map.h"

namespace morbex {

namespace {

// Digits only, up to 64 bits; any other character makes the value 0.
uint64_t readDigits(const char* text) {
  uint64_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
  }
  return value;
}

// Leading blanks skipped, stops at the first non-digit, unsigned 32-bit.
uint32_t readUnsigned32(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = value * 10 + static_cast<uint32_t>(*text - '0');
  return value;
}

// An empty value counts as absent, so the next key gets its turn.
const char* nonEmpty(const MetadataMap* map, const char* key) {
  const char* value = map->find(key);
  return value && *value ? value : nullptr;
}

}  // namespace

double startTimeFromMetadata(const MetadataMap* map, double rate) {
  if (!map) return -1.0;
  const char* samples = nonEmpty(map, "BWF:TimeReference");
  if (!samples) samples = nonEmpty(map, "ID3:TXXX:TIME_REFERENCE");
  if (!samples) samples = nonEmpty(map, "VORBIS:TIME_REFERENCE");
  // Text that is not all digits reads as 0 and returns 0.0 here; the later keys are then not
  // tried.
  if (samples && rate > 0) return static_cast<double>(readDigits(samples)) / rate;
  const char* low = nonEmpty(map, "IXML:BEXT:BWF_TIME_REFERENCE_LOW");
  if (low && rate > 0) {
    const char* high = nonEmpty(map, "IXML:BEXT:BWF_TIME_REFERENCE_HIGH");
    // An absent high half counts as 0. High 1 and low 0 give 4294967296 samples, about 89478.5
    // seconds at 48000 Hz.
    uint64_t value =
        (static_cast<uint64_t>(high ? readUnsigned32(high) : 0) << 32) | readUnsigned32(low);
    return static_cast<double>(value) / rate;
  }
  if (const char* milliseconds = nonEmpty(map, "XMP:dm/relativeTimestamp")) {
    return static_cast<double>(readDigits(milliseconds)) / 1000.0;
  }
  return -1.0;
}

}  // namespace morbex
