#pragma once
// What morbex-host --version reports: its own version, the interface version it offers modules,
// and the LAME library a module's render sink would use, when one can be loaded.

#include <string>
#include <vector>

namespace morbex::host {

// [main thread] Where the module looks for the LAME library, in its order: only the folder
// MORBEX_LAME_DIR names when it is set (nowhere when that path would be too long), else the
// Plugins folder beside the running program, then the library's plain name for the system's
// search.
std::vector<std::string> lameLibraryCandidates();

struct LameLibrary {
  std::string version;  // LAME's own version text ("3.100"); empty when none was found
  std::string path;     // what was loaded: a path, or the plain name
};

// [main thread] The first candidate that loads and has get_lame_version.
LameLibrary findLameLibrary();

// [main thread] The lines of --version, each ending in a line break.
std::string versionText();

}  // namespace morbex::host
