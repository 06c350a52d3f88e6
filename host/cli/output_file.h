#pragma once
// Safe output for every morbex-host command that writes a file. An output that is one of the
// command's inputs (the same device and inode, whatever path leads there) is refused; an
// existing file is replaced only when the user says so (-y, or yes to the question on a
// terminal) and skipped with -n; the data go to a temporary file beside the output that is
// renamed into place once complete, so an error or Ctrl-C never leaves a half-written file
// (and never destroys the old one). "-" is standard output; an existing device or pipe is
// written directly.

#include <signal.h>

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace morbex::host {

// The name that stands for standard output.
inline constexpr const char* kStandardOutputName = "-";

enum class OverwritePolicy {
  kAsk,     // ask on a terminal, refuse otherwise
  kAlways,  // -y, --overwrite
  kNever,   // -n: leave the existing file and skip this output
};

enum class OutputDecision {
  kWrite,
  kSkip,    // exists and stays as it is (-n, or no to the question)
  kRefuse,  // the input itself, a folder, or an existing file nobody allowed to replace
};

// Where the answer to "Overwrite? [y/N]" comes from: only a terminal is asked.
struct OverwritePrompt {
  bool interactive = false;
  std::istream* answers = nullptr;
};

// How a command treats the files it writes and its status lines: -y/-n, the terminal that
// is asked, and -q.
struct OutputOptions {
  OverwritePolicy overwrite = OverwritePolicy::kAsk;
  OverwritePrompt prompt;  // where the answer to "Overwrite?" comes from
  bool quiet = false;      // no status lines, no progress bar: errors only
};

// [main thread] Decides on one output before any work is done for it, writing the reason of a
// refusal or a skip to err (a skip only unless quiet). replace tells whether an existing file
// is to be replaced.
OutputDecision checkOutput(const std::string& path, const std::vector<std::string>& inputs,
                           OverwritePolicy policy, const OverwritePrompt& prompt, bool quiet,
                           std::ostream& err, bool* replace);

// [main thread] checkOutput with the command's output options.
inline OutputDecision checkOutput(const std::string& path, const std::vector<std::string>& inputs,
                                  const OutputOptions& options, std::ostream& err, bool* replace) {
  return checkOutput(path, inputs, options.overwrite, options.prompt, options.quiet, err, replace);
}

// [main thread] The input that path is (the same device and inode), or null; also for "-" when
// standard output has been redirected to an input.
const std::string* inputFileAt(const std::string& path, const std::vector<std::string>& inputs);

// [main thread] True when path names an existing folder, or ends in '/'.
bool namesFolder(const std::string& path);

// One output in progress. [one owner]
class OutputFile {
 public:
  // [main thread] The place to write path: standard output for "-", the device or pipe itself
  // when path is one, else a new temporary file beside path (replace: an existing file may be
  // replaced at the commit). Null after writing the reason to err.
  static std::unique_ptr<OutputFile> open(const std::string& path, bool replace, std::ostream& err);
  // Removes the temporary file unless it was committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }
  // The file the data go to, by name, for a writer that opens its output itself (the module's
  // copy of a file with new tags, say): the temporary file, or path for a device or pipe.
  // Empty for standard output.
  const std::string& writePath() const {
    return tempPath_.empty() && !standardOutput_ ? path_ : tempPath_;
  }
  // A regular file, written from its start: a writer may go back to patch its header.
  bool seekable() const { return seekable_; }
  bool isStandardOutput() const { return standardOutput_; }
  const std::string& path() const { return path_; }

  // [one owner] Writes all of data at the file's position; false with errno set when the file
  // takes no more.
  bool writeAll(const void* data, size_t size);

  // [main thread] Closes the file and puts it in place under its name; false after writing the
  // reason to err (the temporary file is then gone, an existing file untouched).
  bool commit(std::ostream& err);

 private:
  OutputFile() = default;

  std::string path_;       // as the user named it
  std::string finalPath_;  // where the rename puts it (a symbolic link's target)
  std::string tempPath_;   // empty when written directly
  int fd_ = -1;
  int cleanupSlot_ = -1;
  bool seekable_ = false;
  bool standardOutput_ = false;
  bool replace_ = false;
  bool committed_ = false;
};

// [main thread] Once, before any output is opened: SIGINT, SIGTERM and SIGHUP remove the
// temporary files in progress and then end the program as the signal would have.
void installOutputCleanup();

// [main thread] A temporary file of the program's own (a copy of standard input, say) that the
// handlers of installOutputCleanup remove too; returns the slot to give keepAtInterrupt once
// the file is gone, -1 when none was free.
int removeAtInterrupt(const std::string& path);
void keepAtInterrupt(int slot);

// While one lives, SIGINT, SIGTERM and SIGHUP wait (they are blocked, not lost). For a call
// that writes files of its own by name, such as the module's copy of a file with new tags,
// which makes a temporary file beside its output that no handler here knows: the interrupt
// arrives once the call is over and removes what is then left, the OutputFile's temporary
// file. [one owner]
class DeferredInterrupts {
 public:
  DeferredInterrupts();
  ~DeferredInterrupts();
  DeferredInterrupts(const DeferredInterrupts&) = delete;
  DeferredInterrupts& operator=(const DeferredInterrupts&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace morbex::host
