#include "commands/command_support.h"

#include "cli/build_info.h"
#include "cli/dialog_listing.h"
#include "cli/file_facts.h"
#include "runtime/file_names.h"
#include "runtime/localization.h"
#include "runtime/state_context.h"
#include "runtime/time_format.h"

#include <morbex/windowing.h>
#include <CLI/CLI.hpp>

#include <fcntl.h>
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
  // An empty variable counts as unset. Neither this path nor an explicit one is checked for
  // existence, so a wrong one fails at loading instead of falling through to another module.
  if (const char* env = std::getenv("MORBEX_MODULE"); env != nullptr && env[0] != '\0') return env;
  // Beside the program in a build tree; in the module folder of an installed one.
  const std::string beside = std::string(GetExePath()) + "/morbex_mp3.so";
  if (::access(beside.c_str(), F_OK) == 0) return beside;
  const std::string installed =
      std::string(GetExePath()) + "/" + kModuleDirFromProgram + "/morbex_mp3.so";
  if (::access(installed.c_str(), F_OK) == 0) return installed;
  // With neither file present, the path beside the program is still returned, so that loading
  // fails on it and openModule reports the error.
  return beside;
}

std::unique_ptr<LoadedModule> openModule(const std::string& explicitPath, std::ostream& err) {
  std::string error;
  auto module = LoadedModule::load(resolveModulePath(explicitPath), {}, &error);
  if (module == nullptr) err << "morbex-host: " << error << "\n";
  return module;
}

namespace {

// The type name the module's sources answer to ("typeName"), for a source made by type.
constexpr const char* kMpegSourceTypeName = "MP3";

bool namesMpegAudio(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == "mp3" || extension == "mp2" || extension == "mp1" || extension == "mpa";
}

// What the file's first bytes say when they hold no MPEG audio, for a reason a user can act on;
// empty when they look like MPEG audio (a tag or a frame header).
std::string contentProblem(const std::string& file, const struct stat& status) {
  if (status.st_size == 0) return "the file is empty";
  FileFacts facts;
  std::string error;
  if (!readFileFacts(file, &facts, &error)) return error;
  if (facts.found || !facts.id3v2Version.empty()) return "";
  // Text, or another format: said as such, since "cannot synchronise" means nothing to a user.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  unsigned char head[512];
  const ssize_t got = fd >= 0 ? ::read(fd, head, sizeof head) : -1;
  if (fd >= 0) ::close(fd);
  bool text = got > 0;
  for (ssize_t i = 0; i < got && text; ++i) {
    text = head[i] == '\n' || head[i] == '\r' || head[i] == '\t' || head[i] >= 0x20;
  }
  if (text) return "it holds text, not MPEG audio";
  if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
    return "it is a WAV file, not MPEG audio (encode reads it)";
  if (got >= 4 && std::memcmp(head, "fLaC", 4) == 0)
    return "it is a FLAC file, not MPEG audio (encode reads it)";
  return "no MPEG audio frame in its first megabyte";
}

// A source of the module's type bound to file, for a name the module's own check of the
// extension would refuse: the content decides on the command line.
SourcePtr openSourceByType(SourceRegistration& registration, const std::string& file) {
  if (registration.createSourceForType == nullptr) return nullptr;
  SourcePtr source(registration.createSourceForType(kMpegSourceTypeName, kOpenPass));
  if (source == nullptr) return nullptr;
  source->renameFile(file.c_str());
  source->setOnline(true);
  if (!source->isOnline()) return nullptr;
  return source;
}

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
  // A FIFO or a device would block the module's reads or never end; only files are opened.
  if (!S_ISREG(status.st_mode)) {
    err << "morbex-host: '" << file << "' is not a regular file\n";
    return nullptr;
  }
  SourceRegistration* registration = module.sourceRegistration();
  if (registration == nullptr || registration->createSourceForFile == nullptr) {
    err << "morbex-host: the module registered no \"pcmsrc\" source type\n";
    return nullptr;
  }
  const bool byName = namesMpegAudio(file);
  const std::string problem = contentProblem(file, status);
  if (!byName && !problem.empty()) {
    err << "morbex-host: cannot read '" << file << "': " << problem << "\n";
    return nullptr;
  }
  clearLocalizedTextLog();
  SourcePtr source = byName
                         ? SourcePtr(registration->createSourceForFile(file.c_str(), kOpenPass))
                         : openSourceByType(*registration, file);
  if (source != nullptr) return source;

  // The module keeps its reason in the source it destroyed; the texts it had localised while
  // trying still say what went wrong.
  std::string reason;
  for (const std::string& text : recentLocalizedTexts()) {
    if (text.find("rror") != std::string::npos) reason = text;
  }
  err << "morbex-host: cannot read '" << file << "': ";
  if (!reason.empty()) {
    err << hostLocalizeFunc(reason.c_str(), "mp3", 0);
    if (!problem.empty()) err << " (" << problem << ")";
    err << "\n";
  } else {
    err << (problem.empty() ? "not an MPEG audio file the module handles" : problem) << "\n";
  }
  return nullptr;
}

}  // namespace

SourcePtr openSource(const LoadedModule& module, const std::string& file, bool raw,
                     std::ostream& err) {
  SourcePtr source = openFileSource(module, file, err);
  // On refusal the source is deleted by its SourcePtr, so the caller never gets one that still
  // trims.
  if (source != nullptr && raw && !disableLatencyCorrection(*source)) {
    err << "morbex-host: the source would not keep the encoder's delay and padding\n";
    return nullptr;
  }
  return source;
}

// Feeds the source a one-line state made from its own file name, followed by the ">" that ends the
// block. Success takes both a zero result from readState and a source that is online afterwards.
bool disableLatencyCorrection(AudioSource& source) {
  const char* name = source.fileName();
  if (name == nullptr) return false;
  // The state line quotes the name; pick a quote the name does not hold.
  char quote = 0;
  // A name holding a double quote but no apostrophe is written as FILE 'a"b.mp3' 0. A name with
  // all three quote characters cannot be written, and the function returns false.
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

namespace {

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// Why the dialogs cannot show as windows here, as a user can mend it.
std::string whyNoWindows() {
  if (const char* forced = std::getenv("MORBEX_WINDOWING");
      forced != nullptr && std::strcmp(forced, "headless") == 0) {
    return "MORBEX_WINDOWING=headless keeps the dialogs as text";
  }
  if (!hasDisplay()) return "there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  if (!kBuiltWithGtkBackend) {
    return "morbex-host was built without the GTK back end (install libgtk-3-dev and build "
           "again)";
  }
  return "the GTK back end could not be loaded on this display";
}

}  // namespace

bool prepareDialogShow(bool headless, const std::string& screenshot, std::ostream& out,
                       std::ostream& err, DialogShow* show) {
  const bool windowsUnavailable = !headless && mwCurrentBackend() == MW_BACKEND_HEADLESS;
  headless = headless || windowsUnavailable;
  if (headless) mwSelectBackend(MW_BACKEND_HEADLESS);
  if (headless && !screenshot.empty()) {
    err << "morbex-host: a picture needs the dialog as a window: " << whyNoWindows() << "\n";
    return false;
  }
  // Text where a window was expected is said, so that it does not pass for the dialog itself.
  if (windowsUnavailable && hasDisplay()) {
    err << "morbex-host: showing the dialog as text: " << whyNoWindows() << "\n";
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
    // Closes the dialog even when saving failed; the caller learns the result from show->saved.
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

void warnShortSampleDuration(const std::string& name, const std::string& text,
                             const TimeArgument& time, std::ostream& err) {
  // 10 ms at the highest rate a file has (48000 Hz); a count below it is under 10 ms at all.
  constexpr int64_t kTenMillisecondsAt48k = 480;
  if (!time.inSamples || time.samples >= kTenMillisecondsAt48k) return;
  err << "morbex-host: warning: " << name << " " << text << " is read as " << time.samples
      << (time.samples == 1 ? " sample" : " samples") << " (a trailing s counts samples); for "
      << "seconds write " << text.substr(0, text.size() - 1) << " without the s\n";
}

}  // namespace morbex::host
