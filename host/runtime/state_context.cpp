/*
 * Keeps project state as strings in memory: the writer formats each line onto its list, and the
 * reader walks its own list with a cursor that only moves forward.
 */
#include "runtime/state_context.h"

#include "runtime/file_names.h"

#include <cstdarg>
#include <cstdio>
#include <new>

namespace morbex::host {

void StateWriter::addLine(const char* format, ...) {
  std::string line;
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    // Measuring uses up an argument list, so it runs on a copy and args stays fresh for the pass
    // that writes.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
      try {
        line.resize(static_cast<size_t>(n));
        std::vsnprintf(line.data(), line.size() + 1, format, args);
      } catch (const std::bad_alloc&) {
        line.clear();
      }
    }
    va_end(args);
  }
  try {
    lines_.push_back(std::move(line));
  } catch (const std::bad_alloc&) {}
}

int StateWriter::getLine(char* text, int size) {
  copyText("", text, size);
  return 1;
}

void StateReader::addLine(const char*, ...) {}

int StateReader::getLine(char* text, int size) {
  if (next_ >= lines_.size()) {
    copyText("", text, size);
    return 1;
  }
  copyText(lines_[next_++], text, size);
  return 0;
}

}  // namespace morbex::host
