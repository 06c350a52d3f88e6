/*
 * Loads a plug-in library, runs its entry point and keeps what it registers. During the entry call
 * a thread-local pointer links the context-free callbacks to the LoadedModule being filled;
 * afterwards the typed accessors find items by their registered names. The object owns the library
 * handle, so destroying it unloads the code behind those items.
 */
#include "runtime/loaded_module.h"

#include "runtime/host_functions.h"

#include <morbex/interface_names.h>

#include <dlfcn.h>

#include <new>

namespace morbex::host {
namespace {

// registerItem carries no context, so the module being entered is remembered here.
thread_local LoadedModule* entering = nullptr;

}  // namespace

// A call outside the entry, or from another thread than the entering one, finds no module and gets
// 0. Refused items are recorded as well, but item() passes over them.
int LoadedModule::registerItem(const char* name, void* item) {
  LoadedModule* module = entering;
  if (module == nullptr || name == nullptr) return 0;
  const bool accepted = !module->accept_ || module->accept_(name);
  try {
    module->items_.push_back({name, item, accepted});
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return accepted ? 1 : 0;
}

void* LoadedModule::lookupFunction(const char* name) {
  // A module may also look functions up after its entry; those calls see the whole table.
  LoadedModule* module = entering;
  if (module != nullptr && name != nullptr) {
    try {
      module->lookups_.emplace_back(name);
    } catch (const std::bad_alloc&) {}
    if (module->provide_ && !module->provide_(name)) return nullptr;
  }
  return lookupHostFunction(name);
}

std::unique_ptr<LoadedModule> LoadedModule::load(const std::string& path,
                                                 const ModuleLoadOptions& options,
                                                 std::string* error) {
  // Returning null from load destroys the local module, whose destructor closes the library if it
  // was opened.
  auto fail = [&](std::string why) {
    if (error != nullptr) *error = std::move(why);
    return nullptr;
  };
  std::unique_ptr<LoadedModule> module(new LoadedModule());
  module->path_ = path;
  module->accept_ = options.accept;
  module->provide_ = options.provide;
  // RTLD_NOW makes missing symbols fail here instead of at a later call; RTLD_LOCAL keeps the
  // module's symbols from resolving those of libraries loaded later.
  module->handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module->handle_ == nullptr) {
    const char* why = ::dlerror();
    return fail("cannot load module " + path + ": " + (why != nullptr ? why : "unknown error"));
  }
  using EntryFn = int (*)(void*, PluginInfo*);
  auto entry = reinterpret_cast<EntryFn>(::dlsym(module->handle_, "MorbexPluginEntry"));
  if (entry == nullptr) return fail("module " + path + " has no MorbexPluginEntry");

  // info lives on this stack frame, so a module that needs the callbacks later must copy the
  // pointers during its entry.
  PluginInfo info{};
  info.callerVersion = options.callerVersion;
  info.mainWindow = nullptr;
  info.registerItem = &LoadedModule::registerItem;
  info.lookupFunction = &LoadedModule::lookupFunction;
  // Saving the old value lets an entry that itself loads a module on this thread carry on
  // registering to the right object.
  LoadedModule* previous = entering;
  entering = module.get();
  const int result = entry(module->handle_, &info);
  entering = previous;
  if (result == 0)
    return fail("module " + path + " refused to start (MorbexPluginEntry returned 0)");
  return module;
}

LoadedModule::~LoadedModule() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* LoadedModule::item(const std::string& name) const {
  for (const RegisteredItem& r : items_) {
    if (r.accepted && r.name == name) return r.item;
  }
  return nullptr;
}

// Items arrive as untyped pointers, so the name alone decides the cast here and in the accessors
// below; a module registering something else under that name would be misread.
SourceRegistration* LoadedModule::sourceRegistration() const {
  return static_cast<SourceRegistration*>(item(names::kSourceType));
}

CreateMpegDecoderFn LoadedModule::decoderFactory() const {
  return reinterpret_cast<CreateMpegDecoderFn>(item(names::kDecoderFactory));
}

CreateMetadataSourceFn LoadedModule::metadataSourceFactory() const {
  return reinterpret_cast<CreateMetadataSourceFn>(item(names::kMetadataSourceFactory));
}

OpenFileReduceFn LoadedModule::reducer() const {
  return reinterpret_cast<OpenFileReduceFn>(item(names::kOpenFileReduce));
}

SinkRegistration* LoadedModule::sinkRegistration() const {
  void* sink = item(names::kSinkExtended);
  return static_cast<SinkRegistration*>(sink != nullptr ? sink : item(names::kSink));
}

const char* itemKind(const std::string& name) {
  if (name == names::kSourceType) return "source type";
  if (name == names::kSinkExtended || name == names::kSink) return "sink";
  if (name == names::kOpenFileReduce) return "idle-file reducer";
  // The longer prefix must be tested first, since a name starting with "API_Create" also starts
  // with "API_".
  if (name.rfind("API_Create", 0) == 0) return "object factory";
  if (name.rfind("API_", 0) == 0) return "API function";
  return "item";
}

}  // namespace morbex::host
