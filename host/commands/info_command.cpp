#include "commands/info_command.h"

#include "commands/batch_runner.h"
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

// What reading one file's facts may hold at most (its frame index, its tags, their pictures).
constexpr size_t kInfoJobBytes = 64u << 20;

// [any thread]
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
  if (options.files.size() == 1) return infoOne(*module, options.files.front(), options, out, err);
  BatchSettings batch;
  batch.threads = batchThreadCount(options.jobs, options.files.size(), kInfoJobBytes);
  batch.command = "info";
  batch.names = &options.files;
  return runBatch(
      options.files.size(),
      [&](size_t index, std::ostream& jobOut, std::ostream& jobErr) {
        // A blank line between the files of the text form; JSON objects follow one another.
        if (index > 0 && !options.json) jobOut << "\n";
        return infoOne(*module, options.files[index], options, jobOut, jobErr);
      },
      batch, out, err);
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
            command.add_option("-j,--jobs", options->jobs,
                               "Files read at once (default: one per processor)")
                ->check(CLI::Range(1, kMaxBatchThreads));
          },
          [options](std::ostream& out, std::ostream& err) { return runInfo(*options, out, err); }};
}

}  // namespace morbex::host
