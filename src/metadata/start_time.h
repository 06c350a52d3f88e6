#pragma once
// The start time of a file's audio on the host's timeline, as its metadata records it.

namespace morbex {

class MetadataMap;

// [any thread] While nothing writes the map: seconds from "BWF:TimeReference",
// "ID3:TXXX:TIME_REFERENCE" or "VORBIS:TIME_REFERENCE" (samples at rate), else the iXML
// BWF_TIME_REFERENCE_HIGH/LOW pair (samples), else "XMP:dm/relativeTimestamp" (milliseconds); -1.0
// when none is recorded or map is null.
double startTimeFromMetadata(const MetadataMap* map, double rate);

}  // namespace morbex
