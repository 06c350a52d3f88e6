// morbex-host: the reference host on the command line. Exit status 0 on success, 1 when a job
// failed, 2 for a command line that cannot be run (an unknown command or option, a missing or
// impossible argument), as the peer tools do.
#include "cli/output_file.h"
#include "cli/usage_message.h"
#include "cli/version_info.h"
#include "commands/command_support.h"
#include "commands/command_table.h"
#include "runtime/host_settings.h"
#include "runtime/localization.h"

#include <CLI/CLI.hpp>

#include <cstring>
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

// The options of a command that may be written before it: its flags of output and quiet, and
// the module to load. Each takes a value when it is listed with one.
struct SharedOption {
  const char* name;
  bool takesValue;
};
constexpr SharedOption kSharedOptions[] = {
    {"-q", false}, {"--quiet", false},        {"-y", false},      {"--overwrite", false},
    {"-n", false}, {"--no-overwrite", false}, {"--module", true},
};

const SharedOption* sharedOptionNamed(const std::string& argument) {
  for (const SharedOption& option : kSharedOptions) {
    if (argument == option.name) return &option;
    if (option.takesValue && argument.rfind(std::string(option.name) + "=", 0) == 0) return &option;
  }
  return nullptr;
}

// argv with the shared options before the command moved behind the command's name; false with
// the reason when such an option is one the command does not take.
bool moveSharedOptionsBehindCommand(int argc, char** argv,
                                    const std::vector<CLI::App*>& subcommands,
                                    std::vector<std::string>* arguments, std::string* problem) {
  std::vector<std::string> before, moved;
  int at = 1;
  CLI::App* command = nullptr;
  for (; at < argc; ++at) {
    const std::string argument = argv[at];
    for (CLI::App* subcommand : subcommands) {
      if (subcommand->get_name() == argument) command = subcommand;
    }
    if (command != nullptr) break;
    if (const SharedOption* option = sharedOptionNamed(argument)) {
      moved.push_back(argument);
      if (option->takesValue && argument.find('=') == std::string::npos && at + 1 < argc)
        moved.push_back(argv[++at]);
      continue;
    }
    before.push_back(argument);
    // A global option's value is not a command's name.
    if ((argument == "--language") && at + 1 < argc) before.push_back(argv[++at]);
  }
  if (command == nullptr) {
    // No command: CLI11 says what is wrong with the options as written.
    before.insert(before.end(), moved.begin(), moved.end());
    moved.clear();
  }
  for (size_t i = 0; i < moved.size(); ++i) {
    if (moved[i].rfind("-", 0) != 0) continue;  // a value
    const std::string name = moved[i].substr(0, moved[i].find('='));
    if (command->get_option_no_throw(name) == nullptr) {
      *problem = name + " does not apply to " + command->get_name();
      return false;
    }
  }
  // CLI11 takes the arguments in reverse order.
  std::vector<std::string> ordered = before;
  if (command != nullptr) {
    ordered.push_back(argv[at]);
    ordered.insert(ordered.end(), moved.begin(), moved.end());
    for (int i = at + 1; i < argc; ++i) {
      // lame's -q N is the encoder's quality; -q alone stays --quiet, as in every command.
      const std::string argument = argv[i];
      if (command->get_name() == "encode" && argument == "-q" && i + 1 < argc &&
          std::strlen(argv[i + 1]) == 1 && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') {
        ordered.emplace_back("--quality");
        continue;
      }
      ordered.push_back(argument);
    }
  }
  arguments->assign(ordered.rbegin(), ordered.rend());
  return true;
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
  bool peaksBeside = false;
  app.add_flag("--version", version, "Show the version (and the LAME library's, when found)");
  app.add_option("--language", language,
                 "Language file of translations (section/text = translation)")
      ->envname("MORBEX_LANGUAGE_FILE");
  app.add_flag("--peaks-beside", peaksBeside,
               "Keep peak and index side files beside the audio files, as a DAW does, instead "
               "of in the cache folder ($XDG_CACHE_HOME/morbex)")
      ->envname("MORBEX_PEAKS_BESIDE");
  // Global options may come after the command too.
  app.fallthrough();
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

  // The options every command shares may come before the command as well (morbex-host -q
  // decode ...): they are moved behind it, where the command reads them.
  std::vector<std::string> arguments;
  std::string moveProblem;
  if (!moveSharedOptionsBehindCommand(argc, argv, subcommands, &arguments, &moveProblem)) {
    return usageError(moveProblem, "");
  }
  try {
    app.parse(arguments);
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
    std::string message = usageMessage(e.get_name(), e.what());
    const auto& extras = app.remaining();
    if (command.empty() && !extras.empty() && extras.front().rfind("-", 0) != 0) {
      message = "unknown command '" + extras.front() + "'";
    }
    return usageError(message, command);
  }
  // The command line's caches stay out of the user's folders unless asked.
  hostSettings().sideFilesInCache = !peaksBeside;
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
