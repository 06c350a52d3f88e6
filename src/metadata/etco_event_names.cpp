/*
 * Maps an event type to its text by using the type as the array index, so the order of the strings
 * is the mapping: 0x02 is "intro start" and 0x16 the last, "profanity end".
 */
#include "metadata/etco_event_names.h"

namespace morbex {

const char* const EtcoEventNames[kEtcoEventCount] = {
    "padding",         "end of initial silence",
    "intro start",     "main part start",
    "outro start",     "outro end",
    "verse start",     "refrain start",
    "interlude start", "theme start",
    "variation start", "key change",
    "time change",     "momentary unwanted noise",
    "sustained noise", "sustained noise end",
    "intro end",       "main part end",
    "verse end",       "refrain end",
    "theme end",       "profanity",
    "profanity end",
};

const char* EtcoEventName(int type) {
  return type >= 0 && type < kEtcoEventCount ? EtcoEventNames[type] : "unknown";
}

}  // namespace morbex
