// morbex-host: the reference host on the command line. Exit status 0 on success, 1 when a job
// failed, 2 for a command line that cannot be run (an unknown command or option, a missing or
// impossible argument), as the peer tools do.
#include "cli/output_file.h"
#include "cli/version_info.h"
#include "commands/command_support.h"
#include "commands/command_table.h"
#include "runtime/localization.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace morbex::host;

// CLI11's message, in the tool's voice, with where to look.
int usageError(const std::string& message, const std::string& command) {
  std::cerr << "morbex-host" << (command.empty() ? "" : " " + command) << ": " << message << "\n"
            << "Try 'morbex-host help" << (command.empty() ? "" : " " + command) << "'.\n";
  return kExitUsage;
}

}  // namespace

// Fontconfig, which cairo's text drawing starts, keeps allocations for the life of the process
// that the leak checker cannot reach: they are the library's, not the program's. Only a build
// with the leak checker asks for this.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
// Quietly: a command run with -q must leave standard error empty.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return "print_suppressions=0";
}

int main(int argc, char** argv) {
  CLI::App app{"morbex-host: loads a Morbex plug-in module and drives it as the host does"};
  app.name("morbex-host");
  app.footer(
      "Exit status: 0 success, 1 a failed job, 2 a usage error. "
      "'morbex-host help COMMAND' shows a command's options; man morbex-host has examples.");
  std::string language;
  bool version = false;
  app.add_flag("--version", version, "Show the version (and the LAME library's, when found)");
  app.add_option("--language", language,
                 "Language file of translations (section/text = translation)")
      ->envname("MORBEX_LANGUAGE_FILE");
  const std::vector<HostCommand> commands = hostCommands();
  std::vector<CLI::App*> subcommands;
  for (const HostCommand& command : commands) {
    CLI::App* subcommand = app.add_subcommand(command.name, command.description);
    command.addOptions(*subcommand);
    subcommands.push_back(subcommand);
  }
  // Listed among the commands; read before the parse, since CLI11 would take "help decode" for
  // the decode command itself.
  app.add_subcommand("help", "Show the options of a command: help COMMAND");
  const auto mainHelp = [&app] {
    return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
  };
  if (argc >= 2 && std::string(argv[1]) == "help") {
    if (argc == 2) {
      std::cout << mainHelp();
      return 0;
    }
    if (argc > 3) return usageError("help takes one command", "");
    for (CLI::App* subcommand : subcommands) {
      if (subcommand->get_name() == argv[2]) {
        std::cout << subcommand->help(app.get_name());
        return 0;
      }
    }
    return usageError(std::string("no command '") + argv[2] + "'", "");
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // A command's --help shows that command's options.
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::ParseError& e) {
    // The subcommand that was being read when the parse stopped names the help to look at.
    std::string command;
    for (const CLI::App* subcommand : subcommands) {
      if (subcommand->parsed()) command = subcommand->get_name();
    }
    std::string message = e.what();
    const auto& extras = app.remaining();
    if (command.empty() && !extras.empty() && extras.front().rfind("-", 0) != 0) {
      message = "unknown command '" + extras.front() + "'";
    }
    return usageError(message, command);
  }
  if (version) {
    std::cout << versionText();
    return 0;
  }
  if (!language.empty() && !loadLanguageFile(language)) {
    std::cerr << "morbex-host: cannot read language file '" << language << "'\n";
    return kExitFailure;
  }
  installOutputCleanup();
  for (size_t i = 0; i < commands.size(); ++i) {
    if (subcommands[i]->parsed()) {
      const int status = commands[i].run(std::cout, std::cerr);
      std::cout.flush();
      return status;
    }
  }
  std::cerr << mainHelp();
  return kExitUsage;
}
