#pragma once
// A small writer of indented JSON for morbex-host's machine-readable output. Texts are written
// as UTF-8 with the escapes JSON needs; bytes that are not valid UTF-8 (an ID3v1 field in a
// legacy code page, say) become U+FFFD, so the output always parses.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace morbex::host {

class JsonWriter {  // [one owner]
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The name of the next member of the object being written.
  void key(std::string_view name);
  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(int64_t number);
  void value(int number) { value(static_cast<int64_t>(number)); }
  void value(uint64_t number);
  // Non-finite numbers have no JSON form and are written as null.
  void value(double number);
  void value(bool flag);
  void null();

  // [any thread] text as a JSON string, quotes included.
  static std::string quote(std::string_view text);

 private:
  void beforeValue();
  void newline();

  std::ostream& out_;
  // Per open container: whether it holds a member yet.
  std::vector<bool> filled_;
  bool afterKey_ = false;
};

}  // namespace morbex::host
