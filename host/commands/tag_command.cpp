#include "host/commands/tag_command.h"

#include "host/commands/command_support.h"

#include <CLI/CLI.hpp>
#include <morbex/interface_names.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
  void add(std::string key, std::string value) { texts_.emplace_back(std::move(key), std::move(value)); }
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
      err << "morbex-host: --set takes KEY=VALUE with KEY one of " << fieldNameList() << " (got '" << assignment
          << "')\n";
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
      err << "morbex-host: cannot use picture '" << options.picture << "': " << std::strerror(errno) << "\n";
      return false;
    }
    if (!S_ISREG(status.st_mode) || status.st_size == 0) {
      err << "morbex-host: cannot use picture '" << options.picture << "': not a file with content\n";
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

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// A new empty file beside target, with target's permissions; empty name when none can be made.
std::string temporaryBeside(const std::string& target) {
  const size_t slash = target.rfind('/');
  std::string pattern = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                        ".morbex-host-tag-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return {};
  struct stat status {};
  if (::stat(target.c_str(), &status) == 0) ::fchmod(fd, status.st_mode & 07777);
  ::close(fd);
  return name.data();
}

}  // namespace

int runTag(const TagOptions& options, std::ostream& out, std::ostream& err) {
  if (options.inPlace == !options.output.empty()) {
    err << "morbex-host: give either -o OUT or --in-place\n";
    return 2;
  }
  FieldList fields;
  if (!buildFields(options, &fields, err)) return 2;
  if (!options.inPlace && sameFile(options.file, options.output)) {
    err << "morbex-host: '" << options.output << "' is the file itself; use --in-place to replace it\n";
    return 2;
  }

  auto module = openModule(options.module, err);
  if (module == nullptr) return 1;
  SourcePtr source = openSource(*module, options.file, false, err);
  if (source == nullptr) return 1;

  // In place: the file a link leads to is the one replaced.
  std::string target = options.output;
  if (options.inPlace) {
    char* resolved = ::realpath(options.file.c_str(), nullptr);
    target = resolved != nullptr ? resolved : options.file;
    std::free(resolved);
  }
  const std::string destination = options.inPlace ? temporaryBeside(target) : target;
  if (destination.empty()) {
    err << "morbex-host: cannot make a new file beside '" << target << "': " << std::strerror(errno) << "\n";
    return 1;
  }
  void* keep = extendedArg(options.keep ? 1 : 0);
  const int written =
      source->extendedCall(kWriteFileWithMetadata, const_cast<char*>(destination.c_str()), fields.list(), keep);
  if (written == 0) {
    if (options.inPlace) ::unlink(destination.c_str());
    err << "morbex-host: the module could not write '" << (options.inPlace ? options.file : target) << "'"
        << (options.keep ? " (with --keep the file's tag must be ID3v2.3 or 2.4, or none at all)" : "") << "\n";
    return 1;
  }
  if (options.inPlace) {
    // The host lets go of the source before its file is replaced.
    source.reset();
    if (std::rename(destination.c_str(), target.c_str()) != 0) {
      const int error = errno;
      ::unlink(destination.c_str());
      err << "morbex-host: cannot replace '" << options.file << "': " << std::strerror(error) << "\n";
      return 1;
    }
    out << "Updated " << options.file << "\n";
  } else {
    out << "Wrote " << target << "\n";
  }
  return 0;
}

HostCommand tagCommand() {
  auto options = std::make_shared<TagOptions>();
  return {"tag", "Write a copy of a file with changed metadata through the module",
          [options](CLI::App& command) {
            command.add_option("file", options->file, "MPEG audio file")->required();
            command.add_option("-o,--output", options->output, "File to write the copy to");
            command.add_flag("--in-place", options->inPlace, "Replace FILE by the copy");
            command.add_option("--set", options->set, "KEY=VALUE: a field to set (TITLE, ARTIST, ..., PREFPOS)")
                ->allow_extra_args(false);
            command.add_option("--clear", options->clear, "KEY: a field to clear")->allow_extra_args(false);
            command.add_flag("--keep", options->keep, "Keep the file's own tags, replacing only the given fields");
            command.add_option("--picture", options->picture, "A .jpg, .jpeg or .png picture for the tag");
            command.add_option("--module", options->module, "Module to load");
          },
          [options](std::ostream& out, std::ostream& err) { return runTag(*options, out, err); }};
}

}  // namespace morbex::host
