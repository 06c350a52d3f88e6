#pragma once
// The morbex-host commands in one table that main walks: a new command is one file pair under
// host/commands/ and one line in hostCommands(), and main stays as it is.

#include <functional>
#include <iosfwd>
#include <vector>

namespace CLI {
class App;
}

namespace morbex::host {

// One subcommand. The entry owns the command's options: addOptions binds them to the command
// line and run reads what the parse left in them, so both must come from the same entry.
struct HostCommand {
  const char* name;         // the word on the command line
  const char* description;  // its line in --help
  // [main thread] Adds the command's arguments and options to its subcommand.
  std::function<void(CLI::App& subcommand)> addOptions;
  // [main thread] Runs the command with the options as parsed; returns the exit status.
  std::function<int(std::ostream& out, std::ostream& err)> run;
};

// [main thread] Every command, in the order --help lists them, each with options of its own.
std::vector<HostCommand> hostCommands();

}  // namespace morbex::host
