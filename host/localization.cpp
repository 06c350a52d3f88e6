/*
 * Translates texts through a map read from a language file and keeps a short log of the texts
 * asked for. Loading fills a new map and publishes it whole, and a lookup joins section and text
 * into one key. Returned translations point into that map, so loading or clearing ends their life.
 * The map has no lock, so do both before other threads look texts up.
 */
#include "host/localization.h"

#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>

namespace morbex::host {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

std::shared_ptr<const Table>& table() {
  static std::shared_ptr<const Table> current;
  return current;
}

// An unknown escape yields its second character, and a lone backslash at the end is kept.
std::string unescape(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      const char c = raw[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += raw[i];
    }
  }
  return out;
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

constexpr size_t kLogSize = 16;

// One log per thread needs no lock, but a thread sees just the texts it asked for itself.
std::vector<std::string>& textLog() {
  thread_local std::vector<std::string> log;
  return log;
}

// The 17th text pushes out the oldest. Running out of memory loses the entry, not the lookup.
void logText(const char* text) {
  try {
    std::vector<std::string>& log = textLog();
    if (log.size() >= kLogSize) log.erase(log.begin());
    log.emplace_back(text);
  } catch (const std::bad_alloc&) {
  }
}

// Section "main" and text "OK" give "main/OK"; a null section gives "/OK".
std::string keyOf(const char* section, const char* text) {
  return std::string(section != nullptr ? section : "") + '/' + text;
}

}  // namespace

bool loadLanguageFile(const std::string& path) {
  clearLanguage();
  std::ifstream in(path);
  if (!in) return false;
  auto loaded = std::make_shared<Table>();
  std::string line;
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    // Looking for " = " first lets a text contain a bare '=': "main/a=b = c" splits into
    // "main/a=b" and "c". The plain '=' also catches "main/OK = ", whose last space trim removed;
    // its translation is empty.
    size_t eq = t.find(" = ");
    size_t width = 3;
    if (eq == std::string::npos) {
      eq = t.find('=');
      width = 1;
    }
    // Trimming comes before unescaping, so an escaped tab at either end survives. A repeated key
    // keeps its last translation.
    if (eq == std::string::npos || eq == 0) continue;
    (*loaded)[unescape(trim(t.substr(0, eq)))] = unescape(trim(t.substr(eq + width)));
  }
  table() = std::move(loaded);
  return true;
}

void clearLanguage() { table().reset(); }

bool languageLoaded() { return table() != nullptr; }

std::vector<std::string> recentLocalizedTexts() { return textLog(); }

void clearLocalizedTextLog() { textLog().clear(); }

const char* hostLocalizeFunc(const char* text, const char* section, int /*flags*/) {
  if (text == nullptr) return nullptr;
  logText(text);
  const std::shared_ptr<const Table>& current = table();
  if (current == nullptr) return text;
  auto it = current->find(keyOf(section, text));
  return it == current->end() ? text : it->second.c_str();
}

DialogProc hostLocalizePrepareDialog(const char*, void*, const char*, DialogProc, intptr_t, void*,
                                     int) {
  return nullptr;
}

void* hostLocalizeMenu() { return nullptr; }
void* hostLocalizeInitializeDialog() { return nullptr; }

}  // namespace morbex::host
