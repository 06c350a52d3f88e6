/*
 * Opens the module and a file's source, lets the module show its properties dialog, then prints
 * the source's correctLatency setting as on, off or unknown. The setting is read from the state
 * the source writes after the dialog has returned, so a change made there shows. Parsing and
 * running share one options object.
 */
#include "commands/properties_command.h"

#include "commands/command_support.h"
#include "runtime/state_context.h"

#include <morbex/windowing.h>
#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>

namespace morbex::host {
namespace {

// The source's correctLatency, as its project state says it.
const char* latencyState(AudioSource& source) {
  StateWriter writer;
  source.writeState(&writer);
  for (const std::string& line : writer.lines()) {
    if (line.rfind("FILE ", 0) != 0) continue;
    // The prefix just matched holds a blank, so one is found here. The setting is the text after
    // the last blank: "0" reads as off, whatever else as on.
    const size_t blank = line.find_last_of(' ');
    return line.substr(blank + 1) == "0" ? "off" : "on";
  }
  return "unknown";
}

}  // namespace

int runProperties(const PropertiesOptions& options, std::ostream& out, std::ostream& err) {
  auto module = openModule(options.module, err);
  if (module == nullptr) return kExitFailure;
  SourcePtr source = openSource(*module, options.file, false, err);
  if (source == nullptr) return kExitFailure;

  DialogShow show;
  if (!prepareDialogShow(options.headless, options.screenshot, out, err, &show))
    return kExitFailure;
  // The hook holds the address of a local, so it is cleared as soon as the dialog call returns,
  // before show goes out of scope.
  mwSetShownHook(&onDialogShown, &show);
  const int result = source->showProperties(nullptr);
  mwSetShownHook(nullptr, nullptr);
  if (result < 0) {
    err << "morbex-host: the module showed no properties dialog\n";
    return kExitFailure;
  }
  if (!options.screenshot.empty() && !show.saved) {
    err << "morbex-host: cannot write " << options.screenshot << "\n";
    return kExitFailure;
  }
  out << "correctLatency: " << latencyState(*source) << "\n";
  return 0;
}

HostCommand propertiesCommand() {
  auto options = std::make_shared<PropertiesOptions>();
  return {"properties", "Show the module's properties dialog of a file",
          [options](CLI::App& command) {
            command.add_option("file", options->file, "MPEG audio file")->required();
            command.add_option("--module", options->module, "Module to load");
            command.add_flag("--headless", options->headless,
                             "Print the dialog instead of showing it (also without a display)");
            command.add_option("--screenshot", options->screenshot,
                               "Save a PNG picture of the dialog, then close it");
          },
          [options](std::ostream& out, std::ostream& err) {
            return runProperties(*options, out, err);
          }};
}

}  // namespace morbex::host
