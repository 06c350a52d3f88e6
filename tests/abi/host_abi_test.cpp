// Layout and slot order of the shared host interface, checked for the language standard this
// unit is built with (see CMakeLists.txt).

#include <morbex/host_abi.h>
#include <morbex/interface_names.h>
#include <morbex/mp3_encoder_config.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if MORBEX_ABI_STANDARD == 17
// The #if picks a branch from a macro set by the build, while __cplusplus reports what the
// compiler really uses. Without this check a wrong compiler flag would go unnoticed, and the same
// standard would be tested twice. An undefined macro counts as 0 in #if and takes neither branch.
static_assert(__cplusplus == 201703L, "this unit is the C++17 build");
#elif MORBEX_ABI_STANDARD == 20
// Exact equality also turns away a compiler whose C++20 mode still reports a provisional value.
static_assert(__cplusplus == 202002L, "this unit is the C++20 build");
#endif

namespace morbex {
namespace {

// x86-64 offsets of every record field; a host built by another compiler relies on them.
static_assert(sizeof(PluginInfo) == 32);
// Size and offsets guard different changes. A field added past the end moves no offset and shows
// only in the size, while two swapped fields of equal width keep the size and show only in their
// offsets.
static_assert(offsetof(PluginInfo, callerVersion) == 0);
static_assert(offsetof(PluginInfo, mainWindow) == 8);
static_assert(offsetof(PluginInfo, registerItem) == 16);
static_assert(offsetof(PluginInfo, lookupFunction) == 24);

// Three entries at a stride of 8 bytes fill the 24 bytes, so a fourth pointer has no room without
// changing the size.
static_assert(sizeof(SourceRegistration) == 24);
static_assert(offsetof(SourceRegistration, createSourceForType) == 0);
static_assert(offsetof(SourceRegistration, createSourceForFile) == 8);
static_assert(offsetof(SourceRegistration, listFileExtensions) == 16);

// Five entries at a stride of 8 give 40 bytes. The order matters as much as the size, because a
// host picks each entry by its offset alone.
static_assert(sizeof(SinkRegistration) == 40);
static_assert(offsetof(SinkRegistration, getFormatCode) == 0);
static_assert(offsetof(SinkRegistration, getExtension) == 8);
static_assert(offsetof(SinkRegistration, showConfig) == 16);
static_assert(offsetof(SinkRegistration, createSink) == 24);
static_assert(offsetof(SinkRegistration, configInfo) == 32);

// channels and frames share one 8-byte unit at 16 and 20, so widening either would push samples
// off 24. hostReserved runs from 64 to the end, 96 - 64 = 32 bytes, and a change in its length
// shows only in the size.
static_assert(sizeof(SampleTransfer) == 96);
static_assert(offsetof(SampleTransfer, startTime) == 0);
static_assert(offsetof(SampleTransfer, sampleRate) == 8);
static_assert(offsetof(SampleTransfer, channels) == 16);
static_assert(offsetof(SampleTransfer, frames) == 20);
static_assert(offsetof(SampleTransfer, samples) == 24);
static_assert(offsetof(SampleTransfer, framesWritten) == 32);
static_assert(offsetof(SampleTransfer, hostEvents) == 40);
static_assert(offsetof(SampleTransfer, hostLatency) == 48);
static_assert(offsetof(SampleTransfer, continuityMarker) == 56);
static_assert(offsetof(SampleTransfer, hostReserved) == 64);

// Two pairs sit 4 bytes apart without a gap: peaksWritten with outputMode at 32 and 36, and
// extraType with extraSize at 72 and 76. The closing hostReserved takes 128 - 96 = 32 bytes.
static_assert(sizeof(PeakTransfer) == 128);
static_assert(offsetof(PeakTransfer, startTime) == 0);
static_assert(offsetof(PeakTransfer, peakRate) == 8);
static_assert(offsetof(PeakTransfer, peakCount) == 16);
static_assert(offsetof(PeakTransfer, channels) == 20);
static_assert(offsetof(PeakTransfer, peaks) == 24);
static_assert(offsetof(PeakTransfer, peaksWritten) == 32);
static_assert(offsetof(PeakTransfer, outputMode) == 36);
static_assert(offsetof(PeakTransfer, absoluteTime) == 40);
static_assert(offsetof(PeakTransfer, minPeaks) == 48);
static_assert(offsetof(PeakTransfer, minPeaksWritten) == 56);
static_assert(offsetof(PeakTransfer, sampleRate) == 64);
static_assert(offsetof(PeakTransfer, extraType) == 72);
static_assert(offsetof(PeakTransfer, extraSize) == 76);
static_assert(offsetof(PeakTransfer, extraOutput) == 80);
static_assert(offsetof(PeakTransfer, hiresReader) == 88);
static_assert(offsetof(PeakTransfer, hostReserved) == 96);

// The reserved tail starts at 44, straight after markerKind, and reaches to 160, which makes 116
// bytes. A new field carved out of it must leave the total at 160.
static_assert(sizeof(MarkerTransfer) == 160);
static_assert(offsetof(MarkerTransfer, index) == 0);
static_assert(offsetof(MarkerTransfer, position) == 8);
static_assert(offsetof(MarkerTransfer, endPosition) == 16);
static_assert(offsetof(MarkerTransfer, isRegion) == 24);
static_assert(offsetof(MarkerTransfer, name) == 32);
static_assert(offsetof(MarkerTransfer, markerKind) == 40);
static_assert(offsetof(MarkerTransfer, reserved) == 44);

// The size of a pair is also the step between neighbours in an array of pairs, so a change here
// would misplace every pair after the first.
static_assert(sizeof(MetadataPair) == 16);
static_assert(offsetof(MetadataPair, key) == 0);
static_assert(offsetof(MetadataPair, value) == 8);
static_assert(sizeof(MetadataList) == 16);
static_assert(offsetof(MetadataList, pairs) == 0);
static_assert(offsetof(MetadataList, sizeBytes) == 8);

static_assert(kHostInterfaceVersion == 526);
// Comparing doubles with == is exact here, since -100000 is a whole number that a double holds
// without rounding.
static_assert(kDiscontinuousBlock == -100000.0);

// An interface class is nothing but its virtual table pointer.
static_assert(sizeof(AudioSource) == sizeof(void*));
// A data member, or a second base with a virtual table of its own, would make the object larger
// than one pointer and stop the build here.
static_assert(sizeof(AudioSink) == sizeof(void*));
static_assert(sizeof(MpegDecoderApi) == sizeof(void*));
static_assert(sizeof(Resampler) == sizeof(void*));
static_assert(sizeof(PeakReader) == sizeof(void*));
static_assert(sizeof(PeakBuilder) == sizeof(void*));
static_assert(sizeof(StateContext) == sizeof(void*));

// The Itanium ABI represents a pointer to a virtual member function as 1 + the byte offset of
// its entry in the virtual table. The destructor (slot 0) takes two entries (complete and
// deleting), so slot k >= 1 sits at entry k + 1.
template <typename Method>
long virtualSlot(Method method) {
  // The two words are the function word and the adjustment to the this pointer. An ABI with member
  // pointers of another size fails to compile here instead of having its bytes misread by the copy
  // below.
  static_assert(sizeof(Method) == 2 * sizeof(uintptr_t));
  uintptr_t words[2];
  // The language has no cast from a member pointer to an integer, so the bytes are copied out.
  std::memcpy(words, &method, sizeof words);
  // An even first word is the address of an ordinary function. A nonzero second word means that
  // the object pointer has to be shifted before the call, so the entry is not in the class's first
  // table. The -1 equals no expected slot, as those start at 1, so either case fails the test.
  if ((words[0] & 1) == 0 || words[1] != 0) return -1;  // not a virtual function
  // For AudioSource::clone the entry is 2, its byte offset 16 and the stored word 17: (17 - 1) / 8
  // - 1 = 1. The final subtraction holds only while the destructor is the first virtual member
  // declared.
  return static_cast<long>((words[0] - 1) / sizeof(void*)) - 1;
}

// One row pairs the slot the compiler assigned with the slot the interface promises; the name is
// there to identify a failing row.
struct SlotCase {
  const char* name;
  long slot;
  long expected;
};

// Numbering restarts at 1 for each class. A method inserted in the middle shifts all later ones
// and fails their rows, but one appended at the end goes unnoticed until it gets a row here. A
// method name must not be overloaded, or &Class::name would no longer tell the template which
// method is meant.
TEST(HostAbi, VirtualSlotsFollowTheFixedOrder) {
  const std::vector<SlotCase> cases = {
      {"AudioSource::clone", virtualSlot(&AudioSource::clone), 1},
      {"AudioSource::isOnline", virtualSlot(&AudioSource::isOnline), 2},
      {"AudioSource::setOnline", virtualSlot(&AudioSource::setOnline), 3},
      {"AudioSource::typeName", virtualSlot(&AudioSource::typeName), 4},
      {"AudioSource::fileName", virtualSlot(&AudioSource::fileName), 5},
      {"AudioSource::renameFile", virtualSlot(&AudioSource::renameFile), 6},
      {"AudioSource::reservedQuery", virtualSlot(&AudioSource::reservedQuery), 7},
      {"AudioSource::reservedSetter", virtualSlot(&AudioSource::reservedSetter), 8},
      {"AudioSource::channelCount", virtualSlot(&AudioSource::channelCount), 9},
      {"AudioSource::sampleRate", virtualSlot(&AudioSource::sampleRate), 10},
      {"AudioSource::lengthSeconds", virtualSlot(&AudioSource::lengthSeconds), 11},
      {"AudioSource::reservedLength", virtualSlot(&AudioSource::reservedLength), 12},
      {"AudioSource::bitsPerSample", virtualSlot(&AudioSource::bitsPerSample), 13},
      {"AudioSource::startTime", virtualSlot(&AudioSource::startTime), 14},
      {"AudioSource::showProperties", virtualSlot(&AudioSource::showProperties), 15},
      {"AudioSource::readSamples", virtualSlot(&AudioSource::readSamples), 16},
      {"AudioSource::readPeaks", virtualSlot(&AudioSource::readPeaks), 17},
      {"AudioSource::writeState", virtualSlot(&AudioSource::writeState), 18},
      {"AudioSource::readState", virtualSlot(&AudioSource::readState), 19},
      {"AudioSource::discardPeaks", virtualSlot(&AudioSource::discardPeaks), 20},
      {"AudioSource::beginPeakBuild", virtualSlot(&AudioSource::beginPeakBuild), 21},
      {"AudioSource::runPeakBuild", virtualSlot(&AudioSource::runPeakBuild), 22},
      {"AudioSource::endPeakBuild", virtualSlot(&AudioSource::endPeakBuild), 23},
      {"AudioSource::extendedCall", virtualSlot(&AudioSource::extendedCall), 24},

      {"AudioSink::describeOutput", virtualSlot(&AudioSink::describeOutput), 1},
      {"AudioSink::getHostValue", virtualSlot(&AudioSink::getHostValue), 2},
      {"AudioSink::setHostValue", virtualSlot(&AudioSink::setHostValue), 3},
      {"AudioSink::getFileName", virtualSlot(&AudioSink::getFileName), 4},
      {"AudioSink::getChannelCount", virtualSlot(&AudioSink::getChannelCount), 5},
      {"AudioSink::getLengthSeconds", virtualSlot(&AudioSink::getLengthSeconds), 6},
      {"AudioSink::getFileSize", virtualSlot(&AudioSink::getFileSize), 7},
      {"AudioSink::reservedWriter", virtualSlot(&AudioSink::reservedWriter), 8},
      {"AudioSink::writeSamples", virtualSlot(&AudioSink::writeSamples), 9},
      {"AudioSink::reservedQuery", virtualSlot(&AudioSink::reservedQuery), 10},
      {"AudioSink::peakBuilderQuery", virtualSlot(&AudioSink::peakBuilderQuery), 11},
      {"AudioSink::readPeaks", virtualSlot(&AudioSink::readPeaks), 12},
      {"AudioSink::extendedCall", virtualSlot(&AudioSink::extendedCall), 13},

      {"MpegDecoderApi::wantsInput", virtualSlot(&MpegDecoderApi::wantsInput), 1},
      {"MpegDecoderApi::addInput", virtualSlot(&MpegDecoderApi::addInput), 2},
      {"MpegDecoderApi::getOutput", virtualSlot(&MpegDecoderApi::getOutput), 3},
      {"MpegDecoderApi::consumeOutput", virtualSlot(&MpegDecoderApi::consumeOutput), 4},
      {"MpegDecoderApi::reset", virtualSlot(&MpegDecoderApi::reset), 5},
      {"MpegDecoderApi::isSynchronised", virtualSlot(&MpegDecoderApi::isSynchronised), 6},
      {"MpegDecoderApi::decode", virtualSlot(&MpegDecoderApi::decode), 7},
      {"MpegDecoderApi::sampleRate", virtualSlot(&MpegDecoderApi::sampleRate), 8},
      {"MpegDecoderApi::channelCount", virtualSlot(&MpegDecoderApi::channelCount), 9},

      {"Resampler::setRates", virtualSlot(&Resampler::setRates), 1},
      {"Resampler::reset", virtualSlot(&Resampler::reset), 2},
      {"Resampler::latency", virtualSlot(&Resampler::latency), 3},
      {"Resampler::prepare", virtualSlot(&Resampler::prepare), 4},
      {"Resampler::out", virtualSlot(&Resampler::out), 5},
      {"Resampler::configure", virtualSlot(&Resampler::configure), 6},

      {"PeakReader::maxResolution", virtualSlot(&PeakReader::maxResolution), 1},
      {"PeakReader::fill", virtualSlot(&PeakReader::fill), 2},

      {"PeakBuilder::addSamples", virtualSlot(&PeakBuilder::addSamples), 1},
      {"PeakBuilder::buildStep", virtualSlot(&PeakBuilder::buildStep), 2},
      {"PeakBuilder::lastPeaks", virtualSlot(&PeakBuilder::lastPeaks), 3},
      {"PeakBuilder::fill", virtualSlot(&PeakBuilder::fill), 4},

      {"StateContext::addLine", virtualSlot(&StateContext::addLine), 1},
      {"StateContext::getLine", virtualSlot(&StateContext::getLine), 2},
  };
  // EXPECT_EQ carries on after a failure, so one run lists every slot that has moved.
  for (const SlotCase& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

// A decoder whose every operation says which one ran; driven only through the base class, the
// way a host holding the pointer calls it.
class RecordingDecoder final : public MpegDecoderApi {
 public:
  // The log is borrowed and must outlive the decoder, because the destructor writes to it as well.
  explicit RecordingDecoder(std::vector<std::string>* log) : log_(log) {}
  // This entry proves that delete through the base pointer reaches the derived destructor.
  ~RecordingDecoder() override { log_->push_back("destroy"); }
  // The comma operator logs the call first and then yields the value to return.
  bool wantsInput() override { return note("wantsInput"), true; }
  // The result depends on length, so the caller can tell that the argument arrived intact: 7 gives
  // the object's own address, any other length gives null.
  void* addInput(const void*, int length) override {
    note("addInput");
    return length == 7 ? this : nullptr;
  }
  // The count goes back through the pointer, so this covers an output parameter; the pointer must
  // not be null.
  double* getOutput(int* count) override {
    note("getOutput");
    *count = 3;
    return nullptr;
  }
  // An argument that arrives changed is logged as "?", which makes the final comparison of the log
  // fail.
  void consumeOutput(int count) override { note(count == 2 ? "consumeOutput" : "?"); }
  void reset(bool full) override { note(full ? "reset" : "?"); }
  bool isSynchronised() override { return note("isSynchronised"), false; }
  int decode() override { return note("decode"), 11; }
  // The integer getters return different numbers (11, 44100 and 2), so a call landing in the wrong
  // one shows in the result as well as in the log.
  int sampleRate() override { return note("sampleRate"), 44100; }
  int channelCount() override { return note("channelCount"), 2; }

 private:
  void note(const char* what) { log_->push_back(what); }
  std::vector<std::string>* log_;
};

TEST(HostAbi, CallsThroughTheBaseReachTheirOverride) {
  std::vector<std::string> log;
  // A raw pointer to the base is used because deletion through that type is part of what is
  // tested.
  MpegDecoderApi* decoder = new RecordingDecoder(&log);
  // Starting from 0 means the 3 checked below can only have been stored by the override.
  int count = 0;
  EXPECT_TRUE(decoder->wantsInput());
  // The string has seven characters before its terminator, matching the length passed. The
  // returned address equals the base pointer because the only base lies at the start of the
  // object.
  EXPECT_EQ(decoder->addInput("1234567", 7), decoder);
  decoder->getOutput(&count);
  EXPECT_EQ(count, 3);
  decoder->consumeOutput(2);
  decoder->reset(true);
  EXPECT_FALSE(decoder->isSynchronised());
  EXPECT_EQ(decoder->decode(), 11);
  EXPECT_EQ(decoder->sampleRate(), 44100);
  EXPECT_EQ(decoder->channelCount(), 2);
  // The delete has to come before the log is compared, since "destroy" is its last expected entry.
  delete decoder;
  const std::vector<std::string> expected = {
      "wantsInput", "addInput",   "getOutput",    "consumeOutput", "reset",
      "isSynchronised", "decode", "sampleRate", "channelCount", "destroy"};
  EXPECT_EQ(log, expected);
}

TEST(HostAbi, ExtendedCallIntegersTravelInPointers) {
  // The extremes need all 64 bits. If a conversion passed through a 32-bit int, INTPTR_MAX would
  // come back as -1, while 0, -1 and 0x90007 would survive unchanged.
  for (intptr_t value : {intptr_t{0}, intptr_t{-1}, intptr_t{0x90007}, INTPTR_MIN, INTPTR_MAX}) {
    EXPECT_EQ(extendedInt(extendedArg(value)), value);
  }
}

// The one list every table is made from, held against the order hosts answer by position.
// This is the only other place the names are written: a reordering of the list must show.
TEST(InterfaceNames, HostFunctionsKeepTheirLookupOrderAndRequiredSet) {
  // Position counts here, so a new host function must be entered at the same place as in the list.
  // The vectors are also compared by length, so an added or dropped name fails too.
  const std::vector<std::string> expected = {
      "Resampler_Create", "format_timestr", "PeakGet_Create", "PeakBuild_CreateEx",
      "resolve_fn", "relative_fn", "GetPeakFileName", "GetPeakFileNameEx2",
      "update_disk_counters", "get_ini_file", "GetResourcePath", "GetExePath",
      "EnumCurrentSinkMetadata", "__mergesort", "GetPreferredDiskReadMode",
      "GetPreferredDiskReadModePeak", "HiresPeaksFromSource", "gOnMallocFail"};
  // Building strings makes the comparison go by text; comparing const char* elements would compare
  // addresses.
  EXPECT_EQ(std::vector<std::string>(std::begin(names::kHostFunctions),
                                     std::end(names::kHostFunctions)),
            expected);
  EXPECT_EQ(std::vector<std::string>(std::begin(names::kLocalisationHooks),
                                     std::end(names::kLocalisationHooks)),
            (std::vector<std::string>{"__localizeFunc", "__localizeMenu",
                                      "__localizeInitializeDialog", "__localizePrepareDialog"}));
  std::vector<std::string> required;
// The list macro applies this to each of its entries, giving one if statement per function in list
// order. Only the name and the flag are used; type and member are ignored.
#define MORBEX_REQUIRED(name, type, member, isRequired) \
  if (isRequired) required.push_back(name);
  // The result holds the required names in list order, so a flag switched on or off for any entry
  // changes the vector and fails the comparison below.
  MORBEX_HOST_FUNCTIONS(MORBEX_REQUIRED)
#undef MORBEX_REQUIRED
  EXPECT_EQ(required, (std::vector<std::string>{"Resampler_Create", "format_timestr",
                                                "PeakGet_Create", "PeakBuild_CreateEx",
                                                "resolve_fn"}));
}

// The MP3 settings record is 32 bytes of little-endian integers behind the sink's format code,
// the same for a host in either language standard.
TEST(Mp3EncoderRecord, LayoutAndMagic) {
  static_assert(sizeof(Mp3EncoderConfig) == 32, "eight 32-bit fields, no padding");
  // 28 + 4 = 32, so this field ends exactly where the record does.
  static_assert(offsetof(Mp3EncoderConfig, abrMeanKbps) == 28, "the last field at byte 28");
  EXPECT_EQ(static_cast<unsigned>(kMp3ConfigMagic), kMp3SinkFormatCode);
  Mp3EncodeChoice choice;
  choice.mode = Mp3EncodeMode::kAbr;
  // 256 is the smallest rate that needs a second byte, which lets the byte checks below tell the
  // two byte orders apart.
  choice.bitrateKbps = 256;
  uint8_t bytes[kMp3ConfigBytes];
  writeMp3EncoderConfig(makeMp3EncoderConfig(choice), bytes);
  // The four letters are in memory order, and 32, 0, 0, 0 is a little-endian 32, the same number
  // as the record's size. Comparing raw bytes keeps the check independent of the machine's own
  // byte order.
  const uint8_t head[] = {'l', '3', 'p', 'm', 32, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, head, sizeof head), 0);
  // Big-endian output would be 00 00 01 00 and put the 1 at byte 30.
  EXPECT_EQ(bytes[28], 0);  // 256 = 0x100
  EXPECT_EQ(bytes[29], 1);
  EXPECT_TRUE(isMp3EncoderRecord(bytes, 4));
  // The length passed decides, not the buffer: the bytes are the same as above, but three are too
  // few to hold the four letters.
  EXPECT_FALSE(isMp3EncoderRecord(bytes, 3));
  const Mp3EncoderConfig back = readMp3EncoderConfig(bytes, kMp3ConfigBytes);
  EXPECT_EQ(back.abrMeanKbps, 256);
  // The test never sets this field, so the value must come from makeMp3EncoderConfig. The next
  // check goes the other way and recovers the mode from the record.
  EXPECT_EQ(back.vbrMethod, kMp3VbrMethodAverage);
  EXPECT_EQ(modeOfConfig(back), Mp3EncodeMode::kAbr);
}

}  // namespace
}  // namespace morbex
