#pragma once
// morbex-host info's text form: one "Name: value" line per fact, lists indented beneath.

#include "commands/info_facts.h"

#include <iosfwd>

namespace morbex::host {

// [main thread] Writes the facts of one file as text: the module's format and length, what
// the host read from the file, then the module's properties view (or, without one, its
// bitrate, start offset and metadata map), markers or chapters, and simple fields.
void printInfoText(const InfoFacts& facts, std::ostream& out);

}  // namespace morbex::host
