#pragma once
// What morbex-host --version reports: its own version, the interface version it offers modules,
// and the LAME library a module's render sink would use, when one can be loaded.

#include <string>

namespace morbex::host {

// The LAME library looked for, by its run-time name (libmp3lame0 on Debian).
inline constexpr const char* kLameLibraryName = "libmp3lame.so.0";

// [main thread] LAME's own version text ("3.100"), from its get_lame_version; empty when the
// library or the function is not there.
std::string lameVersion();

// [main thread] The lines of --version, each ending in a line break.
std::string versionText();

}  // namespace morbex::host
