#pragma once
// File names the host hands to a module: stored project names, side files, the settings file.
//
// Side files (peaks, the module's frame index) go next to their audio file as
// "<file><extension>", or, with HostSettings::sideFilesInCache (the command line's default), to
// the cache folder (HostSettings::peakCacheFolder) as "<hash of the full path>_<file's
// name><extension>"; they go there too when the file's folder cannot be written, so that
// read-only media still get them. Looking a side file up for reading prefers the place this
// host writes to, then the other, and names the first when neither exists.

#include <string>

namespace morbex::host {

// Extension of the host's own peak files.
inline constexpr const char* kPeakFileExtension = ".morbpeaks";

// [any thread] The side-file path for file, as "GetPeakFileNameEx2" answers it.
std::string sideFilePath(const std::string& file, bool forWrite, const std::string& extension);
// [any thread] The cache folder in use (created on demand when writing).
std::string peakCacheFolder();
// [any thread] Where the side file of file goes in the cache folder, whether or not it exists.
std::string cachedSideFilePath(const std::string& file, const std::string& extension);

// [any thread] "resolve_fn": the full path of a stored name; a relative one is taken relative to
// the project folder (the current directory when none is set).
void resolve_fn(const char* stored, char* text, int size);
// [any thread] "relative_fn": a name inside the project folder is stored relative to it.
void relative_fn(const char* name, char* text, int size);
// [any thread] "GetPeakFileName": the peak file to read (or delete) for file. Once the one next
// to the file is gone, the next call names the cached one, so a caller deleting until the
// answer repeats removes both.
void GetPeakFileName(const char* file, char* text, int size);
// [any thread] "GetPeakFileNameEx2": the side file with the given extension (".morbpeaks" when
// null), for writing or for reading.
void GetPeakFileNameEx2(const char* file, char* text, int size, bool forWrite,
                        const char* extension);
// [any thread] "get_ini_file": the settings file; its folder is created when missing. The text
// stays valid until the settings name another file.
const char* get_ini_file();
// [any thread] "GetExePath" and "GetResourcePath": the folder of the running program.
const char* GetExePath();
const char* GetResourcePath();

// Copies text into a size-byte buffer, cutting at a UTF-8 character boundary.
void copyText(const std::string& value, char* text, int size);

}  // namespace morbex::host
