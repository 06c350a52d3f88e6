// MorbexPluginEntry: the module's only exported function. It checks the host's interface
// version, fetches the host functions into hostApi() and registers what the module offers.

#include <morbex/host_abi.h>

#include "entry/host_api.h"
#include "entry/module_instance.h"
#include "entry/module_items.h"
#include "entry/sink_offer.h"

namespace morbex {

namespace {

using LookupFn = void* (*)(const char* name);

template <typename Fn>
void fetch(LookupFn lookup, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(lookup(name));
}

// The order of the lookups is part of the protocol: a host may answer by position.
void fetchHostFunctions(LookupFn lookup, HostApi& api) {
  fetch(lookup, "Resampler_Create", api.resamplerCreate);
  fetch(lookup, "format_timestr", api.formatTimeStr);
  fetch(lookup, "PeakGet_Create", api.peakGetCreate);
  fetch(lookup, "PeakBuild_CreateEx", api.peakBuildCreateEx);
  fetch(lookup, "resolve_fn", api.resolveFn);
  fetch(lookup, "relative_fn", api.relativeFn);
  fetch(lookup, "GetPeakFileName", api.getPeakFileName);
  fetch(lookup, "GetPeakFileNameEx2", api.getPeakFileNameEx2);
  fetch(lookup, "update_disk_counters", api.updateDiskCounters);
  fetch(lookup, "get_ini_file", api.getIniFile);
  fetch(lookup, "GetResourcePath", api.getResourcePath);
  fetch(lookup, "GetExePath", api.getExePath);
  fetch(lookup, "EnumCurrentSinkMetadata", api.enumCurrentSinkMetadata);
  fetch(lookup, "__mergesort", api.mergeSort);
  fetch(lookup, "GetPreferredDiskReadMode", api.getPreferredDiskReadMode);
  fetch(lookup, "GetPreferredDiskReadModePeak", api.getPreferredDiskReadModePeak);
  fetch(lookup, "HiresPeaksFromSource", api.hiresPeaksFromSource);
  fetch(lookup, "gOnMallocFail", api.onMallocFail);
}

bool hasRequiredFunctions(const HostApi& api) {
  return api.peakGetCreate && api.peakBuildCreateEx && api.resamplerCreate && api.formatTimeStr &&
         api.resolveFn;
}

void fetchLocalisationHooks(LookupFn lookup, HostApi& api) {
  fetch(lookup, "__localizeFunc", api.localizeFunc);
  fetch(lookup, "__localizeMenu", api.localizeMenu);
  fetch(lookup, "__localizeInitializeDialog", api.localizeInitializeDialog);
  fetch(lookup, "__localizePrepareDialog", api.localizePrepareDialog);
}

int enter(void* instance, PluginInfo* info) {
  setModuleInstance(instance);
  if (!info || info->callerVersion != kHostInterfaceVersion || !info->lookupFunction) return 0;

  HostApi& api = hostApi();
  api.mainWindow = info->mainWindow;
  fetchHostFunctions(info->lookupFunction, api);
  // The fetched pointers stay stored even when the host is refused.
  if (!hasRequiredFunctions(api) || !info->registerItem) return 0;
  fetchLocalisationHooks(info->lookupFunction, api);

  // The host's answers do not matter here: a refused item only means the host lacks it.
  for (const ModuleItem& item : moduleItems()) {
    if (item.item) info->registerItem(item.name, item.item);
  }
  offerSink(info->registerItem);
  return 1;
}

}  // namespace

}  // namespace morbex

// [host's loading thread, once] Returns 1 when the module has registered itself, else 0.
extern "C" __attribute__((visibility("default"))) int MorbexPluginEntry(void* instance,
                                                                       morbex::PluginInfo* info) {
  try {
    return morbex::enter(instance, info);
  } catch (...) {
    // Nothing the host can act on; it sees a module that did not start.
    return 0;
  }
}
