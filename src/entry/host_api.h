#pragma once
// The host functions the module fetched by name at entry, and the localisation helper.
// Every optional pointer may be null: test before use.

#include <morbex/host_abi.h>

namespace morbex {

struct HostApi {
  void* mainWindow = nullptr;
  ResamplerCreateFn resamplerCreate = nullptr;             // "Resampler_Create"
  FormatTimeStrFn formatTimeStr = nullptr;                 // "format_timestr"
  PeakGetCreateFn peakGetCreate = nullptr;                 // "PeakGet_Create"
  PeakBuildCreateExFn peakBuildCreateEx = nullptr;         // "PeakBuild_CreateEx"
  ResolveFnFn resolveFn = nullptr;                         // "resolve_fn"
  RelativeFnFn relativeFn = nullptr;                       // "relative_fn"
  GetPeakFileNameFn getPeakFileName = nullptr;             // "GetPeakFileName"
  GetPeakFileNameEx2Fn getPeakFileNameEx2 = nullptr;       // "GetPeakFileNameEx2"
  UpdateDiskCountersFn updateDiskCounters = nullptr;       // "update_disk_counters"
  GetIniFileFn getIniFile = nullptr;                       // "get_ini_file"
  UnusedHostFn getResourcePath = nullptr;                  // "GetResourcePath"
  UnusedHostFn getExePath = nullptr;                       // "GetExePath"
  EnumCurrentSinkMetadataFn enumCurrentSinkMetadata = nullptr;  // "EnumCurrentSinkMetadata"
  MergeSortFn mergeSort = nullptr;                         // "__mergesort"
  GetPreferredDiskReadModeFn getPreferredDiskReadMode = nullptr;      // "GetPreferredDiskReadMode"
  GetPreferredDiskReadModeFn getPreferredDiskReadModePeak = nullptr;  // "GetPreferredDiskReadModePeak"
  HiresPeaksFromSourceFn hiresPeaksFromSource = nullptr;   // "HiresPeaksFromSource"
  OnMallocFailFn onMallocFail = nullptr;                   // "gOnMallocFail"
  LocalizeFuncFn localizeFunc = nullptr;                   // "__localizeFunc"
  UnusedHostFn localizeMenu = nullptr;                     // "__localizeMenu"
  UnusedHostFn localizeInitializeDialog = nullptr;         // "__localizeInitializeDialog"
  LocalizePrepareDialogFn localizePrepareDialog = nullptr; // "__localizePrepareDialog"
};

// [any thread] The module-wide table of host functions; filled once by the entry.
inline HostApi& hostApi() {
  static HostApi api;
  return api;
}

// Write-failure codes passed to "update_disk_counters" as the written byte count.
constexpr int kDiskFullCounter = static_cast<int>(0xF9FAB541u);
constexpr int kDiskErrorCounter = static_cast<int>(0xF9FAB542u);

// Localisation sections.
inline constexpr const char* kSectionMp3 = "mp3";
inline constexpr const char* kSectionPropertiesDialog = "mp3dec_DLG_120";
inline constexpr const char* kSectionSettingsDialog = "mp3dec_DLG_155";
inline constexpr const char* kSectionGenre = "tag_genre";

// [any thread] The host's translation of a user-visible text, or the text as written when the
// host has no "__localizeFunc" (or it returns null).
inline const char* localize(const char* text, const char* section, int flags = 0) {
  if (LocalizeFuncFn fn = hostApi().localizeFunc) {
    if (const char* translated = fn(text, section, flags)) return translated;
  }
  return text;
}

}  // namespace morbex
