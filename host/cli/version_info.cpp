/*
 * Builds the version report and, for its LAME line, searches for the library by really loading it.
 * The candidates are tried in order; each one loaded is asked for its version and closed again, so
 * only text outlives the search.
 */
#include "cli/version_info.h"

#include "cli/build_info.h"

#include <morbex/host_abi.h>
#include <morbex/interface_names.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace morbex::host {
namespace {

// The module's longest library path; a longer one, cut, would name some other file.
constexpr size_t kMaxLibraryPathBytes = 1023;
constexpr const char* kPluginsFolder = "/Plugins";

std::string libraryIn(const std::string& folder) { return folder + "/" + kLameLibraryName; }

}  // namespace

// A folder set in the environment replaces the other places instead of preceding them, so a
// failure there is not followed by a wider search.
std::vector<std::string> lameLibraryCandidates() {
  if (const char* folder = std::getenv(kLameDirectoryVariable);
      folder != nullptr && *folder != '\0') {
    const std::string path = libraryIn(folder);
    if (path.size() > kMaxLibraryPathBytes) return {};
    return {path};
  }
  std::vector<std::string> candidates;
  // The module's plug-in folder is beside the executable that loaded it: this program. Without
  // a known executable it has none, and neither does this search.
  std::error_code error;
  // The link gives the program's real location whatever its argv[0]: /opt/x/morbex-host leads to
  // /opt/x/Plugins.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::string path = libraryIn(program.parent_path().string() + kPluginsFolder);
    if (path.size() <= kMaxLibraryPathBytes) candidates.push_back(path);
  }
  candidates.emplace_back(kLameLibraryName);
  return candidates;
}

LameLibrary findLameLibrary() {
  using GetLameVersionFn = const char* (*)();
  for (const std::string& candidate : lameLibraryCandidates()) {
    void* library = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) continue;
    LameLibrary found;
    if (auto get = reinterpret_cast<GetLameVersionFn>(::dlsym(library, "get_lame_version"))) {
      // The version text belongs to the library, so it is copied into found before dlclose can
      // unmap it.
      if (const char* text = get(); text != nullptr && *text != '\0') found = {text, candidate};
    }
    ::dlclose(library);
    // A library that loads but gives no version does not end the search; the next candidate is
    // tried.
    if (!found.version.empty()) return found;
  }
  return {};
}

std::string versionText() {
  char interface[16];
  std::snprintf(interface, sizeof interface, "0x%X", static_cast<unsigned>(kHostInterfaceVersion));
  std::string text =
      std::string("morbex-host ") + kProjectVersion + "\n" + "host interface " + interface + "\n";
  // Without a LAME library the line is left out, and the report is still complete.
  if (const LameLibrary lame = findLameLibrary(); !lame.version.empty()) {
    text += "LAME " + lame.version + " (" + lame.path + ")\n";
  }
  return text;
}

}  // namespace morbex::host
