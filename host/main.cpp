// morbex-host: the reference host on the command line.
#include "host/commands/command_table.h"
#include "host/localization.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <vector>

int main(int argc, char** argv) {
  using namespace morbex::host;
  CLI::App app{"morbex-host: loads a Morbex plug-in module and drives it as the host does"};
  app.require_subcommand(1);
  std::string language;
  app.add_option("--language", language, "Language file of translations (section/text = translation)")
      ->envname("MORBEX_LANGUAGE_FILE");
  const std::vector<HostCommand> commands = hostCommands();
  std::vector<CLI::App*> subcommands;
  for (const HostCommand& command : commands) {
    CLI::App* subcommand = app.add_subcommand(command.name, command.description);
    command.addOptions(*subcommand);
    subcommands.push_back(subcommand);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (!language.empty() && !loadLanguageFile(language)) {
    std::cerr << "morbex-host: cannot read language file '" << language << "'\n";
    return 1;
  }
  for (size_t i = 0; i < commands.size(); ++i) {
    if (subcommands[i]->parsed()) return commands[i].run(std::cout, std::cerr);
  }
  return 2;
}
