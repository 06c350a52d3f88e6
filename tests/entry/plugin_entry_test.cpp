/*
 * Calls MorbexPluginEntry with the record of a FakeHost, then compares what the host saw (lookups
 * and registrations, in order) with what the entry left behind in hostApi() and moduleInstance().
 * The host table, the instance and the encoder probe are process-wide, so the fixture resets them
 * around each test, and tests that enter more than once with table checks reset between rounds
 * too. The sink tests swap in a probe that logs its calls, which shows when the encoder is loaded
 * and which registrations follow. The last test runs the built-in probe instead, and its
 * expectations depend on whether LAME loads.
 */
#include <morbex/host_abi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "encoder/lame_binding.h"
#include "encoder/sink_registration.h"
#include "entry/dialog_hooks.h"
#include "entry/encoder_probe.h"
#include "entry/module_instance.h"
#include "entry/source_registration.h"
#include "fake_host.h"
#include "hostapi/host_api.h"
#include "platform/executable_path.h"
#include "scoped_host_override.h"

namespace morbex {
namespace {

using test::FakeHost;

// Leaving out any one of these makes the entry refuse the host, while these five alone are enough
// for it to succeed. Both directions are tested below.
const std::vector<std::string> kRequired = {"PeakGet_Create", "PeakBuild_CreateEx",
                                            "Resampler_Create", "format_timestr", "resolve_fn"};

// The registrations before the sink. The metadata-only source must join as soon as its
// implementation is part of the tree.
std::vector<std::string> expectedItems() {
  // Tests compare this list as a whole vector, so the position of each name counts as well as its
  // presence.
  std::vector<std::string> names = {"pcmsrc", "API_CreateMPEGdecoder"};
#if __has_include("metadata/metadata_source.cpp")
  names.push_back("API_mp3__createMetadataSource");
#endif
  names.push_back("open_file_reduce");
  return names;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class PluginEntry : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // The entry's tests see no encoder unless they give it one: whether this machine has LAME
  // must not change what they expect.
  static void reset() {
    // Clears all three pieces of state an entry leaves behind or depends on. Tests also call this
    // between rounds, since a slot filled by an earlier host could otherwise satisfy a check on
    // the next one. Emptying the table is harmless to other tests: host_ is built before SetUp and
    // destroyed after TearDown.
    hostApi() = HostApi{};
    setModuleInstance(nullptr);
    setEncoderProbeForTesting(&kNoEncoder);
  }
  static void loadNothing(const char*) {}
  static bool nothingAvailable() { return false; }
  // Static, because the probe is handed over by pointer and must outlive every entry that uses it.
  // The record may be null since availability is always answered with false.
  static constexpr EncoderProbe kNoEncoder{&loadNothing, &nothingAvailable, nullptr};
  int enter(FakeHost& host, int version = kHostInterfaceVersion) {
    PluginInfo info = host.info(version);
    return MorbexPluginEntry(&instanceMarker_, &info);
  }
  // Only its address is used, as a non-null instance pointer to look for in moduleInstance().
  int instanceMarker_ = 0;
  // The table the entries fill goes back to what it was before the test.
  test::ScopedHostOverride host_;
};

TEST_F(PluginEntry, NullInfoIsRefusedButTheInstanceIsKept) {
  // The instance is stored before the record is examined, so even a call that returns 0 leaves it
  // set.
  EXPECT_EQ(MorbexPluginEntry(&instanceMarker_, nullptr), 0);
  EXPECT_EQ(moduleInstance(), &instanceMarker_);
}

TEST_F(PluginEntry, OtherInterfaceVersionsFetchAndRegisterNothing) {
  // Refusing both 525 and 527 rules out a plain minimum or maximum check on the version.
  for (int version : {525, 527, 0, -526, 0x20E0}) {
    FakeHost host;
    host.provideAllExcept({});
    // Cleared each round, so that the marker found afterwards must have been stored by this
    // round's call.
    setModuleInstance(nullptr);
    EXPECT_EQ(enter(host, version), 0) << version;
    EXPECT_TRUE(host.lookups.empty()) << version;
    EXPECT_TRUE(host.registrations.empty()) << version;
    EXPECT_EQ(moduleInstance(), &instanceMarker_) << version;
    EXPECT_EQ(hostApi().mainWindow, nullptr) << version;
  }
}

TEST_F(PluginEntry, NoLookupFunctionIsRefused) {
  FakeHost host;
  host.provideAllExcept({});
  PluginInfo info = host.info();
  // registerItem is still present here, so the empty registration list comes from the refusal and
  // not from a host unable to register.
  info.lookupFunction = nullptr;
  EXPECT_EQ(MorbexPluginEntry(&instanceMarker_, &info), 0);
  EXPECT_TRUE(host.registrations.empty());
}

TEST_F(PluginEntry, FetchesEachFunctionInOrderIntoItsSlot) {
  FakeHost host;
  host.provideAllExcept({});
  ASSERT_EQ(enter(host), 1);
  // Equality of the whole vectors also catches a name looked up twice, or a hook asked for before
  // the host functions are done.
  EXPECT_EQ(host.lookups, concat(test::hostFunctionNames(), test::localisationHookNames()));

  const HostApi& api = hostApi();
  EXPECT_EQ(api.mainWindow, host.mainWindow);
  struct Slot {
    const char* name;
    void* stored;
  };
  // Casting each slot to void* lets one loop compare functions of different types. The host gives
  // each name its own function, so two slots filled in swapped order would fail.
  const std::vector<Slot> slots = {
      {"Resampler_Create", reinterpret_cast<void*>(api.resamplerCreate)},
      {"format_timestr", reinterpret_cast<void*>(api.formatTimeStr)},
      {"PeakGet_Create", reinterpret_cast<void*>(api.peakGetCreate)},
      {"PeakBuild_CreateEx", reinterpret_cast<void*>(api.peakBuildCreateEx)},
      {"resolve_fn", reinterpret_cast<void*>(api.resolveFn)},
      {"relative_fn", reinterpret_cast<void*>(api.relativeFn)},
      {"GetPeakFileName", reinterpret_cast<void*>(api.getPeakFileName)},
      {"GetPeakFileNameEx2", reinterpret_cast<void*>(api.getPeakFileNameEx2)},
      {"update_disk_counters", reinterpret_cast<void*>(api.updateDiskCounters)},
      {"get_ini_file", reinterpret_cast<void*>(api.getIniFile)},
      {"GetResourcePath", reinterpret_cast<void*>(api.getResourcePath)},
      {"GetExePath", reinterpret_cast<void*>(api.getExePath)},
      {"EnumCurrentSinkMetadata", reinterpret_cast<void*>(api.enumCurrentSinkMetadata)},
      {"__mergesort", reinterpret_cast<void*>(api.mergeSort)},
      {"GetPreferredDiskReadMode", reinterpret_cast<void*>(api.getPreferredDiskReadMode)},
      {"GetPreferredDiskReadModePeak", reinterpret_cast<void*>(api.getPreferredDiskReadModePeak)},
      {"HiresPeaksFromSource", reinterpret_cast<void*>(api.hiresPeaksFromSource)},
      {"gOnMallocFail", reinterpret_cast<void*>(api.onMallocFail)},
      {"__localizeFunc", reinterpret_cast<void*>(api.localizeFunc)},
      {"__localizeMenu", reinterpret_cast<void*>(api.localizeMenu)},
      {"__localizeInitializeDialog", reinterpret_cast<void*>(api.localizeInitializeDialog)},
      {"__localizePrepareDialog", reinterpret_cast<void*>(api.localizePrepareDialog)},
  };
  for (const Slot& slot : slots) {
    // functionFor answers null for a name the host does not provide, so without this check an
    // empty slot and a misspelt name would compare equal.
    EXPECT_NE(slot.stored, nullptr) << slot.name;
    EXPECT_EQ(slot.stored, host.functionFor(slot.name)) << slot.name;
  }
}

TEST_F(PluginEntry, AMissingRequiredFunctionOrRegisterItemRefusesTheHost) {
  std::vector<std::set<std::string>> cases;
  for (const auto& name : kRequired) cases.push_back({name});
  // The empty set doubles as the marker for this case: nothing is missing from the lookups, and
  // withRegisterItem becomes false below.
  cases.push_back({});  // with registerItem missing instead
  for (const auto& missing : cases) {
    reset();
    FakeHost host;
    host.provideAllExcept(missing);
    host.withRegisterItem = !missing.empty();
    std::string label = missing.empty() ? "registerItem" : *missing.begin();
    EXPECT_EQ(enter(host), 0) << label;
    EXPECT_TRUE(host.registrations.empty()) << label;
    // The eighteen were fetched and kept; the localisation hooks were not asked for.
    EXPECT_EQ(host.lookups, test::hostFunctionNames()) << label;
    // get_ini_file is provided in each of these cases, so its slot shows that a refusal does not
    // roll back what was already fetched.
    EXPECT_EQ(hostApi().getIniFile, host.functionFor("get_ini_file")) << label;
    EXPECT_EQ(hostApi().localizeFunc, nullptr) << label;
  }
}

TEST_F(PluginEntry, OptionalFunctionsMayAllBeMissing) {
  FakeHost host;
  host.provideAllExcept({"HiresPeaksFromSource", "__localizeFunc", "__localizeMenu",
                         "__localizeInitializeDialog", "__localizePrepareDialog"});
  ASSERT_EQ(enter(host), 1);
  EXPECT_EQ(host.registrations, expectedItems());
  EXPECT_EQ(hostApi().hiresPeaksFromSource, nullptr);
  EXPECT_EQ(hostApi().localizeFunc, nullptr);

  // Only the five required functions: still a working module.
  reset();
  FakeHost minimal;
  // Set directly instead of through provideAllExcept, so every name outside the five is answered
  // with null.
  minimal.provided = std::set<std::string>(kRequired.begin(), kRequired.end());
  ASSERT_EQ(enter(minimal), 1);
  EXPECT_EQ(minimal.registrations, expectedItems());

  auto* record = static_cast<const SourceRegistration*>(minimal.items["pcmsrc"]);
  ASSERT_NE(record, nullptr);
  const char* description = nullptr;
  EXPECT_STREQ(record->listFileExtensions(0, &description), "MP1;MP2;MP3;MPA");
  // With no localizeFunc in the table, the description falls back to the built-in English text.
  EXPECT_STREQ(description, "MPEG Audio files");
}

TEST_F(PluginEntry, RegistersTheItemsInOrderWhateverTheHostAnswers) {
  FakeHost host;
  host.provideAllExcept({});
  // Refusing every item neither stops the later registrations nor changes the entry's result of 1.
  host.refused = {"pcmsrc", "API_CreateMPEGdecoder", "API_mp3__createMetadataSource",
                  "open_file_reduce"};
  EXPECT_EQ(enter(host), 1);
  EXPECT_EQ(host.registrations, expectedItems());

  reset();
  FakeHost accepting;
  accepting.provideAllExcept({});
  ASSERT_EQ(enter(accepting), 1);
  // The host receives the address of the one static record, not of a copy, so the pointer stays
  // usable after the entry returns.
  EXPECT_EQ(accepting.items["pcmsrc"], &sourceRegistration());

  auto create = reinterpret_cast<CreateMpegDecoderFn>(accepting.items["API_CreateMPEGdecoder"]);
  ASSERT_NE(create, nullptr);
  MpegDecoderApi* decoder = create();
  ASSERT_NE(decoder, nullptr);
  EXPECT_FALSE(decoder->isSynchronised());
  // The created decoder belongs to the caller.
  delete decoder;

  auto reduce = reinterpret_cast<OpenFileReduceFn>(accepting.items["open_file_reduce"]);
  ASSERT_NE(reduce, nullptr);
  EXPECT_EQ(reduce(0), 0) << "no files are open";
  EXPECT_EQ(reduce(1 | 2), 0);
}

// The encoder probe seen by the entry in the sink tests.
struct ProbeRecord {
  std::vector<std::string> calls;
  std::vector<std::string> directories;
  bool available = false;
};
// The probe functions are plain pointers without context, so they reach the current test's record
// through this global. It must be set before the entry runs.
ProbeRecord* gProbe = nullptr;

void probeLoad(const char* directory) {
  gProbe->calls.push_back("load");
  // Building a std::string from null is undefined, so a null directory is recorded as text.
  gProbe->directories.push_back(directory ? directory : "(null)");
}
bool probeAvailable() {
  gProbe->calls.push_back("available");
  return gProbe->available;
}

// Its fields are never used; the tests only compare its address with the item the host received.
const SinkRegistration kFakeSink{};

struct SinkCase {
  const char* name;
  bool available;
  std::set<std::string> refused;
  std::vector<std::string> sinkRegistrations;
};

TEST_F(PluginEntry, OffersTheSinkOnlyWhenTheEncoderIsUsable) {
  // The short name is a fallback: with pcmsink_ext accepted it is never offered, with pcmsink_ext
  // refused it comes next. If both are refused the entry still returns 1, and without an encoder
  // neither name is tried.
  const std::vector<SinkCase> cases = {
      {"no encoder", false, {}, {}},
      {"accepted", true, {}, {"pcmsink_ext"}},
      {"extended name refused", true, {"pcmsink_ext"}, {"pcmsink_ext", "pcmsink"}},
      {"both refused", true, {"pcmsink_ext", "pcmsink"}, {"pcmsink_ext", "pcmsink"}},
  };
  char executable[4096];
  ASSERT_GT(executablePath(executable, sizeof executable), 0u);
  // The encoder is looked for beside the running program: for an executable /opt/app/run the
  // expected directory is /opt/app/Plugins.
  const std::string expectedDirectory =
      std::filesystem::path(executable).parent_path().string() + "/Plugins";

  for (const SinkCase& c : cases) {
    reset();
    ProbeRecord record;
    record.available = c.available;
    gProbe = &record;
    // The probe and its record live on the stack of this round. The reset at the start of the next
    // round, or in TearDown, replaces the pointer before another entry could follow it.
    const EncoderProbe probe{&probeLoad, &probeAvailable, &kFakeSink};
    setEncoderProbeForTesting(&probe);

    FakeHost host;
    host.provideAllExcept({});
    host.refused = c.refused;
    EXPECT_EQ(enter(host), 1) << c.name;
    EXPECT_EQ(host.registrations, concat(expectedItems(), c.sinkRegistrations)) << c.name;
    const std::vector<std::string> loadThenAsk = {"load", "available"};
    // Loading must come before asking, and each happens once per entry.
    EXPECT_EQ(record.calls, loadThenAsk) << c.name;
    ASSERT_EQ(record.directories.size(), 1u);
    EXPECT_EQ(record.directories[0], expectedDirectory) << c.name;
    for (const auto& name : c.sinkRegistrations) {
      // Only a name the host accepted has to lead to the record.
      if (!c.refused.count(name)) {
        EXPECT_EQ(host.items[name], &kFakeSink) << c.name;
      }
    }
    gProbe = nullptr;
  }
}

TEST_F(PluginEntry, ARefusedHostNeverLoadsTheEncoder) {
  ProbeRecord record;
  record.available = true;
  gProbe = &record;
  const EncoderProbe probe{&probeLoad, &probeAvailable, &kFakeSink};
  setEncoderProbeForTesting(&probe);
  FakeHost host;
  // The probe reports a usable encoder, so an empty call log can only mean that the refusal was
  // decided before the probe was consulted.
  host.provideAllExcept({"resolve_fn"});
  EXPECT_EQ(enter(host), 0);
  EXPECT_TRUE(record.calls.empty());
  gProbe = nullptr;
}

// The build's own probe is the LAME binding: with the library on this machine the entry
// offers the encoder's registration record, without it nothing.
TEST_F(PluginEntry, TheDefaultProbeOffersTheEncodersSinkWhenLameLoads) {
  // Null drops the fixture's empty probe and selects the built-in one.
  setEncoderProbeForTesting(nullptr);
  FakeHost host;
  host.provideAllExcept({});
  ASSERT_EQ(enter(host), 1);
  // The expectation for a machine without the library is checked before skipping, so that run
  // still proves something.
  if (!IsLameAvailable()) {
    EXPECT_EQ(host.registrations, expectedItems());
    GTEST_SKIP() << "no libmp3lame.so.0 on this machine";
  }
  EXPECT_EQ(host.registrations, concat(expectedItems(), {"pcmsink_ext"}));
  // The encoder's record, with the settings dialog of the layer above in its showConfig.
  const SinkRegistration& registered = sinkRegistrationWithDialog();
  EXPECT_EQ(host.items["pcmsink_ext"], &registered);
  const SinkRegistration& encoder = mp3SinkRegistration();
  // The registered record carries the encoder's own functions and settings; showConfig alone
  // differs. A field added to the record needs a comparison here too.
  EXPECT_EQ(registered.getFormatCode, encoder.getFormatCode);
  EXPECT_EQ(registered.getExtension, encoder.getExtension);
  EXPECT_EQ(registered.createSink, encoder.createSink);
  EXPECT_EQ(registered.configInfo, encoder.configInfo);
  EXPECT_NE(registered.showConfig, nullptr);
  EXPECT_NE(registered.showConfig, encoder.showConfig);
}

}  // namespace
}  // namespace morbex
