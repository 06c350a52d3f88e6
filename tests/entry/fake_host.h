#pragma once
// A host for the entry tests: it answers lookupFunction from a set of names, each with a
// distinct function, records every lookup and registration, and can refuse registrations.

#include <morbex/host_abi.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace morbex::test {

// The names the entry looks up, in the order it must look them up: the eighteen host
// functions, then the four localisation hooks.
inline const std::vector<std::string>& hostFunctionNames() {
  static const std::vector<std::string> names = {
      "Resampler_Create",         "format_timestr",
      "PeakGet_Create",           "PeakBuild_CreateEx",
      "resolve_fn",               "relative_fn",
      "GetPeakFileName",          "GetPeakFileNameEx2",
      "update_disk_counters",     "get_ini_file",
      "GetResourcePath",          "GetExePath",
      "EnumCurrentSinkMetadata",  "__mergesort",
      "GetPreferredDiskReadMode", "GetPreferredDiskReadModePeak",
      "HiresPeaksFromSource",     "gOnMallocFail"};
  return names;
}

inline const std::vector<std::string>& localisationHookNames() {
  static const std::vector<std::string> names = {"__localizeFunc", "__localizeMenu",
                                                 "__localizeInitializeDialog",
                                                 "__localizePrepareDialog"};
  return names;
}

struct FakeHost {
  FakeHost();
  ~FakeHost();

  // Provides every host function and hook except the names given.
  void provideAllExcept(const std::set<std::string>& missing);
  // The function the host hands out for name (null when it does not provide it).
  void* functionFor(const std::string& name) const;

  PluginInfo info(int version = kHostInterfaceVersion);

  std::set<std::string> provided;
  std::set<std::string> refused;  // registerItem answers 0 for these
  bool withRegisterItem = true;
  std::vector<std::string> lookups;
  std::vector<std::string> registrations;
  std::map<std::string, void*> items;
  std::vector<std::string> localizeCalls;  // "text|section|flags"
  void* mainWindow = reinterpret_cast<void*>(0xC0FFEE);

  static FakeHost* current;
};

}  // namespace morbex::test
