#pragma once
// Where the host's executable lives: the process's main module, read from /proc/self/exe.

#include <cstddef>

namespace morbex {

// [any thread] Writes the executable's full path, NUL-terminated, into text (capacity size
// bytes) and returns its length. Returns 0 (text empty) when the path cannot be read or does
// not fit: a cut path would name some other file.
size_t executablePath(char* text, size_t size);

// [any thread] Like executablePath, but without the last '/' and the file name after it.
// Linux paths separate with '/' only; a backslash is an ordinary file-name byte here.
size_t executableDirectory(char* text, size_t size);

}  // namespace morbex
