#pragma once
// Project state as text lines: a writer that collects the lines a source writes, and a reader
// that hands lines back one at a time.

#include <morbex/host_abi.h>

#include <string>
#include <vector>

namespace morbex::host {

class StateWriter final : public StateContext {
 public:
  // [one owner] Appends one line made from a printf format; a line that cannot be
  // formatted is appended empty.
  void addLine(const char* format, ...) override;
  // A writer has nothing to read.
  int getLine(char* text, int size) override;

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

class StateReader final : public StateContext {
 public:
  explicit StateReader(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  // A reader takes no lines.
  void addLine(const char* format, ...) override;
  // [one owner] Copies the next line (cut to size - 1 bytes) and returns 0; returns
  // nonzero, and leaves text empty, when no line is left.
  int getLine(char* text, int size) override;

  size_t remaining() const { return lines_.size() - next_; }

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

}  // namespace morbex::host
