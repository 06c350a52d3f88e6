#pragma once
// Optional translation of the module's texts from a language file of lines
//   section/text = translation
// (the first " = " separates; "\n", "\t" and "\\" are escapes; lines starting with '#' or ';'
// are comments). Without a loaded file the host offers no "__localizeFunc" at all, so the
// module uses its texts as written.

#include <morbex/host_abi.h>

#include <string>

namespace morbex::host {

// [setup thread] Replaces the translations by those of path; false (and none loaded) when the
// file cannot be read.
bool loadLanguageFile(const std::string& path);
// [setup thread] Forgets every translation.
void clearLanguage();
// [any thread]
bool languageLoaded();

// [any thread] "__localizeFunc": the translation of text in section, or text itself when there
// is none (never null for a non-null text).
const char* hostLocalizeFunc(const char* text, const char* section, int flags);
// [ui thread] "__localizePrepareDialog": dialogs are not translated; null leaves them unchanged.
DialogProc hostLocalizePrepareDialog(const char* prefix, void* instance, const char* templateName,
                                     DialogProc procedure, intptr_t parameter, void* area,
                                     int areaSize);
// "__localizeMenu", "__localizeInitializeDialog": provided for completeness; they do nothing.
void* hostLocalizeMenu();
void* hostLocalizeInitializeDialog();

}  // namespace morbex::host
