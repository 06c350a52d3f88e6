// The built plug-in, loaded the way any host loads it: dlopen, the one exported symbol, a
// call with the host's record.

#include <morbex/host_abi.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_paths.h"

namespace morbex {
namespace {

using EntryFn = int (*)(void* instance, PluginInfo* info);

// What the module registered, by name. The callbacks take no context argument, so their records
// have to be globals. The pointers lead into the loaded module and are good only until TearDown
// closes it.
std::map<std::string, void*> gItems;
std::vector<std::string> gTranslated;

void required() {}
const char* translate(const char* text, const char* section, int) {
  gTranslated.push_back(std::string(section) + ":" + text);
  return "translated";
}

// The five required names share one stub of type void(), which is enough for an entry that checks
// them for null. Calling it through another signature would be undefined, so the test must stay
// clear of paths that use them.
void* lookup(const char* name) {
  static const std::vector<std::string> requiredNames = {
      "PeakGet_Create", "PeakBuild_CreateEx", "Resampler_Create", "format_timestr", "resolve_fn"};
  if (std::string(name) == "__localizeFunc") return reinterpret_cast<void*>(&translate);
  for (const auto& r : requiredNames) {
    if (r == name) return reinterpret_cast<void*>(&required);
  }
  return nullptr;
}

int registerItem(const char* name, void* item) {
  gItems[name] = item;
  return 1;
}

class LoadedModule : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::path path = test::binaryDir() / "morbex_mp3.so";
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later first call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp failed, so the handle may still be null.
    if (handle_) dlclose(handle_);
  }
  void* handle_ = nullptr;
};

TEST_F(LoadedModule, EntersAndServesThroughItsRecords) {
  auto entry = reinterpret_cast<EntryFn>(dlsym(handle_, "MorbexPluginEntry"));
  ASSERT_NE(entry, nullptr);
  // The module's own functions stay hidden.
  EXPECT_EQ(dlsym(handle_, "_ZN6morbex18listFileExtensionsEiPPKc"), nullptr);
  EXPECT_EQ(dlsym(handle_, "_ZN6morbex7hostApiEv"), nullptr);

  EXPECT_EQ(entry(handle_, nullptr), 0);
  PluginInfo info{kHostInterfaceVersion, nullptr, &registerItem, &lookup};
  info.callerVersion = 525;
  EXPECT_EQ(entry(handle_, &info), 0);
  EXPECT_TRUE(gItems.empty());

  info.callerVersion = kHostInterfaceVersion;
  gItems.clear();
  ASSERT_EQ(entry(handle_, &info), 1);
  // Checked before the lookups below, because operator[] on the map would insert a null item for a
  // missing name.
  ASSERT_TRUE(gItems.count("pcmsrc"));
  ASSERT_TRUE(gItems.count("open_file_reduce"));
  auto* record = static_cast<const SourceRegistration*>(gItems["pcmsrc"]);
  const char* description = nullptr;
  EXPECT_STREQ(record->listFileExtensions(0, &description), "MP1;MP2;MP3;MPA");
  EXPECT_STREQ(description, "translated");
  // Comparing the whole vector also proves that the text was translated just once.
  EXPECT_EQ(gTranslated, std::vector<std::string>{"mp3:MPEG Audio files"});
  EXPECT_EQ(record->createSourceForType("mp3", 5), nullptr);
  EXPECT_EQ(record->createSourceForFile("x.wav", 5), nullptr);

  AudioSource* source = record->createSourceForType("MP3", 5);
  ASSERT_NE(source, nullptr);
  EXPECT_FALSE(source->isOnline());
  // The object's code lives in the module, so it has to be deleted before TearDown unloads it.
  delete source;

  auto reduce = reinterpret_cast<OpenFileReduceFn>(gItems["open_file_reduce"]);
  EXPECT_EQ(reduce(2), 0);
}

}  // namespace
}  // namespace morbex
