// MorbexPluginEntry: the module's only exported function. It checks the host's interface
// version, fetches the host functions into hostApi() and registers what the module offers.

#include <morbex/host_abi.h>
#include <morbex/interface_names.h>

#include "base/heap_buffer.h"
#include "entry/dialog_hooks.h"
#include "entry/module_instance.h"
#include "entry/module_items.h"
#include "entry/sink_offer.h"
#include "hostapi/host_api.h"

namespace morbex {

namespace {

using LookupFn = void* (*)(const char* name);

template <typename Fn>
void fetch(LookupFn lookup, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(lookup(name));
}

// The order of the lookups is part of the protocol: a host may answer by position.
void fetchHostFunctions(LookupFn lookup, HostApi& api) {
#define MORBEX_FETCH(name, type, member, required) fetch(lookup, name, api.member);
  MORBEX_HOST_FUNCTIONS(MORBEX_FETCH)
#undef MORBEX_FETCH
}

bool hasRequiredFunctions(const HostApi& api) {
  bool present = true;
#define MORBEX_CHECK(name, type, member, required) \
  if (required && api.member == nullptr) present = false;
  MORBEX_HOST_FUNCTIONS(MORBEX_CHECK)
#undef MORBEX_CHECK
  return present;
}

void fetchLocalisationHooks(LookupFn lookup, HostApi& api) {
#define MORBEX_FETCH(name, type, member) fetch(lookup, name, api.member);
  MORBEX_LOCALISATION_HOOKS(MORBEX_FETCH)
#undef MORBEX_FETCH
}

int enter(void* instance, PluginInfo* info) {
  setModuleInstance(instance);
  installDialogs();
  if (!info || info->callerVersion != kHostInterfaceVersion || !info->lookupFunction) return 0;

  HostApi& api = hostApi();
  api.mainWindow = info->mainWindow;
  fetchHostFunctions(info->lookupFunction, api);
  setAllocationFailureHook(api.onMallocFail);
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

// [main thread] Returns 1 when the module has registered itself, else 0.
extern "C" __attribute__((visibility("default"))) int MorbexPluginEntry(void* instance,
                                                                        morbex::PluginInfo* info) {
  try {
    return morbex::enter(instance, info);
  } catch (...) {
    // Nothing the host can act on; it sees a module that did not start.
    return 0;
  }
}
