#pragma once
// Standard input kept in a temporary file for a reader that opens files by name, as the
// module's source does: "decode -" reads a pipe through it. The file lies in $TMPDIR (else
// /tmp), readable by its owner only, and goes when the copy is destroyed or an interrupt ends
// the program.

#include <iosfwd>
#include <memory>
#include <string>

namespace morbex::host {

// The name decode and the other commands take for standard input.
inline constexpr const char* kStandardInputName = "-";

class StandardInputCopy {
 public:
  // [main thread] Copies all of standard input; null after writing the reason to err (standard
  // input a terminal, a full disk).
  static std::unique_ptr<StandardInputCopy> make(std::ostream& err);
  ~StandardInputCopy();
  StandardInputCopy(const StandardInputCopy&) = delete;
  StandardInputCopy& operator=(const StandardInputCopy&) = delete;

  const std::string& path() const { return path_; }

 private:
  StandardInputCopy() = default;
  std::string folder_;
  std::string path_;
  int cleanupSlot_ = -1;
};

}  // namespace morbex::host
