#pragma once
// A shared library the host loads when a command first needs it, by its versioned name, and
// keeps for the life of the program, so that the functions taken from it stay valid.

#include <string>

namespace morbex::host {

class OptionalLibrary {
 public:
  // [any thread] Loads soname; see loaded() and why().
  explicit OptionalLibrary(const char* soname);
  OptionalLibrary(const OptionalLibrary&) = delete;
  OptionalLibrary& operator=(const OptionalLibrary&) = delete;

  // [any thread] Sets *out to the function called name; false (and why() says so) when the
  // library is not loaded or lacks it.
  template <typename Function>
  bool take(const char* name, Function* out) {
    *out = reinterpret_cast<Function>(symbol(name));
    return *out != nullptr;
  }

  // [any thread] What went wrong, for the user: empty while nothing has.
  const std::string& why() const { return why_; }

 private:
  void* symbol(const char* name);

  const char* soname_;
  void* handle_ = nullptr;
  std::string why_;
};

// [any thread] api when complete (every function of it was found), else null, with *why (when
// given) saying what the library lacks.
template <typename Api>
const Api* completeOrWhy(const OptionalLibrary& library, const Api& api, bool complete,
                         std::string* why) {
  if (!complete && why != nullptr) *why = library.why();
  return complete ? &api : nullptr;
}

}  // namespace morbex::host
