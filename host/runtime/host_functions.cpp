/*
 * Answers a module's request for a host function by name. One constant table holds the function
 * pointers, and the interface's macro lists pair each name with a table member, so lookup is a
 * chain of string comparisons generated from those lists. Nothing here changes at run time, which
 * lets lookups come from any thread.
 */
#include "runtime/host_functions.h"

#include "runtime/file_names.h"
#include "runtime/host_settings.h"
#include "runtime/localization.h"
#include "runtime/merge_sort.h"
#include "runtime/peak_builder.h"
#include "runtime/peak_reader.h"
#include "runtime/soxr_resampler.h"
#include "runtime/time_format.h"

#include <morbex/host_abi.h>
#include <morbex/interface_names.h>

#include <cstring>
#include <iterator>

namespace morbex::host {
namespace {

// Every host function the interface names, each checked by the compiler against the type
// its name requires. The two the interface gives no signature to are stored as the untyped
// slot the module keeps for them.
const HostFunctionSet kFunctions = {
    .resamplerCreate = Resampler_Create,
    .formatTimeStr = format_timestr,
    .peakGetCreate = PeakGet_Create,
    .peakBuildCreateEx = PeakBuild_CreateEx,
    .resolveFn = resolve_fn,
    .relativeFn = relative_fn,
    .getPeakFileName = GetPeakFileName,
    .getPeakFileNameEx2 = GetPeakFileNameEx2,
    .updateDiskCounters = update_disk_counters,
    .getIniFile = get_ini_file,
    .getResourcePath = reinterpret_cast<UnusedHostFn>(GetResourcePath),
    .getExePath = reinterpret_cast<UnusedHostFn>(GetExePath),
    .enumCurrentSinkMetadata = EnumCurrentSinkMetadata,
    .mergeSort = hostMergeSort,
    .getPreferredDiskReadMode = GetPreferredDiskReadMode,
    .getPreferredDiskReadModePeak = GetPreferredDiskReadModePeak,
    .hiresPeaksFromSource = HiresPeaksFromSource,
    .onMallocFail = gOnMallocFail,
    .localizeFunc = hostLocalizeFunc,
    .localizeMenu = hostLocalizeMenu,
    .localizeInitializeDialog = hostLocalizeInitializeDialog,
    .localizePrepareDialog = hostLocalizePrepareDialog,
};

}  // namespace

void* lookupHostFunction(const char* name) {
  if (name == nullptr) return nullptr;
// Expands to one comparison per list entry and returns the matching member as an untyped pointer;
// the caller must cast it back to the type that belongs to the name. A member left out of
// kFunctions would be null and look like an unknown name.
#define MORBEX_ANSWER(functionName, type, member, ...) \
  if (std::strcmp(name, functionName) == 0) return reinterpret_cast<void*>(kFunctions.member);
  MORBEX_HOST_FUNCTIONS(MORBEX_ANSWER)
  MORBEX_LOCALISATION_HOOKS(MORBEX_ANSWER)
#undef MORBEX_ANSWER
  return nullptr;
}

// Built from the interface's name arrays, not from kFunctions, so a name appearing here does not
// by itself prove that its table member is set.
std::vector<const char*> hostFunctionNames() {
  std::vector<const char*> all(std::begin(names::kHostFunctions), std::end(names::kHostFunctions));
  all.insert(all.end(), std::begin(names::kLocalisationHooks), std::end(names::kLocalisationHooks));
  return all;
}

}  // namespace morbex::host
