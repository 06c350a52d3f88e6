#pragma once
// morbex-host modules [--module PATH]: what the module registers and which files it takes.

#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace morbex::host {

struct ModulesOptions {
  std::string module;
};

// [main thread] Returns the exit status.
int runModules(const ModulesOptions& options, std::ostream& out, std::ostream& err);
// [main thread] Adds the subcommand, which fills options when it is given.
CLI::App* addModulesCommand(CLI::App& app, ModulesOptions& options);

}  // namespace morbex::host
