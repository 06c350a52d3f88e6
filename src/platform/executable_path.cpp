/*
 * Reads the running program's path from the /proc/self/exe link; the directory is that path cut in
 * place at its last slash.
 */
#include "platform/executable_path.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>

namespace morbex {

size_t executablePath(char* text, size_t size) {
  if (!text || size == 0) return 0;
  text[0] = '\0';
  char path[PATH_MAX + 1];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink cuts silently: a result that fills its buffer may have been cut.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return 0;
  // An equal length fails too, as the terminator needs a byte: nine bytes of path need size 10.
  if (static_cast<size_t>(length) >= size) return 0;
  std::memcpy(text, path, static_cast<size_t>(length));
  text[length] = '\0';
  return static_cast<size_t>(length);
}

size_t executableDirectory(char* text, size_t size) {
  // The buffer must fit the whole path, file name included.
  size_t length = executablePath(text, size);
  if (length == 0) return 0;
  const char* slash = std::strrchr(text, '/');
  // /opt/app/run is cut at 8, leaving /opt/app.
  size_t cut = slash ? static_cast<size_t>(slash - text) : 0;
  text[cut] = '\0';
  return cut;
}

}  // namespace morbex
