/*
 * Spools standard input to a file in a freshly made folder, so that code needing a path can read a
 * pipe. The object owns folder and file: every return after its creation, failed or not, leaves
 * the removal to the destructor. A slot held for the object's lifetime covers removal at an
 * interrupt.
 */
#include "cli/standard_input_copy.h"

#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

namespace morbex::host {

std::unique_ptr<StandardInputCopy> StandardInputCopy::make(std::ostream& err) {
  if (::isatty(STDIN_FILENO) != 0) {
    err << "morbex-host: standard input is a terminal; pipe the audio in (... | morbex-host "
           "decode - -o out.wav)\n";
    return nullptr;
  }
  const char* tmp = std::getenv("TMPDIR");
  // Only an absolute $TMPDIR is used; a relative or unset one falls back to /tmp.
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/morbex-stdin.XXXXXX";
  std::unique_ptr<StandardInputCopy> copy(new StandardInputCopy);
  // A private folder: the name inside it cannot be planted or raced by another user.
  if (::mkdtemp(pattern.data()) == nullptr) {
    err << "morbex-host: cannot keep standard input: " << std::strerror(errno) << "\n";
    return nullptr;
  }
  // Set only once mkdtemp has succeeded, as the destructor takes an empty name to mean there is
  // nothing to remove.
  copy->folder_ = pattern;
  copy->path_ = pattern + "/stdin";
  // Registered before the file is created, so the file never exists without its interrupt cleanup.
  copy->cleanupSlot_ = removeAtInterrupt(copy->path_);
  const int fd = ::open(copy->path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    err << "morbex-host: cannot keep standard input: " << std::strerror(errno) << "\n";
    return nullptr;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    // A write may take fewer bytes than asked, so at advances by what was put until the block is
    // out.
    for (ssize_t at = 0; at < got && ok;) {
      const ssize_t put = ::write(fd, buffer.data() + at, static_cast<size_t>(got - at));
      if (put < 0 && errno == EINTR) continue;
      ok = put > 0;
      if (ok) at += put;
    }
    if (!ok) break;
  }
  const int error = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    err << "morbex-host: cannot keep standard input: " << std::strerror(error) << "\n";
    return nullptr;
  }
  return copy;
}

StandardInputCopy::~StandardInputCopy() {
  if (!path_.empty()) ::unlink(path_.c_str());
  keepAtInterrupt(cleanupSlot_);
  // The module may have left its side files of the copy beside it.
  if (!folder_.empty()) {
    // These go before rmdir, which removes only an empty folder.
    for (const char* extension : {".morbindex", ".morbpeaks"}) {
      ::unlink((path_ + extension).c_str());
    }
    ::rmdir(folder_.c_str());
  }
}

}  // namespace morbex::host
