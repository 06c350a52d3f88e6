#pragma once
// A host for the entry tests: it answers lookupFunction from a set of names, each with a
// distinct function, records every lookup and registration, and can refuse registrations.

#include <morbex/host_abi.h>
#include <morbex/interface_names.h>

#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace morbex::test {

// The names the entry looks up, in the order it must look them up: the host functions, then
// the localisation hooks.
inline const std::vector<std::string>& hostFunctionNames() {
  static const std::vector<std::string> all(std::begin(names::kHostFunctions),
                                            std::end(names::kHostFunctions));
  return all;
}

inline const std::vector<std::string>& localisationHookNames() {
  static const std::vector<std::string> all(std::begin(names::kLocalisationHooks),
                                            std::end(names::kLocalisationHooks));
  return all;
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
