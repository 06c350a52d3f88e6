/*
 * Maps the names a module asks for to the addresses of the host's functions. The constant table
 * pairs each name with a function pointer stored as an untyped pointer, and a lookup walks it
 * until a name matches. The caller must cast the result back to the function's exact signature
 * before calling it, since the table does not keep the type. Listing the names reads the same
 * table, so the two cannot disagree.
 */
#include "host/host_functions.h"

#include "host/file_names.h"
#include "host/host_settings.h"
#include "host/localization.h"
#include "host/merge_sort.h"
#include "host/peak_builder.h"
#include "host/peak_reader.h"
#include "host/soxr_resampler.h"
#include "host/time_format.h"

#include <morbex/host_abi.h>

#include <cstring>

namespace morbex::host {
namespace {

struct Entry {
  const char* name;
  void* function;
};

// Each cast or explicit template argument in the table makes the compiler refuse a function whose
// signature differs. That has to happen before this conversion, which drops the type.
template <typename F>
void* asPointer(F* function) {
  return reinterpret_cast<void*>(function);
}

// Each entry is checked against the signature the binary interface fixes for its name.
const Entry kTable[] = {
    {"Resampler_Create", asPointer<Resampler*()>(Resampler_Create)},
    {"format_timestr", asPointer(static_cast<FormatTimeStrFn>(format_timestr))},
    {"PeakGet_Create", asPointer(static_cast<PeakGetCreateFn>(PeakGet_Create))},
    {"PeakBuild_CreateEx", asPointer(static_cast<PeakBuildCreateExFn>(PeakBuild_CreateEx))},
    {"resolve_fn", asPointer(static_cast<ResolveFnFn>(resolve_fn))},
    {"relative_fn", asPointer(static_cast<RelativeFnFn>(relative_fn))},
    {"GetPeakFileName", asPointer(static_cast<GetPeakFileNameFn>(GetPeakFileName))},
    {"GetPeakFileNameEx2", asPointer(static_cast<GetPeakFileNameEx2Fn>(GetPeakFileNameEx2))},
    {"update_disk_counters", asPointer(static_cast<UpdateDiskCountersFn>(update_disk_counters))},
    {"get_ini_file", asPointer(static_cast<GetIniFileFn>(get_ini_file))},
    {"GetResourcePath", asPointer(GetResourcePath)},
    {"GetExePath", asPointer(GetExePath)},
    {"EnumCurrentSinkMetadata",
     asPointer(static_cast<EnumCurrentSinkMetadataFn>(EnumCurrentSinkMetadata))},
    {"__mergesort", asPointer(static_cast<MergeSortFn>(hostMergeSort))},
    {"GetPreferredDiskReadMode",
     asPointer(static_cast<GetPreferredDiskReadModeFn>(GetPreferredDiskReadMode))},
    {"GetPreferredDiskReadModePeak",
     asPointer(static_cast<GetPreferredDiskReadModeFn>(GetPreferredDiskReadModePeak))},
    {"HiresPeaksFromSource", asPointer(static_cast<HiresPeaksFromSourceFn>(HiresPeaksFromSource))},
    {"gOnMallocFail", asPointer(static_cast<OnMallocFailFn>(gOnMallocFail))},
    {"__localizeFunc", asPointer(static_cast<LocalizeFuncFn>(hostLocalizeFunc))},
    {"__localizeMenu", asPointer(hostLocalizeMenu)},
    {"__localizeInitializeDialog", asPointer(hostLocalizeInitializeDialog)},
    {"__localizePrepareDialog",
     asPointer(static_cast<LocalizePrepareDialogFn>(hostLocalizePrepareDialog))},
};

}  // namespace

// Names compare byte for byte, so "getexepath" does not find "GetExePath". A null or unknown name
// gives null.
void* lookupHostFunction(const char* name) {
  if (name == nullptr) return nullptr;
  for (const Entry& e : kTable) {
    if (std::strcmp(e.name, name) == 0) return e.function;
  }
  return nullptr;
}

// The names come in table order and point to string literals, so they stay valid after the vector
// is gone.
std::vector<const char*> hostFunctionNames() {
  std::vector<const char*> names;
  for (const Entry& e : kTable) names.push_back(e.name);
  return names;
}

}  // namespace morbex::host
