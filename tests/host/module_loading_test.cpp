// The built module loaded through dlopen exactly as another host would load it.
#include "host/host_functions.h"
#include "host/loaded_module.h"

#include <test_paths.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace morbex::host {
namespace {

std::string modulePath() { return (morbex::test::binaryDir() / "morbex_mp3.so").string(); }

std::vector<std::string> acceptedNames(const LoadedModule& module) {
  std::vector<std::string> names;
  for (const RegisteredItem& r : module.items()) names.push_back(r.name);
  return names;
}

// The module must always register these four, in this order, before anything else.
TEST(ModuleLoading, RegistersItsItemsInOrder) {
  std::string error;
  auto module = LoadedModule::load(modulePath(), {}, &error);
  ASSERT_NE(module, nullptr) << error;
  const std::vector<std::string> names = acceptedNames(*module);
  const std::vector<std::string> required = {"pcmsrc", "API_CreateMPEGdecoder",
                                             "API_mp3__createMetadataSource", "open_file_reduce"};
  std::string listed;
  for (const std::string& n : names) listed += n + " ";
  ASSERT_GE(names.size(), required.size()) << "registered: " << listed;
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4), required);
  for (size_t i = 4; i < names.size(); ++i) EXPECT_TRUE(names[i] == "pcmsink_ext") << names[i];

  SourceRegistration* source = module->sourceRegistration();
  ASSERT_NE(source, nullptr);
  ASSERT_NE(source->listFileExtensions, nullptr);
  const char* description = nullptr;
  EXPECT_STREQ(source->listFileExtensions(0, &description), "MP2;MP3");
  EXPECT_NE(description, nullptr);
  EXPECT_STREQ(source->listFileExtensions(4096, &description), "MORBINDEX");
  EXPECT_EQ(source->listFileExtensions(1, &description), nullptr);
  EXPECT_EQ(description, nullptr);
  EXPECT_NE(module->decoderFactory(), nullptr);
  EXPECT_NE(module->metadataSourceFactory(), nullptr);
  EXPECT_NE(module->reducer(), nullptr);
  // Nothing to close in a fresh module.
  EXPECT_EQ(module->reducer()(2), 0);
}

TEST(ModuleLoading, RefusedExtendedSinkFallsBackToThePlainOne) {
  std::string error;
  ModuleLoadOptions options;
  options.accept = [](const char* name) { return std::strcmp(name, "pcmsink_ext") != 0; };
  auto module = LoadedModule::load(modulePath(), options, &error);
  ASSERT_NE(module, nullptr) << error;
  std::vector<std::string> sinks;
  for (const RegisteredItem& r : module->items()) {
    if (r.name.rfind("pcmsink", 0) == 0) sinks.push_back(r.name + (r.accepted ? "+" : "-"));
  }
  // Without a usable encoder library no sink is offered at all.
  if (!sinks.empty()) {
    EXPECT_EQ(sinks, (std::vector<std::string>{"pcmsink_ext-", "pcmsink+"}));
    EXPECT_NE(module->sinkRegistration(), nullptr);
  }
}

TEST(ModuleLoading, WrongInterfaceVersionIsRefused) {
  for (int version : {0x20D, 0x20F}) {
    std::string error;
    ModuleLoadOptions options;
    options.callerVersion = version;
    EXPECT_EQ(LoadedModule::load(modulePath(), options, &error), nullptr) << version;
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
  }
}

TEST(ModuleLoading, MissingLibraryIsReported) {
  std::string error;
  EXPECT_EQ(LoadedModule::load("/nonexistent/morbex_mp3.so", {}, &error), nullptr);
  EXPECT_NE(error.find("cannot load module"), std::string::npos) << error;
}

}  // namespace
}  // namespace morbex::host
