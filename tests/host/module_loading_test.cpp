// The built module loaded through dlopen exactly as another host would load it.
#include "runtime/host_functions.h"
#include "runtime/host_settings.h"
#include "runtime/loaded_module.h"
#include "runtime/localization.h"
#include "runtime/state_context.h"

#include <test_paths.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace morbex::host {
namespace {

// Loads the built shared object as a plug-in host would and checks what it registers, which host
// functions it asks for, and how it copes when the host refuses or lacks something. LoadedModule
// does the loading. The options passed to it let a test refuse a registration, withhold a host
// function by name or announce another interface version. A load that fails gives a null pointer
// and a text in the error string. The tests then call the module through the registrations it
// handed over. Language and project folder are process-wide state, so the test that sets them also
// clears them.
std::string modulePath() { return (morbex::test::binaryDir() / "morbex_mp3.so").string(); }

// Keeps the order of items() and doesn't look at the accepted flag, so a refused item would be
// listed too.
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
  // Has to stop the test on failure, because the next check takes begin() + 4 and would run past
  // the end of a shorter list.
  ASSERT_GE(names.size(), required.size()) << "registered: " << listed;
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4), required);
  // A module that registered no sink passes as well, since the loop then has nothing to visit. A
  // plain "pcmsink" fails here, as this host refuses nothing.
  for (size_t i = 4; i < names.size(); ++i) EXPECT_TRUE(names[i] == "pcmsink_ext") << names[i];

  SourceRegistration* source = module->sourceRegistration();
  ASSERT_NE(source, nullptr);
  ASSERT_NE(source->listFileExtensions, nullptr);
  const char* description = nullptr;
  EXPECT_STREQ(source->listFileExtensions(0, &description), "MP1;MP2;MP3;MPA");
  EXPECT_NE(description, nullptr);
  // The valid indices have a gap: 4096 gives an extension although 1 gives none, so a caller can't
  // find this entry by counting up to the first null.
  EXPECT_STREQ(source->listFileExtensions(4096, &description), "MORBINDEX");
  EXPECT_EQ(source->listFileExtensions(1, &description), nullptr);
  // The description must be cleared too, not left pointing at the text of an earlier call.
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
    // rfind with position 0 is a prefix test, so it catches both sink names. The sign records the
    // host's answer: a refused extended sink becomes "pcmsink_ext-".
    if (r.name.rfind("pcmsink", 0) == 0) sinks.push_back(r.name + (r.accepted ? "+" : "-"));
  }
  // Without a usable encoder library no sink is offered at all.
  if (!sinks.empty()) {
    // The order matters: the extended sink is offered first, and the plain one follows its
    // refusal.
    EXPECT_EQ(sinks, (std::vector<std::string>{"pcmsink_ext-", "pcmsink+"}));
    EXPECT_NE(module->sinkRegistration(), nullptr);
  }
}

// A host that has everything but "HiresPeaksFromSource" and the four localisation hooks: the
// module starts, opens, reads through the host's resampler and keeps its state, and its texts
// stay as written even though the host has a language loaded.
TEST(ModuleLoading, AHostWithoutTheOptionalHooksStillGetsAWorkingModule) {
  namespace fs = std::filesystem;
  const fs::path example = morbex::test::sourceDir() / "examples" / "chord.mp3";
  if (!fs::exists(example)) GTEST_SKIP() << "no bundled example";
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("morbex_hooks_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path audio = dir / "chord.mp3";
  fs::copy_file(example, audio);
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // loaded.
  std::ofstream(dir / "de.txt") << "mp3/MPEG Audio files = MPEG-Audiodateien\n";
  ASSERT_TRUE(loadLanguageFile((dir / "de.txt").string()));
  const char* description = nullptr;
  std::string error;
  {
    // With the whole table the host's translation shows.
    auto full = LoadedModule::load(modulePath(), {}, &error);
    ASSERT_NE(full, nullptr) << error;
    full->sourceRegistration()->listFileExtensions(0, &description);
    EXPECT_STREQ(description, "MPEG-Audiodateien");
  }

  const std::set<std::string> missing = {"HiresPeaksFromSource", "__localizeFunc", "__localizeMenu",
                                         "__localizeInitializeDialog", "__localizePrepareDialog"};
  ModuleLoadOptions options;
  options.provide = [&](const char* name) { return missing.count(name) == 0; };
  auto module = LoadedModule::load(modulePath(), options, &error);
  ASSERT_NE(module, nullptr) << error;
  for (const std::string& name : missing) {
    // Lookups are recorded even when the host withholds the function. A count of 1 shows that the
    // module really asked for the name and didn't ask again.
    EXPECT_EQ(std::count(module->lookups().begin(), module->lookups().end(), name), 1) << name;
  }
  const std::vector<std::string> names = acceptedNames(*module);
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[0], "pcmsrc");
  EXPECT_EQ(names[3], "open_file_reduce");
  SourceRegistration* registration = module->sourceRegistration();
  ASSERT_NE(registration, nullptr);
  EXPECT_STREQ(registration->listFileExtensions(0, &description), "MP1;MP2;MP3;MPA");
  EXPECT_STREQ(description, "MPEG Audio files");

  AudioSource* source = registration->createSourceForFile(audio.c_str(), 5);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->channelCount(), 2);
  EXPECT_EQ(source->sampleRate(), 44100.0);
  // Two consecutive blocks at the host's 48 kHz go through "Resampler_Create"'s object.
  std::vector<double> block(2 * 4800, 7.0);
  double energy = 0.0;
  for (int b = 0; b < 2; ++b) {
    SampleTransfer transfer{};
    // 4800 frames at 48000 Hz last 0.1 s, so the second block starts at 1.1 s, just where the
    // first ended.
    transfer.startTime = 1.0 + b * 0.1;
    transfer.sampleRate = 48000.0;
    transfer.channels = 2;
    transfer.frames = 4800;
    transfer.samples = block.data();
    source->readSamples(&transfer);
    EXPECT_EQ(transfer.framesWritten, 4800) << b;
    for (double v : block) {
      ASSERT_TRUE(std::isfinite(v));
      // The buffer starts out filled with 7.0, so a sample left unwritten in the first block
      // breaks this limit.
      ASSERT_LE(std::fabs(v), 1.5);
      energy += v * v;
    }
  }
  // Rules out silence: over 2 x 9600 values, a sum of 1.0 is an RMS of only about 0.007.
  EXPECT_GT(energy, 1.0);

  // The project state goes through "relative_fn" and comes back through "resolve_fn".
  hostSettings().projectFolder = dir.string();
  StateWriter writer;
  source->writeState(&writer);
  ASSERT_EQ(writer.lines().size(), 1u);
  EXPECT_EQ(writer.lines()[0], "FILE \"chord.mp3\" 1");
  AudioSource* restored = registration->createSourceForType("MP3", 5);
  ASSERT_NE(restored, nullptr);
  // The writer gave only the FILE line, so the closing ">" is added by hand.
  StateReader reader({writer.lines()[0], ">"});
  EXPECT_EQ(restored->readState(nullptr, &reader), 0);
  EXPECT_TRUE(restored->isOnline());
  // The relative name becomes a full path again only while projectFolder is set, so the folder is
  // cleared after this check.
  EXPECT_EQ(restored->fileName(), audio.string());
  hostSettings().projectFolder.clear();

  // A file without MPEG audio is still declined, its error text untranslated and lost with it.
  std::ofstream(dir / "text.mp3") << std::string(8192, 'x');
  EXPECT_EQ(registration->createSourceForFile((dir / "text.mp3").c_str(), 5), nullptr);

  // Both sources run code from the module, so they must be deleted before it is released.
  delete restored;
  delete source;
  module.reset();
  clearLanguage();
  fs::remove_all(dir);
}

TEST(ModuleLoading, WrongInterfaceVersionIsRefused) {
  // Both neighbours of 0x20E are refused, so a check with only a lower or only an upper limit
  // between them would fail.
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
