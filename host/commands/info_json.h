#pragma once
// morbex-host info --json: one JSON object per file, every key always present (null for what
// is not known), metadata values typed where the field is a number, a pair of numbers or a
// chapter.

#include "commands/info_facts.h"

#include <iosfwd>

namespace morbex::host {

// [main thread] Writes the facts of one file as one JSON object.
void printInfoJson(const InfoFacts& facts, std::ostream& out);

}  // namespace morbex::host
