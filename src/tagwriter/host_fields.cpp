/*
 * Turns the host's list of names and values into changes to the metadata map. ApplyHostFields
 * handles the simple names, the start time and the picture keys. ApplyEditFields takes namespaced
 * keys as well, notes map keys for the later frame edit, and hands what it does not set itself to
 * ApplyHostFields one pair at a time. Pairs take effect in list order, so a later one overrides an
 * earlier one for the same key, and a failure leaves the earlier ones applied.
 */
#include "tagwriter/host_fields.h"

#include <morbex/interface_names.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "metadata/field_key_table.h"
#include "metadata/id3v2_frames.h"
#include "metadata/metadata_map.h"

namespace morbex {

namespace {

const char* const kTimeReferenceKeys[] = {"BWF:TimeReference",
                                          "ID3:TXXX:TIME_REFERENCE",
                                          "IXML:BEXT:BWF_TIME_REFERENCE_HIGH",
                                          "IXML:BEXT:BWF_TIME_REFERENCE_LOW",
                                          "XMP:dm/relativeTimestamp",
                                          "VORBIS:TIME_REFERENCE"};
const char* const kSampleKeys[] = {"BWF:TimeReference", "ID3:TXXX:TIME_REFERENCE",
                                   "VORBIS:TIME_REFERENCE"};
const char* const kPictureKeys[] = {fields::kPictureFile, fields::kPictureType,
                                    fields::kPictureDescription};

// Decimal digits only; anything else (a sign, a unit, nothing at all) counts as 0.
double milliseconds(const char* value) {
  // "1500" gives 1500 and "1.5" gives 0. A result of 0 makes SetTimeReference clear the start time
  // without recording a new one. Summing in a double keeps a long row of digits from overflowing
  // an integer.
  if (!value || !*value) return 0.0;
  double result = 0.0;
  for (const char* p = value; *p; ++p) {
    if (*p < '0' || *p > '9') return 0.0;
    result = result * 10.0 + (*p - '0');
  }
  return result;
}

bool setOrRemove(MetadataMap* map, const char* key, const char* value) {
  // Null and empty both mean removal, which counts as success even when the key was not there.
  if (!value || !*value) {
    map->remove(key);
    return true;
  }
  return map->insert(key, value);
}

// "ID3:", "APE:", "XMP:" and the like: a namespace of capitals and digits, then a field.
bool isNamespacedKey(const char* key) {
  // Only the part before the first colon is checked, so "ID3:TXXX:mood" passes. "ID3:" without a
  // field and "Xmp:title" with small letters do not.
  const char* colon = std::strchr(key, ':');
  if (!colon || colon == key || colon[1] == 0) return false;
  for (const char* p = key; p < colon; ++p) {
    if (!((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))) return false;
  }
  return true;
}

}  // namespace

bool ApplyEditFields(const MetadataList* hostFields, MetadataMap* map, int sampleRate,
                     std::vector<std::string>* editedKeys) {
  if (!map || !editedKeys) return false;
  if (!hostFields || !hostFields->pairs || hostFields->sizeBytes <= 0) return true;
  // The list gives its length in bytes; an incomplete pair at the end is not read.
  const int count = hostFields->sizeBytes / static_cast<int>(sizeof(MetadataPair));
  for (int i = 0; i < count; ++i) {
    MetadataPair pair = hostFields->pairs[i];
    if (!pair.key) continue;
    if (const FieldKeyRow* row = FindFieldRow(pair.key)) {
      // A row's keys end with a null pointer. They are only noted here; ApplyHostFields sets them
      // below.
      for (const char* const* rowKey = row->keys; *rowKey; ++rowKey) editedKeys->emplace_back(*rowKey);
    } else if (isNamespacedKey(pair.key)) {
      editedKeys->emplace_back(pair.key);
      // A picture key is noted like other namespaced keys but set by ApplyHostFields.
      bool picture = false;
      for (const char* pictureKey : kPictureKeys) picture = picture || std::strcmp(pair.key, pictureKey) == 0;
      if (!picture) {
        if (!setOrRemove(map, pair.key, pair.value)) return false;
        continue;
      }
    }
    const MetadataList one{&pair, static_cast<int>(sizeof pair)};
    if (!ApplyHostFields(&one, map, sampleRate)) return false;
  }
  return true;
}

bool SetTimeReference(MetadataMap* map, double seconds, int sampleRate) {
  if (!map) return false;
  for (const char* key : kTimeReferenceKeys) map->remove(key);
  // Written as a negated comparison so that NaN also ends here, with the old keys already removed.
  if (!(seconds > 0.0) || sampleRate < 2) return true;
  char text[64];
  // "%.0f" alone would round: 1.9999 seconds at 44100 is 88195.59 samples, recorded as 88195 and
  // not 88196.
  std::snprintf(text, sizeof text, "%.0f", std::floor(static_cast<double>(sampleRate) * seconds));
  for (const char* key : kSampleKeys) {
    if (!map->insert(key, text)) return false;
  }
  std::snprintf(text, sizeof text, "%.0f", std::floor(seconds * 1000.0));
  return map->insert("XMP:dm/relativeTimestamp", text);
}

bool ApplyHostFields(const MetadataList* hostFields, MetadataMap* map, int sampleRate) {
  if (!map) return false;
  if (!hostFields || !hostFields->pairs || hostFields->sizeBytes <= 0) return true;
  const int count = hostFields->sizeBytes / static_cast<int>(sizeof(MetadataPair));
  for (int i = 0; i < count; ++i) {
    const char* key = hostFields->pairs[i].key;
    const char* value = hostFields->pairs[i].value;
    if (!key) continue;
    if (std::strcmp(key, fields::kPreferredPosition) == 0) {
      if (!SetTimeReference(map, milliseconds(value) / 1000.0, sampleRate)) return false;
      continue;
    }
    if (const FieldKeyRow* row = FindFieldRow(key)) {
      // The comment is every ID3 comment without description, whatever its language.
      if (std::strcmp(row->simpleName, "COMMENT") == 0) RemoveId3Comments(map);
      for (const char* const* rowKey = row->keys; *rowKey; ++rowKey) {
        if (!setOrRemove(map, *rowKey, value)) return false;
      }
      continue;
    }
    for (const char* pictureKey : kPictureKeys) {
      if (std::strcmp(key, pictureKey) == 0 && !setOrRemove(map, pictureKey, value)) return false;
    }
  }
  return true;
}

}  // namespace morbex
