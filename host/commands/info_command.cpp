#include "commands/info_command.h"

#include "commands/command_support.h"
#include "commands/info_facts.h"
#include "commands/info_json.h"
#include "commands/info_text.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>

namespace morbex::host {
namespace {

int infoOne(const LoadedModule& module, const std::string& path, const InfoOptions& options,
            std::ostream& out, std::ostream& err) {
  SourcePtr source = openSource(module, path, options.raw, err);
  if (source == nullptr) return kExitFailure;
  const InfoFacts facts = gatherInfoFacts(module, *source, path, options.raw);
  if (options.json) {
    printInfoJson(facts, out);
  } else {
    printInfoText(facts, out);
  }
  return 0;
}

}  // namespace

int runInfo(const InfoOptions& options, std::ostream& out, std::ostream& err) {
  if (options.files.empty()) {
    err << "morbex-host: info: no input file\n";
    return kExitUsage;
  }
  auto module = openModule(options.module, err);
  if (module == nullptr) return kExitFailure;
  int status = 0;
  for (size_t i = 0; i < options.files.size(); ++i) {
    // A blank line between the files of the text form; JSON objects follow one another.
    if (i > 0 && !options.json) out << "\n";
    if (infoOne(*module, options.files[i], options, out, err) != 0) status = kExitFailure;
  }
  return status;
}

HostCommand infoCommand() {
  auto options = std::make_shared<InfoOptions>();
  return {"info", "Show what the module and the file say about files",
          [options](CLI::App& command) {
            command.add_option("file", options->files, "MPEG audio files")->required();
            command.add_option("--module", options->module, "Module to load");
            command.add_flag("--raw", options->raw,
                             "Length with the encoder's delay and padding kept");
            command.add_flag("--json", options->json, "One JSON object per file");
          },
          [options](std::ostream& out, std::ostream& err) { return runInfo(*options, out, err); }};
}

}  // namespace morbex::host
