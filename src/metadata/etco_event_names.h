#pragma once
// Names of the ID3v2 event timing code types 0x00 to 0x16.

namespace morbex {

inline constexpr int kEtcoEventCount = 23;
extern const char* const EtcoEventNames[kEtcoEventCount];

// [any thread] The name of an event type; "unknown" outside the table.
const char* EtcoEventName(int type);

}  // namespace morbex
