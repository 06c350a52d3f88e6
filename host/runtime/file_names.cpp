/*
 * Turns audio file names, stored project names and environment variables into the paths a module
 * asks the host for. Side-file requests run from the exported functions through sideFilePath,
 * which picks between a path beside the audio file and a hashed one in the cache folder. Answers
 * written to a caller's buffer pass through copyText, so truncation and termination are handled in
 * one place. The folders come from hostSettings() at call time, with defaults built from the XDG
 * variables and HOME.
 */
#include "runtime/file_names.h"

#include "runtime/host_settings.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace morbex::host {
namespace fs = std::filesystem;

namespace {

// A relative XDG value is ignored, as the XDG rules ask; without a usable HOME the result lies
// under /tmp.
std::string homeBased(const char* xdgVariable, const char* fallback) {
  if (const char* xdg = std::getenv(xdgVariable); xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && home[0] != '\0' ? home : "/tmp") + "/" + fallback;
}

std::string folderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

std::string baseName(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Works on the text of the path, so ".." is folded without following symbolic links; if the
// current directory cannot be found, the name comes back as given.
std::string absolute(const std::string& file) {
  std::error_code error;
  fs::path full = fs::absolute(file, error);
  return error ? file : full.lexically_normal().string();
}

std::string cachedSideFile(const std::string& file, const std::string& extension) {
  // The hash covers the normalised full path, so "a.wav" and "./a.wav" share one cache entry.
  // Changing the hash or the normalisation would orphan the side files already cached.
  const std::string full = absolute(file);
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a keeps equal names apart across folders
  for (unsigned char c : full) hash = (hash ^ c) * 0x100000001b3ull;
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "%016" PRIx64 "_", hash);
  std::string name = baseName(full);
  if (name.size() > 160) name.resize(160);  // keeps the whole within a file name's limit
  return peakCacheFolder() + "/" + prefix + name + extension;
}

}  // namespace

void copyText(const std::string& value, char* text, int size) {
  if (text == nullptr || size <= 0) return;
  size_t n = value.size();
  if (n >= static_cast<size_t>(size)) {
    // value[n] is the first byte left out; if it continues a character, the cut moves back to that
    // character's start. With size 4 and "ab€" (5 bytes), n goes from 3 to 2 and "ab" is stored.
    n = static_cast<size_t>(size) - 1;
    while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(text, value.data(), n);
  text[n] = '\0';
}

std::string cachedSideFilePath(const std::string& file, const std::string& extension) {
  return cachedSideFile(file, extension);
}

std::string peakCacheFolder() {
  const std::string& set = hostSettings().peakCacheFolder;
  return set.empty() ? homeBased("XDG_CACHE_HOME", ".cache") + "/morbex" : set;
}

std::string sideFilePath(const std::string& file, bool forWrite, const std::string& extension) {
  const std::string local = file + extension;
  const bool inCache = hostSettings().sideFilesInCache;
  if (forWrite) {
    if (!inCache && ::access(folderOf(file).c_str(), W_OK) == 0) return local;
    std::error_code error;
    // A failure here is not reported: the path is returned anyway, and the caller finds out when
    // opening the file.
    fs::create_directories(peakCacheFolder(), error);
    return cachedSideFile(file, extension);
  }
  // The place this host writes to is looked at first; one the other habit left is used too.
  const std::string cached = cachedSideFile(file, extension);
  const std::string& first = inCache ? cached : local;
  const std::string& second = inCache ? local : cached;
  if (exists(first)) return first;
  return exists(second) ? second : first;
}

void resolve_fn(const char* stored, char* text, int size) {
  if (stored == nullptr) stored = "";
  const std::string& project = hostSettings().projectFolder;
  // Full paths pass through unnormalised, and an empty name stays empty instead of turning into
  // the project folder.
  if (stored[0] == '/' || stored[0] == '\0') {
    copyText(stored, text, size);
    return;
  }
  // The module keys its shared files by this name, so it must be the one full path of the file
  // whatever folder the stored name was relative to.
  const fs::path relativeTo = project.empty() ? fs::path(".") : fs::path(project);
  copyText(absolute((relativeTo / stored).string()), text, size);
}

void relative_fn(const char* name, char* text, int size) {
  if (name == nullptr) name = "";
  std::string project = hostSettings().projectFolder;
  while (project.size() > 1 && project.back() == '/') project.pop_back();
  const size_t n = project.size();
  // The slash test keeps sibling folders apart: with project "/music", "/music/a.wav" becomes
  // "a.wav", but "/music2/a.wav" stays whole. The folder itself, "/music/", stays whole too, since
  // stripping it would leave an empty name.
  if (n > 0 && std::strncmp(name, project.c_str(), n) == 0 && name[n] == '/' &&
      name[n + 1] != '\0') {
    copyText(name + n + 1, text, size);
  } else {
    copyText(name, text, size);
  }
}

void GetPeakFileName(const char* file, char* text, int size) {
  GetPeakFileNameEx2(file, text, size, false, kPeakFileExtension);
}

void GetPeakFileNameEx2(const char* file, char* text, int size, bool forWrite,
                        const char* extension) {
  // Without this an empty name would yield a path made from the extension alone.
  if (file == nullptr || file[0] == '\0') {
    copyText("", text, size);
    return;
  }
  copyText(sideFilePath(file, forWrite, extension != nullptr ? extension : kPeakFileExtension),
           text, size);
}

const char* get_ini_file() {
  static std::mutex lock;
  static std::string current;
  std::lock_guard<std::mutex> guard(lock);
  std::string wanted = hostSettings().iniFile;
  if (wanted.empty()) wanted = homeBased("XDG_CONFIG_HOME", ".config") + "/morbex/morbex.ini";
  // The returned pointer belongs to current, so the string is left untouched while the name is
  // unchanged; the folder is likewise created just when the name changes.
  if (wanted != current) {
    current = wanted;
    std::error_code error;
    fs::create_directories(folderOf(current), error);
  }
  return current.c_str();
}

const char* GetExePath() {
  static const std::string folder = [] {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : exe.parent_path().string();
  }();
  return folder.c_str();
}

const char* GetResourcePath() { return GetExePath(); }

}  // namespace morbex::host
