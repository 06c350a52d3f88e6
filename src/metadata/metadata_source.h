#pragma once
// The metadata-only source: tags and basic format of an MPEG file, without keeping it open.

#include <morbex/host_abi.h>

namespace morbex {

// [any thread] Opens the file, reads its tags and probes its format, closes it again and
// returns a source that answers format and metadata questions from memory. Null when the name
// is null, the file cannot be opened, holds no audio between its tags or is not MPEG audio.
// Registered with the host as "API_mp3__createMetadataSource".
AudioSource* createMetadataSource(const char* fileName);

}  // namespace morbex
