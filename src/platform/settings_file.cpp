/*
 * Looks up and changes single entries of a sectioned text file, going back to the file on each
 * call and keeping nothing between calls. A read loads the whole text, splits it into lines and
 * searches them for the section and key; integers and binary values are decoded from the string
 * found that way. A write takes the same path, then rebuilds the text around the one changed entry
 * and swaps in a new file. The split lines are views into the loaded text, so that text has to
 * outlive them unchanged.
 */
#include "platform/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace morbex {

namespace {

// Folds only A-Z, whatever the locale; bytes outside that range, such as those of UTF-8 sequences,
// must match exactly.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // '\r' is dropped at the end only, so that lines ending in CR LF give the same names and values
  // as lines ending in LF.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Lookups treat the last two alike, but a write starts a new file on kMissing and must stop on
// kFailed.
enum class ReadResult { kRead, kMissing, kFailed };

// The whole file; kMissing when it does not exist, kFailed when it cannot be read or is too
// large to be a settings file.
ReadResult readWhole(const char* path, std::string* text) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  ReadResult result = ReadResult::kRead;
  // An allocation failure is caught here, not left to the caller, so that the descriptor is still
  // closed below.
  try {
    char chunk[8192];
    for (;;) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        result = ReadResult::kFailed;
        break;
      }
      if (got == 0) break;
      // Tested before the append, so text never grows past the limit; a file of exactly that size
      // still loads.
      if (text->size() + static_cast<size_t>(got) > kMaxSettingsFileBytes) {
        result = ReadResult::kFailed;
        break;
      }
      text->append(chunk, static_cast<size_t>(got));
    }
  } catch (const std::bad_alloc&) {
    result = ReadResult::kFailed;
  }
  ::close(fd);
  return result;
}

// name stays empty for blank lines, comments and lines without '=' or a closing ']'; findKey
// passes over those.
struct Line {
  std::string_view raw;  // without its line break
  bool isSection = false;
  std::string_view name;  // the section's name, or the key
  std::string_view value;
};

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    Line line;
    line.raw = text.substr(start, end - start);
    const std::string_view body = trim(line.raw);
    if (!body.empty() && body.front() == '[') {
      // The name ends at the first ']': in "[Main]" close is 5 and the name is the 4 characters
      // from 1. Without a ']' the line is no header, and the section before it goes on.
      const size_t close = body.find(']');
      if (close != std::string_view::npos) {
        line.isSection = true;
        line.name = trim(body.substr(1, close - 1));
      }
    } else if (!body.empty() && body.front() != ';') {
      // Only the first '=' separates, so "a = b=c" gives the name "a" and the value "b=c".
      const size_t equals = body.find('=');
      if (equals != std::string_view::npos) {
        line.name = trim(body.substr(0, equals));
        line.value = trim(body.substr(equals + 1));
      }
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The index of key's line in section, or -1; *sectionEnd: the index after the section's last
// key line (-1 when the section is not there).
long findKey(const std::vector<Line>& lines, std::string_view section, std::string_view key,
             long* sectionEnd) {
  bool inSection = false;
  long found = -1;
  *sectionEnd = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.isSection) {
      inSection = sameName(line.name, section);
      // Starts just behind the header, so that a section without keys still has a place for a new
      // one.
      if (inSection && *sectionEnd < 0) *sectionEnd = static_cast<long>(i) + 1;
      continue;
    }
    // Blank and comment lines do not move *sectionEnd. For "[a]", "x=1", "", "[b]" it is 2 for
    // section a, so a new key goes before the blank line.
    if (!inSection || line.name.empty()) continue;
    *sectionEnd = static_cast<long>(i) + 1;
    // The first match wins, but the scan goes on: a section may appear again further down, and
    // *sectionEnd then follows its later key lines.
    if (found < 0 && sameName(line.name, key)) found = static_cast<long>(i);
  }
  return found;
}

bool lookUp(const char* path, const char* section, const char* key, std::string* value) {
  if (path == nullptr || path[0] == '\0' || section == nullptr || key == nullptr) return false;
  try {
    std::string text;
    if (readWhole(path, &text) != ReadResult::kRead) return false;
    const std::vector<Line> lines = splitLines(text);
    long sectionEnd = -1;
    const long at = findKey(lines, section, key, &sectionEnd);
    if (at < 0) return false;
    value->assign(lines[static_cast<size_t>(at)].value);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, since retrying it could loop forever; a short write
    // just continues from done.
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// Replaces the file at path by text: a new file beside it, renamed over it. A link is
// followed, so that the file it names is replaced, not the link.
bool replaceFile(const char* path, const std::string& text) {
  std::string target = path;
  // realpath fails for a file that does not exist yet; path is then used as given.
  if (char* resolved = ::realpath(path, nullptr)) {
    target = resolved;
    std::free(resolved);
  }
  mode_t mode = 0644;
  struct stat status {};
  if (::stat(target.c_str(), &status) == 0) mode = status.st_mode & 07777;
  // The new file lies in the target's own directory because rename cannot move a file to another
  // file system.
  const std::string temporary = target + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // The data is flushed before the rename, so that the target's name is not given to contents
  // still waiting to be written.
  bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  // close comes first in the condition so that it runs even after a failed write; its own error
  // also counts as a failed write.
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool breaksLine(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool readProfileString(const char* path, const char* section, const char* key, std::string* value) {
  if (value == nullptr) return false;
  std::string found;
  if (!lookUp(path, section, key, &found)) return false;
  *value = std::move(found);
  return true;
}

int readProfileInt(const char* path, const char* section, const char* key, int fallback) {
  std::string text;
  if (!lookUp(path, section, key, &text)) return fallback;
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Holding the value at INT_MAX + 1 keeps the 64-bit product from overflowing however many
    // digits follow, and still lets "-2147483648" reach INT_MIN.
    if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<int>(value);
}

bool writeProfileString(const char* path, const char* section, const char* key, const char* value) {
  if (path == nullptr || path[0] == '\0' || section == nullptr || key == nullptr ||
      value == nullptr) {
    return false;
  }
  // Names are trimmed as splitLines trims them, so that the entry written is found again under the
  // same name.
  const std::string_view sectionName = trim(section);
  const std::string_view keyName = trim(key);
  // Also refuses keys that splitLines would take for a header or a comment. The value may hold '='
  // or ']', but blanks around it are trimmed when it is read back.
  if (sectionName.empty() || keyName.empty() || breaksLine(section) || breaksLine(key) ||
      breaksLine(value) || std::strchr(section, ']') != nullptr ||
      std::strchr(key, '=') != nullptr || keyName.front() == '[' || keyName.front() == ';') {
    return false;
  }
  try {
    std::string text;
    // A missing file goes on as empty text. Any other failure has to stop here, or the rewrite
    // would replace contents that were never loaded.
    if (readWhole(path, &text) == ReadResult::kFailed) return false;
    const std::vector<Line> lines = splitLines(text);
    long sectionEnd = -1;
    const long at = findKey(lines, sectionName, keyName, &sectionEnd);
    const std::string entry = std::string(keyName) + "=" + value;

    std::string out;
    // At most 6 bytes come on top of the three sizes: a line break the last line lacked, the blank
    // line, the two brackets and two line breaks.
    out.reserve(text.size() + entry.size() + sectionName.size() + 8);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (static_cast<long>(i) == at) {
        out += entry;
      } else {
        // raw still holds a '\r' if there was one, so untouched lines keep their ending.
        out += lines[i].raw;
      }
      out += '\n';
      if (at < 0 && static_cast<long>(i) + 1 == sectionEnd) out += entry + '\n';
    }
    if (sectionEnd < 0) {
      if (!out.empty()) out += '\n';
      out += '[';
      out += sectionName;
      out += "]\n";
      out += entry;
      out += '\n';
    }
    return replaceFile(path, out);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool readProfileStruct(const char* path, const char* section, const char* key, void* data,
                       size_t size) {
  if (data == nullptr || size == 0 || size > kMaxSettingsStructBytes) return false;
  std::string text;
  if (!lookUp(path, section, key, &text)) return false;
  // Two digits per byte plus two for the checksum: a 4-byte value needs exactly 10 characters.
  if (text.size() != (size + 1) * 2) return false;
  try {
    // Decoded into a buffer of its own, so that data is written only after the digits and the
    // checksum have passed.
    std::vector<uint8_t> bytes(size + 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
      const int high = hexValue(text[2 * i]);
      const int low = hexValue(text[2 * i + 1]);
      if (high < 0 || low < 0) return false;
      bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    if (sum != bytes[size]) return false;
    std::memcpy(data, bytes.data(), size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool writeProfileStruct(const char* path, const char* section, const char* key, const void* data,
                        size_t size) {
  if (data == nullptr || size == 0 || size > kMaxSettingsStructBytes) return false;
  try {
    std::string text;
    text.reserve((size + 1) * 2);
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint8_t sum = 0;
    // The extra pass at i == size writes the checksum, which by then covers every data byte. The
    // bytes 01 02 FF add up to 0x102, so the text is "0102FF02".
    for (size_t i = 0; i <= size; ++i) {
      const uint8_t byte = i < size ? bytes[i] : sum;
      if (i < size) sum = static_cast<uint8_t>(sum + byte);
      text += kHexDigits[byte >> 4];
      text += kHexDigits[byte & 0x0F];
    }
    return writeProfileString(path, section, key, text.c_str());
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace morbex
