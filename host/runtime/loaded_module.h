#pragma once
// A plug-in module loaded the way Morbex loads one: dlopen by path, MorbexPluginEntry called
// with the host's PluginInfo, and the items the module registers kept in order. The host knows
// the module only through include/morbex/host_abi.h.

#include <morbex/host_abi.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morbex::host {

struct RegisteredItem {
  std::string name;
  void* item;
  bool accepted;
};

struct ModuleLoadOptions {
  // Decides what registerItem answers; null accepts everything.
  std::function<bool(const char* name)> accept;
  // Decides which host functions lookupFunction hands out, so that a host lacking some can be
  // played; null provides every one the host has.
  std::function<bool(const char* name)> provide;
  int callerVersion = kHostInterfaceVersion;
};

class LoadedModule {
 public:
  // [main thread] Loads the module at path and enters it. Null with a reason in *error when
  // the library cannot be loaded, has no entry point or its entry returns 0. Entries of two
  // modules must not run at the same time.
  static std::unique_ptr<LoadedModule> load(const std::string& path,
                                            const ModuleLoadOptions& options, std::string* error);
  // Unloads the module: every object it made must be destroyed before.
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  const std::string& path() const { return path_; }
  // Every registerItem call in order, refused ones included.
  const std::vector<RegisteredItem>& items() const { return items_; }
  // Every name the module asked lookupFunction for while it was entered, in order.
  const std::vector<std::string>& lookups() const { return lookups_; }
  // The first accepted item of that name, or null.
  void* item(const std::string& name) const;

  SourceRegistration* sourceRegistration() const;
  CreateMpegDecoderFn decoderFactory() const;
  CreateMetadataSourceFn metadataSourceFactory() const;
  OpenFileReduceFn reducer() const;
  // The accepted "pcmsink_ext" or, failing that, "pcmsink".
  SinkRegistration* sinkRegistration() const;

 private:
  LoadedModule() = default;
  static int registerItem(const char* name, void* item);
  static void* lookupFunction(const char* name);

  std::string path_;
  void* handle_ = nullptr;
  std::vector<RegisteredItem> items_;
  std::vector<std::string> lookups_;
  std::function<bool(const char*)> accept_;
  std::function<bool(const char*)> provide_;
};

// What kind of item a registration name stands for ("source type", "sink", ...).
const char* itemKind(const std::string& name);

}  // namespace morbex::host
