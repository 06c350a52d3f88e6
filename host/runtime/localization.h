#pragma once
// Optional translation of the module's texts from a language file of lines
//   section/text = translation
// (the first " = " separates; "\n", "\t" and "\\" are escapes; lines starting with '#' or ';'
// are comments). Without a loaded file every text stays as written. The host also keeps the
// last texts a module had translated on each thread: the module reports opening failures only
// as localised texts, and this is how the command line can show them.

#include <morbex/host_abi.h>

#include <string>
#include <vector>

namespace morbex::host {

// [main thread] Replaces the translations by those of path; false (and none loaded) when the
// file cannot be read.
bool loadLanguageFile(const std::string& path);
// [main thread] Forgets every translation.
void clearLanguage();
// [any thread]
bool languageLoaded();

// [any thread] The texts passed to "__localizeFunc" on this thread since the log was cleared,
// oldest first (at most the last 16).
std::vector<std::string> recentLocalizedTexts();
// [any thread] Empties this thread's log.
void clearLocalizedTextLog();

// [any thread] "__localizeFunc": the translation of text in section, or text itself when there
// is none (never null for a non-null text).
const char* hostLocalizeFunc(const char* text, const char* section, int flags);
// [ui thread] "__localizePrepareDialog": returns a procedure that, when the dialog starts,
// translates its caption and its controls' texts from the section prefix + "DLG_" +
// templateName (so "mp3dec_DLG_120"), then hands every message on to procedure, the
// initialisation with parameter. It keeps procedure, parameter and the section in area (the
// module's work area, kPrepareAreaBytes long, which lives as long as the dialog); the last
// argument is not read. Null, leaving the dialog as it is, without a procedure or an area.
DialogProc hostLocalizePrepareDialog(const char* prefix, void* instance, const char* templateName,
                                     DialogProc procedure, intptr_t parameter, void* area,
                                     int lastArgument);
// "__localizeMenu", "__localizeInitializeDialog": provided for completeness; they do nothing.
void* hostLocalizeMenu();
void* hostLocalizeInitializeDialog();

}  // namespace morbex::host
