#pragma once
// morbex-host markers FILE: the markers the module reports for a file (extended call 0x90016),
// one line each in the order given: index, start, end (regions only), kind and name.

#include "commands/command_table.h"

#include <iosfwd>
#include <string>

namespace morbex::host {

struct MarkersOptions {
  std::string module;
  std::string file;
};

// [main thread] Returns the exit status (0 also when the file has no markers).
int runMarkers(const MarkersOptions& options, std::ostream& out, std::ostream& err);
// [main thread] The table entry of "markers".
HostCommand markersCommand();

}  // namespace morbex::host
