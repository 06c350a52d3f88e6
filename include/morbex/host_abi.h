// The binary interface between the Morbex host and its plug-in modules on Linux x86-64
// (Itanium C++ ABI). The host, the module and every test include this one header; the slot
// order of each class and the field order of each record are fixed and must not change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morbex {

class AudioSource;
class AudioSink;
class MpegDecoderApi;
class Resampler;
class PeakReader;
class PeakBuilder;
class StateContext;
struct PeakTransfer;

// Interface version the host passes in PluginInfo::callerVersion.
constexpr int kHostInterfaceVersion = 0x20E;

struct PluginInfo {
  int callerVersion;                                 // 0x20E
  void* mainWindow;
  int (*registerItem)(const char* name, void* item);  // nonzero: accepted
  void* (*lookupFunction)(const char* name);         // null: not provided
};

struct SourceRegistration {
  AudioSource* (*createSourceForType)(const char* typeName, int pass);
  AudioSource* (*createSourceForFile)(const char* fileName, int pass);
  const char* (*listFileExtensions)(int index, const char** description);
};

struct SinkRegistration {
  unsigned (*getFormatCode)(const char** description);
  const char* (*getExtension)(const void* config, int size);
  void* (*showConfig)(const void* config, int size, void* parentWindow);
  AudioSink* (*createSink)(const char* fileName, const void* config, int size, int channels,
                           int sampleRate, bool buildPeaks);
  int (*configInfo)(int code, const void* config, int size, char* buffer);
  // code 0x80000: buffer holds at least 256 bytes
};

// Items handed to registerItem under "API_CreateMPEGdecoder", "API_mp3__createMetadataSource"
// and "open_file_reduce" (each cast to void*).
using CreateMpegDecoderFn = MpegDecoderApi* (*)();
using CreateMetadataSourceFn = AudioSource* (*)(const char* fileName);
using OpenFileReduceFn = int (*)(int flags);

// The windowing layer's dialog procedure.
using DialogProc = intptr_t (*)(void* window, unsigned message, uintptr_t wParam, intptr_t lParam);

// Host functions, fetched by name through PluginInfo::lookupFunction.
using ResamplerCreateFn = Resampler* (*)();
using FormatTimeStrFn = void (*)(double seconds, char* text, int size);
using PeakGetCreateFn = PeakReader* (*)(const char* file, int rate, int channels);
using PeakBuildCreateExFn = PeakBuilder* (*)(AudioSource* source, const char* file, int rate,
                                             int channels, int flags);
using ResolveFnFn = void (*)(const char* stored, char* text, int size);
using RelativeFnFn = void (*)(const char* name, char* text, int size);
using GetPeakFileNameFn = void (*)(const char* file, char* text, int size);
using GetPeakFileNameEx2Fn = void (*)(const char* file, char* text, int size, bool forWrite,
                                      const char* extension);
using UpdateDiskCountersFn = void (*)(int bytesRead, int bytesWritten);
using GetIniFileFn = const char* (*)();
using EnumCurrentSinkMetadataFn = const char* (*)(int index, const char** key);
using MergeSortFn = void (*)(void* items, size_t count, size_t itemSize,
                             int (*compare)(const void*, const void*), void* scratch);
using GetPreferredDiskReadModeFn = void (*)(int* mode, int* bufferCount, int* bufferSize);
using HiresPeaksFromSourceFn = void (*)(AudioSource* source, PeakTransfer* transfer);
using OnMallocFailFn = void (*)(int bytes);
using LocalizeFuncFn = const char* (*)(const char* text, const char* section, int flags);
using LocalizePrepareDialogFn = DialogProc (*)(const char* prefix, void* instance,
                                               const char* templateName, DialogProc procedure,
                                               intptr_t parameter, void* area, int areaSize);
// Fetched but never called: "GetResourcePath", "GetExePath", "__localizeMenu",
// "__localizeInitializeDialog".
using UnusedHostFn = void* (*)();

// ---- Records -------------------------------------------------------------------------------

// continuityMarker value meaning "this block does not follow the previous one".
constexpr double kDiscontinuousBlock = -100000.0;

struct SampleTransfer {
  double startTime;         // seconds of source time
  double sampleRate;        // wanted
  int channels;             // wanted
  int frames;               // wanted
  double* samples;          // interleaved, channels x frames
  int framesWritten;        // set by the module
  void* hostEvents;         // host
  double hostLatency;       // host
  double continuityMarker;  // kDiscontinuousBlock: this block does not follow the previous one
  double hostReserved[4];   // host
};

struct PeakTransfer {
  double startTime;         // host
  double peakRate;          // resolution wanted, peaks per second
  int peakCount;            // size of the request
  int channels;             // host
  double* peaks;            // host
  int peaksWritten;
  int outputMode;           // host
  double absoluteTime;      // host
  double* minPeaks;         // host
  int minPeaksWritten;      // host
  double sampleRate;        // host
  int extraType;            // type code of the extra output (0x67 ...)
  int extraSize;            // host
  void* extraOutput;
  PeakReader* hiresReader;  // the PeakReader lent to "HiresPeaksFromSource"
  double hostReserved[4];   // host
};

struct MarkerTransfer {     // cleared whole (sizeof == 160) before it is filled
  int index;
  double position;          // seconds
  double endPosition;       // seconds
  bool isRegion;
  const char* name;
  int markerKind;           // 4: chapter, 0: other
  char reserved[112];       // pads the record to 160 bytes on x86-64
};

struct MetadataPair {
  char* key;
  char* value;
};

struct MetadataList {       // the module's MetadataMap begins with this record
  MetadataPair* pairs;
  int sizeBytes;            // number of pairs x sizeof(MetadataPair)
};

static_assert(sizeof(void*) != 8 || sizeof(SampleTransfer) == 96, "SampleTransfer layout");
static_assert(sizeof(void*) != 8 || sizeof(PeakTransfer) == 128, "PeakTransfer layout");
static_assert(sizeof(void*) != 8 || sizeof(MarkerTransfer) == 160, "MarkerTransfer layout");
static_assert(sizeof(void*) != 8 || sizeof(MetadataPair) == 16, "MetadataPair layout");
static_assert(sizeof(void*) != 8 || sizeof(MetadataList) == 16, "MetadataList layout");
static_assert(sizeof(void*) != 8 || sizeof(PluginInfo) == 32, "PluginInfo layout");
static_assert(sizeof(void*) != 8 || offsetof(SampleTransfer, framesWritten) == 32, "SampleTransfer");
static_assert(sizeof(void*) != 8 || offsetof(SampleTransfer, continuityMarker) == 56, "SampleTransfer");
static_assert(sizeof(void*) != 8 || offsetof(PeakTransfer, sampleRate) == 64, "PeakTransfer");
static_assert(sizeof(void*) != 8 || offsetof(PeakTransfer, hiresReader) == 88, "PeakTransfer");
static_assert(sizeof(void*) != 8 || offsetof(MarkerTransfer, name) == 32, "MarkerTransfer");

// ---- Objects the host implements -----------------------------------------------------------

class Resampler {
 public:
  virtual ~Resampler() = default;                                            // 0
  virtual void setRates(double inRate, double outRate) = 0;                  // 1
  virtual void reset() = 0;                                                  // 2
  virtual double latency() = 0;                                              // 3 seconds
  virtual int prepare(int framesOut, int channels, double** input) = 0;      // 4 frames in needed
  virtual int out(double* output, int framesIn, int framesOut, int channels) = 0;  // 5 frames made
  virtual void configure(int blockSize, int mode, int reserved1, int reserved2) = 0;  // 6
};

class PeakReader {
 public:
  virtual ~PeakReader() = default;                                           // 0
  virtual double maxResolution() = 0;                                        // 1 peaks per second
  virtual void fill(PeakTransfer* transfer) = 0;                             // 2
};

class PeakBuilder {
 public:
  virtual ~PeakBuilder() = default;                                          // 0
  virtual void addSamples(double** channels, int frames, int channelCount, int offset,
                          int spacing) = 0;                                  // 1
  virtual int buildStep() = 0;                                               // 2
  virtual int lastPeaks(int count, double* buffer) = 0;                      // 3
  virtual void fill(PeakTransfer* transfer) = 0;                             // 4
};

// Project state: one object writes or reads.
class StateContext {
 public:
  virtual ~StateContext() = default;                                         // 0
  virtual void addLine(const char* format, ...) = 0;                         // 1
  virtual int getLine(char* text, int size) = 0;                             // 2 nonzero: no line left
};

// ---- Objects the module implements ---------------------------------------------------------

class AudioSource {
 public:
  virtual ~AudioSource() = default;                                          // 0
  virtual AudioSource* clone() = 0;                                          // 1
  virtual bool isOnline() = 0;                                               // 2
  virtual void setOnline(bool online) = 0;                                   // 3
  virtual const char* typeName() = 0;                                        // 4
  virtual const char* fileName() = 0;                                        // 5
  virtual int renameFile(const char* name) = 0;                              // 6
  virtual void* reservedQuery() = 0;                                         // 7
  virtual void reservedSetter(void* value) = 0;                              // 8
  virtual int channelCount() = 0;                                            // 9
  virtual double sampleRate() = 0;                                           // 10
  virtual double lengthSeconds() = 0;                                        // 11
  virtual double reservedLength() = 0;                                       // 12
  virtual int bitsPerSample() = 0;                                           // 13
  virtual double startTime() = 0;                                            // 14
  virtual int showProperties(void* parentWindow) = 0;                        // 15
  virtual void readSamples(SampleTransfer* transfer) = 0;                    // 16
  virtual void readPeaks(PeakTransfer* transfer) = 0;                        // 17
  virtual void writeState(StateContext* writer) = 0;                         // 18
  virtual int readState(const char* firstLine, StateContext* reader) = 0;    // 19
  virtual void discardPeaks(bool deleteFiles) = 0;                           // 20
  virtual int beginPeakBuild() = 0;                                          // 21
  virtual int runPeakBuild() = 0;                                            // 22
  virtual void endPeakBuild() = 0;                                           // 23
  virtual int extendedCall(int code, void* a, void* b, void* c) = 0;         // 24
};

class AudioSink {
 public:
  virtual ~AudioSink() = default;                                            // 0
  virtual void describeOutput(char* text, int size) = 0;                     // 1
  virtual double getHostValue() = 0;                                         // 2
  virtual void setHostValue(double value) = 0;                               // 3
  virtual const char* getFileName() = 0;                                     // 4
  virtual int getChannelCount() = 0;                                         // 5
  virtual double getLengthSeconds() = 0;                                     // 6
  virtual int64_t getFileSize() = 0;                                         // 7
  virtual void reservedWriter(void* a, void* b, void* c, void* d) = 0;       // 8
  virtual void writeSamples(double** channels, int frames, int channelCount, int offset,
                            int spacing) = 0;                                // 9
  virtual int reservedQuery() = 0;                                           // 10
  virtual int peakBuilderQuery(int count, double* buffer) = 0;               // 11
  virtual void readPeaks(PeakTransfer* transfer) = 0;                        // 12
  virtual int extendedCall(int code, void* a, void* b, void* c) = 0;         // 13
};

class MpegDecoderApi {
 public:
  virtual ~MpegDecoderApi() = default;                                       // 0
  virtual bool wantsInput() = 0;                                             // 1
  virtual void* addInput(const void* bytes, int length) = 0;                 // 2
  virtual double* getOutput(int* count) = 0;                                 // 3 count: values, not frames
  virtual void consumeOutput(int count) = 0;                                 // 4
  virtual void reset(bool full) = 0;                                         // 5
  virtual bool isSynchronised() = 0;                                         // 6
  virtual int decode() = 0;                                                  // 7
  virtual int sampleRate() = 0;                                              // 8
  virtual int channelCount() = 0;                                            // 9
};

// Integer arguments of extendedCall travel in the pointer-sized arguments.
inline void* extendedArg(intptr_t value) { return reinterpret_cast<void*>(value); }
inline intptr_t extendedInt(void* arg) { return reinterpret_cast<intptr_t>(arg); }

}  // namespace morbex

// The module's only exported symbol.
extern "C" int MorbexPluginEntry(void* instance, morbex::PluginInfo* info);
