#pragma once
// The host's fields for a copy with new tags, applied to the working map: each simple field
// name ("TITLE", ...) sets or clears every key that carries the field, "PREFPOS" sets or clears
// the recorded start time, and the picture keys name the picture of the new tag.

#include <morbex/host_abi.h>

#include <string>
#include <vector>

namespace morbex {

class MetadataMap;

// [one owner] (the map's owner) For each pair of hostFields in order: "PREFPOS" (exact case) calls
// SetTimeReference with its milliseconds (decimal digits only, anything else counts as 0);
// "DATE" stands for "YEAR" and "MORBEX" for "DB_CUSTOM"; a simple name of FieldKeyTable sets
// every key of its row to the value, or removes them all when the value is null or empty (the
// comment first removes every ID3 comment key without description, in any language); the
// picture keys (fields::kPictureFile, kPictureType, kPictureDescription) are set or removed the
// same way; any other key is ignored. False when memory ran out (the map is then in between).
bool ApplyHostFields(const MetadataList* hostFields, MetadataMap* map, int sampleRate);

// [one owner] (the map's owner) The fields of a tag edit (extended::kEditTags): those of
// ApplyHostFields, and also namespaced keys ("ID3:TPE2", "APE:Composer", "XMP:dc/rights"),
// each set as it stands or removed when its value is empty. Every map key the fields set or
// removed (the whole row of a simple name) is appended to editedKeys, in order. False when
// memory ran out.
bool ApplyEditFields(const MetadataList* hostFields, MetadataMap* map, int sampleRate,
                     std::vector<std::string>* editedKeys);

// [one owner] (the map's owner) Removes every start-time key, then, when seconds > 0 and
// sampleRate >= 2, records the start: floor(sampleRate x seconds) samples under
// "BWF:TimeReference", "ID3:TXXX:TIME_REFERENCE" and "VORBIS:TIME_REFERENCE", and
// floor(seconds x 1000) milliseconds under "XMP:dm/relativeTimestamp". (The iXML writer derives
// its pair from "BWF:TimeReference".) False when memory ran out.
bool SetTimeReference(MetadataMap* map, double seconds, int sampleRate);

}  // namespace morbex
