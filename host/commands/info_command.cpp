#include "commands/info_command.h"

#include "commands/batch_runner.h"
#include "commands/command_support.h"
#include "commands/info_facts.h"
#include "commands/info_json.h"
#include "commands/info_text.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>

namespace morbex::host {
namespace {

// The pretty JSON of one file on one line: its line breaks and their indentation removed
// (strings hold no raw line breaks, so nothing of a value changes).
std::string onOneLine(const std::string& pretty) {
  std::string line;
  line.reserve(pretty.size());
  for (size_t i = 0; i < pretty.size(); ++i) {
    if (pretty[i] != '\n') {
      line += pretty[i];
      continue;
    }
    while (i + 1 < pretty.size() && pretty[i + 1] == ' ') ++i;
  }
  return line;
}

// The pretty JSON of one file as an element of the array: indented one step.
std::string indented(const std::string& pretty) {
  std::string text = "  ";
  for (size_t i = 0; i < pretty.size(); ++i) {
    text += pretty[i];
    if (pretty[i] == '\n' && i + 1 < pretty.size()) text += "  ";
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// What reading one file's facts may hold at most (its frame index, its tags, their pictures).
constexpr size_t kInfoJobBytes = 64u << 20;

// [any thread]
int infoOne(const LoadedModule& module, const std::string& path, const InfoOptions& options,
            std::ostream& out, std::ostream& err) {
  SourcePtr source = openSource(module, path, options.raw, err);
  if (source == nullptr) return kExitFailure;
  const InfoFacts facts = gatherInfoFacts(module, *source, path, options.raw);
  if (options.json || options.jsonLines) {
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
  if (options.json && options.jsonLines) {
    err << "morbex-host: info: choose one of --json and --json-lines\n";
    return kExitUsage;
  }
  auto module = openModule(options.module, err);
  if (module == nullptr) return kExitFailure;
  // Several files with --json make one array, so that the output is one JSON document; a file
  // that cannot be read is left out of it (its reason goes to err). Each job keeps its object
  // for the array, which is written once all are done.
  const bool array = options.json && options.files.size() > 1;
  if (options.files.size() == 1 && !options.jsonLines)
    return infoOne(*module, options.files.front(), options, out, err);
  std::vector<std::string> objects(array ? options.files.size() : 0);
  BatchSettings batch;
  batch.threads = batchThreadCount(options.jobs, options.files.size(), kInfoJobBytes);
  batch.command = "info";
  batch.names = &options.files;
  const int status = runBatch(
      options.files.size(),
      [&](size_t index, std::ostream& jobOut, std::ostream& jobErr) {
        if (!options.json && !options.jsonLines) {
          // A blank line between the files of the text form.
          if (index > 0) jobOut << "\n";
          return infoOne(*module, options.files[index], options, jobOut, jobErr);
        }
        std::ostringstream one;
        const int result = infoOne(*module, options.files[index], options, one, jobErr);
        if (result != 0) return result;
        if (array) {
          objects[index] = indented(one.str());
        } else {
          jobOut << onOneLine(one.str()) << "\n";
        }
        return 0;
      },
      batch, out, err);
  if (array) {
    out << "[";
    bool first = true;
    for (const std::string& object : objects) {
      if (object.empty()) continue;
      out << (first ? "\n" : ",\n") << object;
      first = false;
    }
    out << (first ? "]\n" : "\n]\n");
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
            command.add_flag("--json", options->json,
                             "JSON: an object for one file, an array of them for several");
            command.add_flag("--json-lines", options->jsonLines,
                             "One JSON object per file, each on a line of its own");
            command
                .add_option("-j,--jobs", options->jobs,
                            "Files read at once (default: one per processor)")
                ->check(CLI::Range(1, kMaxBatchThreads));
          },
          [options](std::ostream& out, std::ostream& err) { return runInfo(*options, out, err); }};
}

}  // namespace morbex::host
