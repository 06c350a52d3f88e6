#pragma once
// The file description the properties view shows: format, length, encoding, channel mode,
// average bitrate, index state, start offset and the metadata listing, one line per fact,
// each ended by "\r\n".

#include <string>

namespace morbex {

class Mp3Source;

// [any thread] Appends the description of source to text:
// for a source that is not online, the one line that says why.
void appendPropertiesText(Mp3Source& source, std::string* text);

}  // namespace morbex
