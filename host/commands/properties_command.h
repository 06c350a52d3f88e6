#pragma once
// morbex-host properties FILE: the module's properties dialog of a file, in a window on a
// display (printing the source's new correctLatency when it closes), or printed as text with
// --headless or without a display.

#include "commands/command_table.h"

#include <iosfwd>
#include <string>

namespace morbex::host {

struct PropertiesOptions {
  std::string module;
  std::string file;
  bool headless = false;
  // On a display: a PNG picture of the dialog once it is drawn, which then closes as by Esc.
  std::string screenshot;
};

// [ui thread] Returns the exit status.
int runProperties(const PropertiesOptions& options, std::ostream& out, std::ostream& err);
// [main thread] The table entry of "properties".
HostCommand propertiesCommand();

}  // namespace morbex::host
