/*
 * Lists a file's markers by asking the module for them one index at a time until it has no more.
 * runMarkers opens the module, then the source from it, and prints each answer before asking for
 * the next, so nothing is collected in memory. markersCommand ties this to the command line.
 */
#include "commands/markers_command.h"

#include "commands/command_support.h"

#include <morbex/interface_names.h>
#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>

namespace morbex::host {
namespace {

// A bound on what is listed, against a module answering without end.
constexpr int kMaxMarkers = 100000;

// Control bytes, tabs and line breaks included, become question marks so that a name cannot break
// its line. A null name gives an empty string.
std::string nameText(const char* name) {
  std::string out;
  for (const char* p = name; p != nullptr && *p != '\0'; ++p) {
    out += static_cast<unsigned char>(*p) < 0x20 ? '?' : *p;
  }
  return out;
}

}  // namespace

int runMarkers(const MarkersOptions& options, std::ostream& out, std::ostream& err) {
  auto module = openModule(options.module, err);
  if (module == nullptr) return kExitFailure;
  SourcePtr source = openSource(*module, options.file, false, err);
  if (source == nullptr) return kExitFailure;
  int count = 0;
  for (; count < kMaxMarkers; ++count) {
    // Cleared on every round, so no name or region flag of the previous marker can carry over.
    MarkerTransfer marker{};
    if (source->extendedCall(extended::kEnumerateMarkers, extendedArg(count), &marker, nullptr) ==
        0)
      break;
    // Blanks fill the end column of a marker that is not a region.
    const std::string end = marker.isRegion ? timeText(marker.endPosition) : std::string(11, ' ');
    out << count << "  " << timeText(marker.position) << "  " << end << "  "
        << (marker.markerKind == extended::kMarkerKindChapter ? "chapter" : "marker ");
    if (marker.name != nullptr && marker.name[0] != '\0') out << "  " << nameText(marker.name);
    out << "\n";
  }
  if (count == 0) out << "No markers\n";
  return 0;
}

// Both lambdas hold the same options object: the parser writes into its fields, and the run reads
// them afterwards.
HostCommand markersCommand() {
  auto options = std::make_shared<MarkersOptions>();
  return {
      "markers", "List the markers (chapters, event timing codes) the module reports",
      [options](CLI::App& command) {
        command.add_option("file", options->file, "MPEG audio file")->required();
        command.add_option("--module", options->module, "Module to load");
      },
      [options](std::ostream& out, std::ostream& err) { return runMarkers(*options, out, err); }};
}

}  // namespace morbex::host
