#pragma once
// morbex-host modules [--module PATH]: what the module registers and which files it takes.

#include "commands/command_table.h"

#include <iosfwd>
#include <string>

namespace morbex::host {

struct ModulesOptions {
  std::string module;
};

// [main thread] Returns the exit status.
int runModules(const ModulesOptions& options, std::ostream& out, std::ostream& err);
// [main thread] The table entry of "modules".
HostCommand modulesCommand();

}  // namespace morbex::host
