#pragma once
// What the morbex-host commands share: finding and loading the module, opening a file through
// its "pcmsrc" registration with a readable reason when that fails, and output helpers.

#include "cli/output_file.h"
#include "cli/time_argument.h"
#include "runtime/loaded_module.h"

#include <morbex/host_abi.h>
#include <morbex/interface_names.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace CLI {
class App;
}

namespace morbex::host {

// The pass the host offers files at: the first one the module's source type answers.
constexpr int kOpenPass = kFirstSourcePass;

// [main thread] The module to load: explicit when given, else $MORBEX_MODULE, else
// morbex_mp3.so next to the running program, else the one in the installed module folder.
std::string resolveModulePath(const std::string& explicitPath);

// [main thread] Loads the module; null after writing the reason to err.
std::unique_ptr<LoadedModule> openModule(const std::string& explicitPath, std::ostream& err);

struct SourceDeleter {
  void operator()(AudioSource* source) const { delete source; }
};
using SourcePtr = std::unique_ptr<AudioSource, SourceDeleter>;

// [main thread] Opens file through the module's source registration; null after writing the
// reason to err: a missing or unreadable file, or the module's own text for a file it cannot
// read (such as "Error synchronizing to MPEG bitstream"). With raw, the source keeps the
// encoder's delay and padding, or the opening fails.
SourcePtr openSource(const LoadedModule& module, const std::string& file, bool raw,
                     std::ostream& err);

// [main thread] Turns the removal of the encoder's delay and padding off, through the state
// the source reads back from a project. False when the source does not take it.
bool disableLatencyCorrection(AudioSource& source);

// "h:mm:ss.mmm" through the host's own "format_timestr".
std::string timeText(double seconds);

// The exit statuses of every command: a failed job, and a command line that asks for
// something impossible (checked before any work is done).
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// The status of a command that stops before writing its output: 0 when the existing file is
// left as it is (-n, or no to the question), kExitFailure when the output was refused.
inline int exitStatusWithout(OutputDecision decision) {
  return decision == OutputDecision::kSkip ? 0 : kExitFailure;
}

// The overwrite flags of every command that writes a file: -y/--overwrite, -n/--no-overwrite
// (one excludes the other), and -q/--quiet, which leaves only errors on standard error.
struct OverwriteFlags {
  bool yes = false;
  bool no = false;
  bool quiet = false;
};
// [main thread] Adds the three flags to a command.
void addOverwriteFlags(CLI::App& command, OverwriteFlags* flags);
// [main thread] What the flags ask for: the overwrite policy, quiet, and the question put to
// a person only, on standard input when it is a terminal.
OutputOptions outputOptionsOf(const OverwriteFlags& flags);
// [main thread] A bar redrawn in place is only for someone watching: true when standard error
// is a terminal, so a log or a pipe gets none.
bool progressWanted();

// How a command shows one of the module's dialogs: printed as text without a display, and
// with a screenshot asked for, saved as a picture and closed once it is up.
struct DialogShow {
  std::ostream* out = nullptr;
  bool print = false;
  std::string screenshot;
  bool saved = false;  // the picture was written
};
// [main thread] Selects the headless backend when asked or when there is no display, and fills
// show; false after writing the reason on err when a picture is asked for without a display.
bool prepareDialogShow(bool headless, const std::string& screenshot, std::ostream& out,
                       std::ostream& err, DialogShow* show);
// [ui thread] The windowing layer's shown hook for a DialogShow passed as data.
void onDialogShown(void* window, void* data);

// [main thread] Adds an option that takes a time in any of the forms of time_argument.h.
void addTimeOption(CLI::App& command, const std::string& name, std::string* text,
                   const std::string& description);
// [main thread] Reads the text of the option name; false after naming the option and the
// reason on err.
bool readTimeOption(const std::string& name, const std::string& text, TimeArgument* time,
                    std::ostream& err);

// [main thread] A duration in samples shorter than 10 ms at any common rate ("2s", 2 samples)
// is more often meant as seconds, as ffmpeg reads it: a warning names the reading.
void warnShortSampleDuration(const std::string& name, const std::string& text,
                             const TimeArgument& time, std::ostream& err);

}  // namespace morbex::host
