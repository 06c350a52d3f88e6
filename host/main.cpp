// morbex-host: the reference host on the command line.
#include "host/commands/decode_command.h"
#include "host/commands/info_command.h"
#include "host/commands/modules_command.h"
#include "host/localization.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <iostream>

int main(int argc, char** argv) {
  using namespace morbex::host;
  CLI::App app{"morbex-host: loads a Morbex plug-in module and drives it as the host does"};
  app.require_subcommand(1);
  std::string language;
  app.add_option("--language", language, "Language file of translations (section/text = translation)")
      ->envname("MORBEX_LANGUAGE_FILE");
  ModulesOptions modules;
  InfoOptions info;
  DecodeOptions decode;
  CLI::App* modulesCommand = addModulesCommand(app, modules);
  CLI::App* infoCommand = addInfoCommand(app, info);
  CLI::App* decodeCommand = addDecodeCommand(app, decode);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (!language.empty() && !loadLanguageFile(language)) {
    std::cerr << "morbex-host: cannot read language file '" << language << "'\n";
    return 1;
  }
  if (modulesCommand->parsed()) return runModules(modules, std::cout, std::cerr);
  if (infoCommand->parsed()) return runInfo(info, std::cout, std::cerr);
  if (decodeCommand->parsed()) {
    decode.progress = ::isatty(STDERR_FILENO) != 0;
    return runDecode(decode, std::cout, std::cerr);
  }
  return 2;
}
