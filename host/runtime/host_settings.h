#pragma once
// The reference host's own state behind its host functions. The functions a module looks up
// are plain C pointers without a context argument, so this state is process-wide. Settings are
// made on the setup thread before a module is entered; the counters may be read at any time.

#include <morbex/interface_names.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morbex::host {

struct DiskReadPreference {
  std::optional<int> mode;
  std::optional<int> bufferCount;
  std::optional<int> bufferSize;
};

struct HostSettings {
  // Folder that relative stored names resolve against; empty: the current directory.
  std::string projectFolder;
  // Where side files go in the cache (always with sideFilesInCache, else when the audio
  // file's own folder cannot be written); empty: the default, $XDG_CACHE_HOME/morbex or
  // ~/.cache/morbex.
  std::string peakCacheFolder;
  // Side files (peaks, the module's frame index) are written to the cache folder even where
  // the audio file's folder could take them, so that nothing appears beside the user's files;
  // off: beside the audio file, as a DAW keeps them.
  bool sideFilesInCache = false;
  // The settings file; empty: $XDG_CONFIG_HOME/morbex/morbex.ini or ~/.config/morbex/morbex.ini.
  std::string iniFile;
  // What "EnumCurrentSinkMetadata" lists, (key, value) in order.
  std::vector<std::pair<std::string, std::string>> sinkMetadata;
  // Unset members leave the module's own defaults unchanged.
  DiskReadPreference diskReadMode;
  DiskReadPreference diskReadModePeak;
};

// [main thread] The process-wide settings; change them before entering a module.
HostSettings& hostSettings();

// What the module reported through "update_disk_counters" and "gOnMallocFail".
struct HostCounters {
  std::atomic<int64_t> bytesRead{0};
  std::atomic<int64_t> bytesWritten{0};
  std::atomic<int64_t> writeFailures{0};     // both failure codes
  std::atomic<int64_t> diskFullFailures{0};  // the disk-full code alone
  std::atomic<int64_t> mallocFailures{0};
  std::atomic<int64_t> lastMallocFailBytes{0};
};

// [any thread]
HostCounters& hostCounters();
// [main thread] Zeroes every counter.
void resetHostCounters();

// The values a failed write passes as bytes written.
using morbex::kDiskErrorCounter;
using morbex::kDiskFullCounter;

// [any thread] "update_disk_counters": accumulates; the two failure codes count as failed
// writes instead of bytes, any other negative value is ignored.
void update_disk_counters(int bytesRead, int bytesWritten);
// [any thread] "EnumCurrentSinkMetadata": the value at index and its key through *key; null
// (and a null key) after the last.
const char* EnumCurrentSinkMetadata(int index, const char** key);
// [any thread] "GetPreferredDiskReadMode" and "GetPreferredDiskReadModePeak": overwrite only the
// values the settings set.
void GetPreferredDiskReadMode(int* mode, int* bufferCount, int* bufferSize);
void GetPreferredDiskReadModePeak(int* mode, int* bufferCount, int* bufferSize);
// [any thread] "gOnMallocFail": records the failure.
void gOnMallocFail(int bytes);

}  // namespace morbex::host
