#include "cli/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>

namespace morbex::host {
namespace {

// The temporary files a signal handler removes: fixed storage, so that the handler reads no
// memory that could be freed under it, and nothing to tear down at exit.
// Enough for every file of a batch in progress at once.
constexpr int kCleanupSlots = 64;
struct CleanupSlot {
  std::atomic<bool> claimed{false};  // taken by a file in progress
  std::atomic<bool> used{false};     // path complete: the handler removes it
  char path[PATH_MAX] = {};
};
CleanupSlot gCleanupSlots[kCleanupSlots];

extern "C" void removeTemporaryFilesAndExit(int signal) {
  for (CleanupSlot& slot : gCleanupSlots) {
    if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
  }
  // Ended as the signal ends a program, so that a calling shell sees the interrupt.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

int claimCleanupSlot(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    CleanupSlot& slot = gCleanupSlots[i];
    // Claimed before it is written: jobs of a batch open their outputs from several threads.
    // The handler reads a path only once it is complete, which the release below publishes.
    if (slot.claimed.exchange(true, std::memory_order_acquire)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used.store(true, std::memory_order_release);
    return i;
  }
  return -1;
}

void releaseCleanupSlot(int index) {
  if (index < 0) return;
  gCleanupSlots[index].used.store(false, std::memory_order_release);
  gCleanupSlots[index].claimed.store(false, std::memory_order_release);
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The input that output is, or null.
const std::string* inputAt(const struct stat& output, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    struct stat status {};
    if (::stat(input.c_str(), &status) == 0 && sameFile(status, output)) return &input;
  }
  return nullptr;
}

bool askToOverwrite(const std::string& path, const OverwritePrompt& prompt, std::ostream& err) {
  err << "File " << quoted(path) << " already exists. Overwrite? [y/N] " << std::flush;
  std::string answer;
  if (prompt.answers == nullptr || !std::getline(*prompt.answers, answer)) {
    err << "\n";
    return false;
  }
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Renames without replacing an existing file; falls back to a hard link on file systems
// without the no-replace rename.
int renameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

}  // namespace

const std::string* inputFileAt(const std::string& path, const std::vector<std::string>& inputs) {
  struct stat status {};
  const int found =
      path == kStandardOutputName ? ::fstat(STDOUT_FILENO, &status) : ::stat(path.c_str(), &status);
  return found == 0 ? inputAt(status, inputs) : nullptr;
}

bool namesFolder(const std::string& path) {
  if (!path.empty() && path.back() == '/') return true;
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

OutputDecision checkOutput(const std::string& path, const std::vector<std::string>& inputs,
                           OverwritePolicy policy, const OverwritePrompt& prompt, bool quiet,
                           std::ostream& err, bool* replace) {
  *replace = false;
  if (path == kStandardOutputName) {
    struct stat status {};
    if (::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode)) {
      if (const std::string* input = inputAt(status, inputs)) {
        err << "morbex-host: standard output is the input file " << quoted(*input)
            << "; refusing to write over it\n";
        return OutputDecision::kRefuse;
      }
    }
    return OutputDecision::kWrite;
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return OutputDecision::kWrite;  // a new file
  if (const std::string* input = inputAt(status, inputs)) {
    err << "morbex-host: " << quoted(path) << " is the input file";
    if (*input != path) err << " " << quoted(*input);
    err << "; refusing to write over it\n";
    return OutputDecision::kRefuse;
  }
  if (S_ISDIR(status.st_mode)) {
    err << "morbex-host: " << quoted(path) << " is a folder\n";
    return OutputDecision::kRefuse;
  }
  // Devices and pipes are written into, not replaced: -o /dev/null asks nothing.
  if (!S_ISREG(status.st_mode)) return OutputDecision::kWrite;
  // A file the user may not write is not replaced either, whatever its folder allows: the
  // peers' tools refuse it the same way.
  if (policy != OverwritePolicy::kNever && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    err << "morbex-host: cannot write " << quoted(path) << ": " << std::strerror(errno) << "\n";
    return OutputDecision::kRefuse;
  }
  switch (policy) {
    case OverwritePolicy::kAlways:
      *replace = true;
      return OutputDecision::kWrite;
    case OverwritePolicy::kNever:
      if (!quiet) err << "morbex-host: " << quoted(path) << " exists; not overwritten (-n)\n";
      return OutputDecision::kSkip;
    case OverwritePolicy::kAsk:
      break;
  }
  if (!prompt.interactive) {
    err << "morbex-host: " << quoted(path) << " already exists; -y overwrites it, -n skips it\n";
    return OutputDecision::kRefuse;
  }
  if (askToOverwrite(path, prompt, err)) {
    *replace = true;
    return OutputDecision::kWrite;
  }
  if (!quiet) err << "morbex-host: not overwriting " << quoted(path) << "\n";
  return OutputDecision::kSkip;
}

std::unique_ptr<OutputFile> OutputFile::open(const std::string& path, bool replace,
                                             std::ostream& err) {
  std::unique_ptr<OutputFile> file(new OutputFile);
  file->path_ = path;
  file->replace_ = replace;
  if (path == kStandardOutputName) {
    file->standardOutput_ = true;
    file->fd_ = STDOUT_FILENO;
    struct stat status {};
    // Redirected to a regular file, standard output can take a header patched at the end.
    file->seekable_ = ::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode) &&
                      ::lseek(STDOUT_FILENO, 0, SEEK_CUR) == 0;
    return file;
  }

  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    file->fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (file->fd_ < 0) {
      err << "morbex-host: cannot write " << quoted(path) << ": " << std::strerror(errno) << "\n";
      return nullptr;
    }
    return file;
  }

  // A link to nothing: neither the link nor a file at its target is what the user means to
  // replace, so it is refused (as cp refuses it) with that reason.
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
      ::stat(path.c_str(), &status) != 0 && errno == ENOENT) {
    char target[PATH_MAX] = {};
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    err << "morbex-host: cannot write " << quoted(path) << ": it is a symbolic link to "
        << quoted(length > 0 ? std::string(target, static_cast<size_t>(length)) : "?")
        << ", which does not exist; not writing through a dangling link\n";
    return nullptr;
  }
  // Through a symbolic link the file it points at is replaced, not the link.
  file->finalPath_ = path;
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    file->finalPath_ = resolved;
    ::free(resolved);
  }
  std::string pattern =
      folderOf(file->finalPath_) + "/." + baseNameOf(file->finalPath_) + ".XXXXXX.part";
  int createError = 0;
  {
    // No interrupt between the creation and the record the handler removes it by.
    DeferredInterrupts deferred;
    file->fd_ = ::mkstemps(pattern.data(), 5);
    createError = errno;
    if (file->fd_ >= 0) {
      file->tempPath_ = pattern;
      file->cleanupSlot_ = claimCleanupSlot(file->tempPath_);
    }
  }
  errno = createError;
  if (file->fd_ < 0) {
    err << "morbex-host: cannot write " << quoted(path) << ": " << std::strerror(errno) << "\n";
    return nullptr;
  }
  file->seekable_ = true;
  ::fcntl(file->fd_, F_SETFD, FD_CLOEXEC);
  // The permissions a new file would get, or those of the file being replaced.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  mode_t mode = 0666 & ~mask;
  struct stat existing {};
  if (replace && ::stat(file->finalPath_.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
  ::fchmod(file->fd_, mode);
  return file;
}

OutputFile::~OutputFile() {
  if (!standardOutput_ && fd_ >= 0) ::close(fd_);
  if (!tempPath_.empty() && !committed_) ::unlink(tempPath_.c_str());
  releaseCleanupSlot(cleanupSlot_);
}

bool OutputFile::writeAll(const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd_, at, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    at += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool OutputFile::commit(std::ostream& err) {
  if (standardOutput_) return true;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    err << "morbex-host: writing " << quoted(path_) << " failed: " << std::strerror(errno) << "\n";
    return false;
  }
  if (tempPath_.empty()) return true;
  const int moved = replace_ ? ::rename(tempPath_.c_str(), finalPath_.c_str())
                             : renameNoReplace(tempPath_.c_str(), finalPath_.c_str());
  if (moved != 0) {
    if (errno == EEXIST) {
      err << "morbex-host: " << quoted(path_)
          << " appeared while it was written; not overwritten\n";
    } else {
      err << "morbex-host: cannot put " << quoted(path_) << " in place: " << std::strerror(errno)
          << "\n";
    }
    return false;
  }
  committed_ = true;
  return true;
}

DeferredInterrupts::DeferredInterrupts() {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signal);
  ::sigprocmask(SIG_BLOCK, &interrupts, &previous_);
}

// An interrupt that came meanwhile is delivered here, to the cleanup handler.
DeferredInterrupts::~DeferredInterrupts() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

int removeAtInterrupt(const std::string& path) { return claimCleanupSlot(path); }

void keepAtInterrupt(int slot) { releaseCleanupSlot(slot); }

void installOutputCleanup() {
  struct sigaction action {};
  action.sa_handler = removeTemporaryFilesAndExit;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace morbex::host
