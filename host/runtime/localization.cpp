/*
 * Looks up a module's texts in a table read from a language file and swaps in the translations,
 * for single texts and for whole dialogs. loadLanguageFile builds a new table aside and then puts
 * it in the one shared slot that lookups read; an empty slot means no translation. For dialogs,
 * hostLocalizePrepareDialog writes a record into the module's work area and returns a wrapper
 * procedure. At MW_INITDIALOG the wrapper finds that record through lParam, ties it to the window
 * as a property, translates the texts and from then on forwards messages to the module's own
 * procedure.
 */
#include "runtime/localization.h"

#include <morbex/interface_names.h>
#include <morbex/windowing.h>

#include <cstdio>
#include <cstring>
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

// An unknown escape yields the character itself, so \q gives q, and a lone backslash at the end is
// kept.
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

// '\r' counts as blank so that a file with CRLF line ends leaves no stray character at the end of
// a translation.
std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

constexpr size_t kLogSize = 16;

std::vector<std::string>& textLog() {
  thread_local std::vector<std::string> log;
  return log;
}

// Running out of memory costs only a log entry; the lookup that called this goes on.
void logText(const char* text) {
  try {
    std::vector<std::string>& log = textLog();
    if (log.size() >= kLogSize) log.erase(log.begin());
    log.emplace_back(text);
  } catch (const std::bad_alloc&) {}
}

// A null section counts as an empty one, so the text OK is then looked up as "/OK".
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
    // Trying " = " first lets a key contain a bare '=': "A/x=1 = y" splits into "A/x=1" and "y". A
    // line trimmed to "A/x =" lacks that separator and splits at '=' into an empty translation.
    size_t eq = t.find(" = ");
    size_t width = 3;
    if (eq == std::string::npos) {
      eq = t.find('=');
      width = 1;
    }
    // Trimming comes before unescaping, so an escaped tab at either end survives. A repeated key
    // takes its last translation.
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
  // A translation points into the table, so it is valid only until the table is replaced or
  // cleared; without one the caller gets its own pointer back.
  return it == current->end() ? text : it->second.c_str();
}

namespace {

// What the wrapper keeps in the module's work area.
struct PreparedDialog {
  DialogProc procedure;
  intptr_t parameter;
  char section[128];
};
static_assert(sizeof(PreparedDialog) <= dialog::kPrepareAreaBytes);

// The window property under which a prepared dialog finds its record again.
constexpr const char* kPreparedProperty = "MorbexHostPreparedDialog";

void translateTexts(void* window, const char* section) {
  if (!languageLoaded()) return;
  char text[4096];
  if (mwGetWindowText(window, text, sizeof text) > 0) {
    // The lookup also enters the caption in this thread's log, as it does the control texts below.
    mwSetWindowText(window, hostLocalizeFunc(text, section, 0));
  }
  for (int i = 0;; ++i) {
    void* control = mwGetChild(window, i);
    if (control == nullptr) break;
    // Edits and lists hold what the dialog puts there, not the template's texts.
    const int kind = mwGetWindowKind(control);
    if (kind == MW_KIND_EDIT || kind == MW_KIND_DROPDOWN_LIST) continue;
    if (mwGetWindowText(control, text, sizeof text) > 0) {
      mwSetWindowText(control, hostLocalizeFunc(text, section, 0));
    }
  }
}

// The record is copied out of the area each time: the module's area need not be aligned.
bool readPrepared(const void* area, PreparedDialog* prepared) {
  if (area == nullptr) return false;
  std::memcpy(prepared, area, sizeof *prepared);
  prepared->section[sizeof prepared->section - 1] = '\0';
  return prepared->procedure != nullptr;
}

intptr_t preparedDialogProc(void* window, unsigned message, uintptr_t wParam, intptr_t lParam) {
  PreparedDialog prepared;
  if (message == MW_INITDIALOG) {
    void* area = reinterpret_cast<void*>(lParam);
    if (!readPrepared(area, &prepared)) return 0;
    mwSetProp(window, kPreparedProperty, area);
    translateTexts(window, prepared.section);
    // lParam carried the area, so the module's own parameter is put back in its place here.
    return prepared.procedure(window, message, wParam, prepared.parameter);
  }
  void* area = mwGetProp(window, kPreparedProperty);
  if (!readPrepared(area, &prepared)) return 0;
  // The module may free the area while it handles its destruction.
  if (message == MW_DESTROY) mwRemoveProp(window, kPreparedProperty);
  // prepared is a local copy, so this call needs neither the property nor the area any more.
  return prepared.procedure(window, message, wParam, lParam);
}

}  // namespace

DialogProc hostLocalizePrepareDialog(const char* prefix, void*, const char* templateName,
                                     DialogProc procedure, intptr_t parameter, void* area, int) {
  if (procedure == nullptr || area == nullptr) return nullptr;
  PreparedDialog prepared{procedure, parameter, {}};
  // A section longer than 127 characters is cut, and lookups then use the cut name.
  std::snprintf(prepared.section, sizeof prepared.section, "%sDLG_%s",
                prefix != nullptr ? prefix : "", templateName != nullptr ? templateName : "");
  std::memcpy(area, &prepared, sizeof prepared);
  return &preparedDialogProc;
}

void* hostLocalizeMenu() { return nullptr; }
void* hostLocalizeInitializeDialog() { return nullptr; }

}  // namespace morbex::host
