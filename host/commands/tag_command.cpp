#include "commands/tag_command.h"

#include "commands/command_support.h"

#include <morbex/interface_names.h>
#include <CLI/CLI.hpp>

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace morbex::host {
namespace {

using extended::kWriteFileWithMetadata;

bool isFieldName(const std::string& key) {
  if (key == fields::kPreferredPosition) return true;
  for (const char* name : fields::kSimpleNames) {
    if (key == name) return true;
  }
  for (const char* name : fields::kSimpleNameAliases) {
    if (key == name) return true;
  }
  return false;
}

std::string fieldNameList() {
  std::string list;
  for (const char* name : fields::kSimpleNames) list += std::string(name) + ", ";
  for (const char* name : fields::kSimpleNameAliases) list += std::string(name) + ", ";
  return list + fields::kPreferredPosition;
}

bool endsWithImageExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string extension = name.substr(dot);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return extension == ".jpg" || extension == ".jpeg" || extension == ".png";
}

// The host's field list: the pairs, in the order given, and the texts they point to.
class FieldList {
 public:
  void add(std::string key, std::string value) {
    texts_.emplace_back(std::move(key), std::move(value));
  }
  MetadataList* list() {
    pairs_.clear();
    for (auto& [key, value] : texts_) pairs_.push_back({key.data(), value.data()});
    list_.pairs = pairs_.data();
    list_.sizeBytes = static_cast<int>(pairs_.size() * sizeof(MetadataPair));
    return &list_;
  }
  bool empty() const { return texts_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> texts_;
  std::vector<MetadataPair> pairs_;
  MetadataList list_{};
};

// The fields from the options; false after writing the reason to err.
bool buildFields(const TagOptions& options, FieldList* fields, std::ostream& err) {
  for (const std::string& assignment : options.set) {
    const size_t equals = assignment.find('=');
    const std::string key = assignment.substr(0, equals);
    if (equals == std::string::npos || !isFieldName(key)) {
      err << "morbex-host: --set takes KEY=VALUE with KEY one of " << fieldNameList() << " (got '"
          << assignment << "')\n";
      return false;
    }
    fields->add(key, assignment.substr(equals + 1));
  }
  for (const std::string& key : options.clear) {
    if (!isFieldName(key)) {
      err << "morbex-host: --clear takes one of " << fieldNameList() << " (got '" << key << "')\n";
      return false;
    }
    fields->add(key, "");
  }
  if (!options.picture.empty()) {
    struct stat status {};
    if (::stat(options.picture.c_str(), &status) != 0) {
      err << "morbex-host: cannot use picture '" << options.picture << "': " << std::strerror(errno)
          << "\n";
      return false;
    }
    if (!S_ISREG(status.st_mode) || status.st_size == 0) {
      err << "morbex-host: cannot use picture '" << options.picture
          << "': not a file with content\n";
      return false;
    }
    if (!endsWithImageExtension(options.picture)) {
      err << "morbex-host: --picture takes a .jpg, .jpeg or .png file\n";
      return false;
    }
    // The module opens the picture by name when it writes the copy.
    char* absolute = ::realpath(options.picture.c_str(), nullptr);
    fields->add(fields::kPictureFile, absolute != nullptr ? absolute : options.picture);
    std::free(absolute);
  }
  return true;
}

}  // namespace

int runTag(const TagOptions& options, std::ostream& out, std::ostream& err) {
  if (options.inPlace == !options.output.empty()) {
    err << "morbex-host: give either -o OUT or --in-place\n";
    return kExitUsage;
  }
  FieldList fields;
  if (!buildFields(options, &fields, err)) return kExitUsage;
  // The module writes its copy by name: it cannot write to a descriptor.
  if (options.output == kStandardOutputName) {
    err << "morbex-host: tag writes a file; standard output (-o -) cannot take the copy\n";
    return kExitUsage;
  }
  if (!options.inPlace && inputFileAt(options.output, {options.file}) != nullptr) {
    err << "morbex-host: '" << options.output
        << "' is the file itself; use --in-place to replace it\n";
    return kExitUsage;
  }
  bool replace = true;  // in place, the file is to be replaced
  if (!options.inPlace) {
    const OutputDecision decision =
        checkOutput(options.output, {options.file}, options.writing, err, &replace);
    if (decision != OutputDecision::kWrite) return exitStatusWithout(decision);
  }

  auto module = openModule(options.module, err);
  if (module == nullptr) return kExitFailure;
  SourcePtr source = openSource(*module, options.file, false, err);
  if (source == nullptr) return kExitFailure;

  // In place the module replaces the file itself (the one a link leads to) under its edit
  // lock, so that edits at once from several processes keep each other's changes.
  const std::string& target = options.inPlace ? options.file : options.output;
  std::unique_ptr<OutputFile> file;
  if (!options.inPlace) {
    file = OutputFile::open(target, replace, err);
    if (file == nullptr) return kExitFailure;
  }
  struct stat before {};
  const bool splitsLinks =
      options.inPlace && ::stat(target.c_str(), &before) == 0 && before.st_nlink > 1;
  void* keep = extendedArg(options.keep ? 1 : 0);
  int written = 0;
  int reason = 0;
  {
    // The module makes a temporary file of its own beside the one it is given, which no
    // handler here could remove: an interrupt waits until the call is over.
    DeferredInterrupts deferred;
    errno = 0;
    written = source->extendedCall(kWriteFileWithMetadata,
                                   const_cast<char*>(options.inPlace ? target.c_str()
                                                                     : file->writePath().c_str()),
                                   fields.list(), keep);
    reason = errno;
  }
  if (written == 0) {
    err << "morbex-host: the module could not write '" << target << "'";
    if (reason == ESTALE) {
      err << ": the file changed while it was read (replaced, grown or cut); nothing was written";
    } else if (reason == ENOTSUP && options.keep) {
      err << " (with --keep the file's tag must be ID3v2.3 or 2.4, or none at all)";
    } else if (reason != 0) {
      err << ": " << std::strerror(reason);
    }
    err << "\n";
    return kExitFailure;  // the temporary file goes with the OutputFile
  }
  // The host lets go of the source before its file is replaced.
  source.reset();
  if (file != nullptr && !file->commit(err)) return kExitFailure;
  if (splitsLinks && !options.writing.quiet) {
    err << "morbex-host: '" << target << "' had " << before.st_nlink - 1
        << " other hard link(s); they keep the old contents\n";
  }
  if (!options.writing.quiet) out << (options.inPlace ? "Updated " : "Wrote ") << target << "\n";
  return 0;
}

HostCommand tagCommand() {
  struct Parsed {
    TagOptions options;
    OverwriteFlags flags;
  };
  auto parsed = std::make_shared<Parsed>();
  TagOptions* options = &parsed->options;
  return {"tag", "Write a copy of a file with changed metadata through the module",
          [parsed, options](CLI::App& command) {
            command.add_option("file", options->file, "MPEG audio file")->required();
            command.add_option("-o,--output", options->output, "File to write the copy to");
            command.add_flag("--in-place", options->inPlace, "Replace FILE by the copy");
            command
                .add_option("--set", options->set,
                            "KEY=VALUE: a field to set (TITLE, ARTIST, ..., PREFPOS)")
                ->allow_extra_args(false);
            command.add_option("--clear", options->clear, "KEY: a field to clear")
                ->allow_extra_args(false);
            command.add_flag("--keep", options->keep,
                             "Keep the file's own tags, replacing only the given fields");
            command.add_option("--picture", options->picture,
                               "A .jpg, .jpeg or .png picture for the tag");
            command.add_option("--module", options->module, "Module to load");
            addOverwriteFlags(command, &parsed->flags);
          },
          [parsed, options](std::ostream& out, std::ostream& err) {
            options->writing = outputOptionsOf(parsed->flags);
            return runTag(*options, out, err);
          }};
}

}  // namespace morbex::host
