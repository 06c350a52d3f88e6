#include "commands/command_support.h"

#include "cli/build_info.h"
#include "cli/dialog_listing.h"
#include "runtime/file_names.h"
#include "runtime/localization.h"
#include "runtime/state_context.h"
#include "runtime/time_format.h"

#include <morbex/windowing.h>
#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>

namespace morbex::host {

std::string resolveModulePath(const std::string& explicitPath) {
  if (!explicitPath.empty()) return explicitPath;
  if (const char* env = std::getenv("MORBEX_MODULE"); env != nullptr && env[0] != '\0') return env;
  // Beside the program in a build tree; in the module folder of an installed one.
  const std::string beside = std::string(GetExePath()) + "/morbex_mp3.so";
  if (::access(beside.c_str(), F_OK) == 0) return beside;
  const std::string installed =
      std::string(GetExePath()) + "/" + kModuleDirFromProgram + "/morbex_mp3.so";
  if (::access(installed.c_str(), F_OK) == 0) return installed;
  return beside;
}

std::unique_ptr<LoadedModule> openModule(const std::string& explicitPath, std::ostream& err) {
  std::string error;
  auto module = LoadedModule::load(resolveModulePath(explicitPath), {}, &error);
  if (module == nullptr) err << "morbex-host: " << error << "\n";
  return module;
}

namespace {

SourcePtr openFileSource(const LoadedModule& module, const std::string& file, std::ostream& err) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) {
    err << "morbex-host: cannot open '" << file << "': " << std::strerror(errno) << "\n";
    return nullptr;
  }
  if (S_ISDIR(status.st_mode)) {
    err << "morbex-host: '" << file << "' is a directory\n";
    return nullptr;
  }
  SourceRegistration* registration = module.sourceRegistration();
  if (registration == nullptr || registration->createSourceForFile == nullptr) {
    err << "morbex-host: the module registered no \"pcmsrc\" source type\n";
    return nullptr;
  }
  clearLocalizedTextLog();
  SourcePtr source(registration->createSourceForFile(file.c_str(), kOpenPass));
  if (source != nullptr) return source;

  // The module keeps its reason in the source it destroyed; the texts it had localised while
  // trying still say what went wrong.
  std::string reason;
  for (const std::string& text : recentLocalizedTexts()) {
    if (text.find("rror") != std::string::npos) reason = text;
  }
  err << "morbex-host: cannot read '" << file << "': ";
  if (!reason.empty()) {
    err << hostLocalizeFunc(reason.c_str(), "mp3", 0) << "\n";
  } else {
    err << "not an MPEG audio file the module handles (it takes .mp3 and .mp2 files)\n";
  }
  return nullptr;
}

}  // namespace

SourcePtr openSource(const LoadedModule& module, const std::string& file, bool raw,
                     std::ostream& err) {
  SourcePtr source = openFileSource(module, file, err);
  if (source != nullptr && raw && !disableLatencyCorrection(*source)) {
    err << "morbex-host: the source would not keep the encoder's delay and padding\n";
    return nullptr;
  }
  return source;
}

bool disableLatencyCorrection(AudioSource& source) {
  const char* name = source.fileName();
  if (name == nullptr) return false;
  // The state line quotes the name; pick a quote the name does not hold.
  char quote = 0;
  for (char q : {'"', '\'', '`'}) {
    if (std::strchr(name, q) == nullptr) {
      quote = q;
      break;
    }
  }
  if (quote == 0) return false;
  StateReader reader({std::string("FILE ") + quote + name + quote + " 0", ">"});
  return source.readState(nullptr, &reader) == 0 && source.isOnline();
}

std::string timeText(double seconds) {
  char text[512];
  format_timestr(seconds, text, sizeof text);
  return text;
}

void addOverwriteFlags(CLI::App& command, OverwriteFlags* flags) {
  CLI::Option* yes =
      command.add_flag("-y,--overwrite", flags->yes, "Overwrite existing files without asking");
  CLI::Option* no =
      command.add_flag("-n,--no-overwrite", flags->no, "Never overwrite: skip outputs that exist");
  yes->excludes(no);
  command.add_flag("-q,--quiet", flags->quiet, "No status lines or progress, only errors");
}

OutputOptions outputOptionsOf(const OverwriteFlags& flags) {
  OutputOptions options;
  if (flags.yes) {
    options.overwrite = OverwritePolicy::kAlways;
  } else if (flags.no) {
    options.overwrite = OverwritePolicy::kNever;
  }
  options.prompt = {::isatty(STDIN_FILENO) != 0, &std::cin};
  options.quiet = flags.quiet;
  return options;
}

bool progressWanted() { return ::isatty(STDERR_FILENO) != 0; }

bool prepareDialogShow(bool headless, const std::string& screenshot, std::ostream& out,
                       std::ostream& err, DialogShow* show) {
  headless = headless || mwCurrentBackend() == MW_BACKEND_HEADLESS;
  if (headless) mwSelectBackend(MW_BACKEND_HEADLESS);
  if (headless && !screenshot.empty()) {
    err << "morbex-host: a picture needs a display\n";
    return false;
  }
  show->out = &out;
  show->print = headless;
  show->screenshot = screenshot;
  show->saved = false;
  return true;
}

void onDialogShown(void* window, void* data) {
  auto* show = static_cast<DialogShow*>(data);
  if (show->print) printDialog(window, *show->out);
  if (!show->screenshot.empty()) {
    show->saved = mwSaveImage(window, show->screenshot.c_str()) != 0;
    mwUserCancel(window);
  }
}

void addTimeOption(CLI::App& command, const std::string& name, std::string* text,
                   const std::string& description) {
  command
      .add_option(name, *text, description + " (seconds, [[hh:]mm:]ss[.fff], or samples as 44100s)")
      ->type_name("TIME");
}

bool readTimeOption(const std::string& name, const std::string& text, TimeArgument* time,
                    std::ostream& err) {
  std::string reason;
  if (parseTimeArgument(text, time, &reason)) return true;
  err << "morbex-host: " << name << ": " << reason << "\n";
  return false;
}

}  // namespace morbex::host
