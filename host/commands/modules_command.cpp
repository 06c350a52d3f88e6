/*
 * Prints what a loaded module offers: its registered items, the file extensions of its source
 * registration and the format code of its sink registration. runModules opens the module and then
 * queries each registration in turn, leaving out the part whose registration or function is
 * absent. modulesCommand supplies the command-line entry.
 */
#include "commands/modules_command.h"

#include "commands/command_support.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <ostream>

namespace morbex::host {
namespace {

// Indices past this are not asked for, except the side-file extension at 4096.
constexpr int kMaxExtensionIndex = 64;
constexpr int kSideFileExtensionIndex = 4096;

// Sets the flag when the index has an answer and never clears it, so the caller can collect
// several calls in one flag.
void listExtension(SourceRegistration& registration, int index, std::ostream& out, bool* any) {
  const char* description = nullptr;
  const char* extensions = registration.listFileExtensions(index, &description);
  if (extensions == nullptr) return;
  *any = true;
  out << "  " << index << ": " << extensions;
  if (description != nullptr && description[0] != '\0') out << "  (" << description << ")";
  out << "\n";
}

}  // namespace

int runModules(const ModulesOptions& options, std::ostream& out, std::ostream& err) {
  auto module = openModule(options.module, err);
  if (module == nullptr) return kExitFailure;
  out << "Module: " << module->path() << "\n";
  out << "Registered items:\n";
  int n = 0;
  // The number is raised before it is printed, so items count from 1 and a final 0 means that
  // there were none.
  for (const RegisteredItem& item : module->items()) {
    out << "  " << ++n << ". " << item.name << "  [" << itemKind(item.name) << "]"
        << (item.accepted ? "" : "  (refused by the host)") << "\n";
  }
  if (n == 0) out << "  (none)\n";

  if (SourceRegistration* registration = module->sourceRegistration();
      registration != nullptr && registration->listFileExtensions != nullptr) {
    out << "File extensions:\n";
    bool any = false;
    for (int index = 0; index < kMaxExtensionIndex; ++index) {
      // A fresh flag for each index ends the loop at the first gap. With answers at 0 and 1 only,
      // index 2 is asked for and stops it.
      bool found = false;
      listExtension(*registration, index, out, &found);
      if (!found) break;
      any = true;
    }
    // Asked for separately, because the loop ends long before this index. It shares the flag, so a
    // lone answer here also prevents "(none)".
    listExtension(*registration, kSideFileExtensionIndex, out, &any);
    if (!any) out << "  (none)\n";
  }
  if (SinkRegistration* sink = module->sinkRegistration();
      sink != nullptr && sink->getFormatCode != nullptr) {
    const char* description = nullptr;
    const unsigned code = sink->getFormatCode(&description);
    char hex[16];
    // Padded to eight digits: a code of 255 prints as 0x000000FF, which with its terminator takes
    // 11 of the 16 bytes.
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    out << "Sink format: " << hex;
    if (description != nullptr) out << "  (" << description << ")";
    out << "\n";
  }
  return 0;
}

// The options are shared by the parsing and the running lambda, which keeps them alive between the
// two steps.
HostCommand modulesCommand() {
  auto options = std::make_shared<ModulesOptions>();
  return {
      "modules", "List what the module registers",
      [options](CLI::App& command) {
        command.add_option("--module", options->module,
                           "Module to load (default: $MORBEX_MODULE or morbex_mp3.so next to "
                           "this program)");
      },
      [options](std::ostream& out, std::ostream& err) { return runModules(*options, out, err); }};
}

}  // namespace morbex::host
