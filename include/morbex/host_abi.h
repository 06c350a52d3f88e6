// The binary interface between the Morbex host and its plug-in modules on Linux x86-64
// (Itanium C++ ABI). The host, the module and every test include this one header; the slot
// order of each class and the field order of each record are fixed and must not change.
//
// Every slot names the thread that may call it: [any thread] (several at once), [main thread]
// (the host's loading thread), [ui thread] (the host's user-interface thread) or [one owner]
// (one caller at a time, the object's owner, never overlapping another call on the object).
#pragma once

#include <cstddef>
#include <cstdint>

#include <morbex/windowing.h>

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
  int callerVersion;  // 0x20E
  void* mainWindow;
  // [main thread] During the entry only: offers item under name.
  int (*registerItem)(const char* name, void* item);  // nonzero: accepted
  // [main thread] During the entry only: the host function of that name.
  void* (*lookupFunction)(const char* name);  // null: not provided
};

struct SourceRegistration {
  // [any thread] A new source of the type, bound to no file yet; null: not handled.
  AudioSource* (*createSourceForType)(const char* typeName, int pass);
  // [any thread] A new source open on the file (UTF-8 name); null: not handled.
  AudioSource* (*createSourceForFile)(const char* fileName, int pass);
  // [any thread] The extensions of entry index and their description; null: none.
  const char* (*listFileExtensions)(int index, const char** description);
};

struct SinkRegistration {
  // [any thread] The sink's format code, and its display name through description.
  unsigned (*getFormatCode)(const char** description);
  // [any thread] The file extension for the settings record; null: not this module's.
  const char* (*getExtension)(const void* config, int size);
  // [ui thread] A modeless settings dialog in parentWindow for the record; null: none.
  void* (*showConfig)(const void* config, int size, void* parentWindow);
  // [any thread] A new sink writing fileName, the caller's to destroy; null: none made.
  AudioSink* (*createSink)(const char* fileName, const void* config, int size, int channels,
                           int sampleRate, bool buildPeaks);
  // [any thread] Answers code about the record without making a sink; 0: not answered.
  int (*configInfo)(int code, const void* config, int size, char* buffer);
  // code 0x80000: buffer holds at least 256 bytes
};

// Items handed to registerItem under "API_CreateMPEGdecoder", "API_mp3__createMetadataSource"
// and "open_file_reduce" (each cast to void*).
// [any thread] "API_CreateMPEGdecoder": a new decoder, the caller's; null: no memory.
using CreateMpegDecoderFn = MpegDecoderApi* (*)();
// [any thread] "API_mp3__createMetadataSource": a source of the tags and format; null: none.
using CreateMetadataSourceFn = AudioSource* (*)(const char* fileName);
// [any thread] "open_file_reduce": closes idle files (1: a few, 2: all); returns how many.
using OpenFileReduceFn = int (*)(int flags);

// [ui thread] The windowing layer's dialog procedure (include/morbex/windowing.h).
using DialogProc = MwDialogProc;

// Host functions, fetched by name through PluginInfo::lookupFunction.
// [any thread] "Resampler_Create": a new resampler, owned and destroyed by the caller.
using ResamplerCreateFn = Resampler* (*)();
// [any thread] "format_timestr": seconds as a time text, at most size bytes.
using FormatTimeStrFn = void (*)(double seconds, char* text, int size);
// [any thread] "PeakGet_Create": a reader of file's peaks, the caller's; null: no peak file.
using PeakGetCreateFn = PeakReader* (*)(const char* file, int rate, int channels);
// [any thread] "PeakBuild_CreateEx": a builder, the caller's, that takes over source.
using PeakBuildCreateExFn = PeakBuilder* (*)(AudioSource* source, const char* file, int rate,
                                             int channels, int flags);
// [any thread] "resolve_fn": the full path of a name stored in a project.
using ResolveFnFn = void (*)(const char* stored, char* text, int size);
// [any thread] "relative_fn": the form of name to store in a project.
using RelativeFnFn = void (*)(const char* name, char* text, int size);
// [any thread] "GetPeakFileName": a name of file's peak file.
using GetPeakFileNameFn = void (*)(const char* file, char* text, int size);
// [any thread] "GetPeakFileNameEx2": the path of file's side file of extension, to read or write.
using GetPeakFileNameEx2Fn = void (*)(const char* file, char* text, int size, bool forWrite,
                                      const char* extension);
// [any thread] "update_disk_counters": counts bytes read and written; a failed write, a code.
using UpdateDiskCountersFn = void (*)(int bytesRead, int bytesWritten);
// [any thread] "get_ini_file": the path of the host's settings file.
using GetIniFileFn = const char* (*)();
// [any thread] "EnumCurrentSinkMetadata": the render's value at index; null past the last.
using EnumCurrentSinkMetadataFn = const char* (*)(int index, const char** key);
// [any thread] "__mergesort": a stable sort of count items of itemSize bytes.
using MergeSortFn = void (*)(void* items, size_t count, size_t itemSize,
                             int (*compare)(const void*, const void*), void* scratch);
// [any thread] "GetPreferredDiskReadMode(Peak)": may change the reader's defaults.
using GetPreferredDiskReadModeFn = void (*)(int* mode, int* bufferCount, int* bufferSize);
// [any thread] "HiresPeaksFromSource": serves a fine peak request by reading source.
using HiresPeaksFromSourceFn = void (*)(AudioSource* source, PeakTransfer* transfer);
// [any thread] "gOnMallocFail": an allocation of bytes failed.
using OnMallocFailFn = void (*)(int bytes);
// [any thread] "__localizeFunc": the translation of text in section.
using LocalizeFuncFn = const char* (*)(const char* text, const char* section, int flags);
// [ui thread] "__localizePrepareDialog": the procedure to run a dialog with; null: as is.
using LocalizePrepareDialogFn = DialogProc (*)(const char* prefix, void* instance,
                                               const char* templateName, DialogProc procedure,
                                               intptr_t parameter, void* area, int areaSize);
// [main thread] Fetched by the entry but never called: "GetResourcePath", "GetExePath",
// "__localizeMenu", "__localizeInitializeDialog".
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
  double startTime;  // host
  double peakRate;   // resolution wanted, peaks per second
  int peakCount;     // size of the request
  int channels;      // host
  double* peaks;     // host
  int peaksWritten;
  int outputMode;       // host
  double absoluteTime;  // host
  double* minPeaks;     // host
  int minPeaksWritten;  // host
  double sampleRate;    // host
  int extraType;        // type code of the extra output (0x67 ...)
  int extraSize;        // host
  void* extraOutput;
  PeakReader* hiresReader;  // the PeakReader lent to "HiresPeaksFromSource"
  double hostReserved[4];   // host
};

struct MarkerTransfer {  // cleared whole (sizeof == 160) before it is filled
  int index;
  double position;     // seconds
  double endPosition;  // seconds
  bool isRegion;
  const char* name;
  int markerKind;      // 4: chapter, 0: other
  char reserved[112];  // pads the record to 160 bytes on x86-64
};

struct MetadataPair {
  char* key;
  char* value;
};

struct MetadataList {  // the module's MetadataMap begins with this record
  MetadataPair* pairs;
  int sizeBytes;  // number of pairs x sizeof(MetadataPair)
};

static_assert(sizeof(void*) != 8 || sizeof(SampleTransfer) == 96, "SampleTransfer layout");
static_assert(sizeof(void*) != 8 || sizeof(PeakTransfer) == 128, "PeakTransfer layout");
static_assert(sizeof(void*) != 8 || sizeof(MarkerTransfer) == 160, "MarkerTransfer layout");
static_assert(sizeof(void*) != 8 || sizeof(MetadataPair) == 16, "MetadataPair layout");
static_assert(sizeof(void*) != 8 || sizeof(MetadataList) == 16, "MetadataList layout");
static_assert(sizeof(void*) != 8 || sizeof(PluginInfo) == 32, "PluginInfo layout");
static_assert(sizeof(void*) != 8 || offsetof(SampleTransfer, framesWritten) == 32,
              "SampleTransfer");
static_assert(sizeof(void*) != 8 || offsetof(SampleTransfer, continuityMarker) == 56,
              "SampleTransfer");
static_assert(sizeof(void*) != 8 || offsetof(PeakTransfer, sampleRate) == 64, "PeakTransfer");
static_assert(sizeof(void*) != 8 || offsetof(PeakTransfer, hiresReader) == 88, "PeakTransfer");
static_assert(sizeof(void*) != 8 || offsetof(MarkerTransfer, name) == 32, "MarkerTransfer");

// ---- Objects the host implements -----------------------------------------------------------

class Resampler {
 public:
  // [one owner] Owned by the caller of "Resampler_Create"; one read uses it at a time.
  virtual ~Resampler() = default;  // 0
  // [one owner] Input and output rates in Hz, set before every block.
  virtual void setRates(double inRate, double outRate) = 0;  // 1
  // [one owner] Forgets the input held, as after a seek.
  virtual void reset() = 0;  // 2
  // [one owner] The delay the filter adds.
  virtual double latency() = 0;  // 3 seconds
  // [one owner] Input frames needed for framesOut; *input: where to write them.
  virtual int prepare(int framesOut, int channels, double** input) = 0;  // 4 frames in needed
  // [one owner] Turns the framesIn frames written at *input into output.
  virtual int out(double* output, int framesIn, int framesOut, int channels) = 0;  // 5 frames made
  // [one owner] Block size and the source's resampling mode, before every block.
  virtual void configure(int blockSize, int mode, int reserved1, int reserved2) = 0;  // 6
};

class PeakReader {
 public:
  // [one owner] Destroyed by its owner once no fill can still be running.
  virtual ~PeakReader() = default;  // 0
  // [any thread] The finest resolution the peak file holds.
  virtual double maxResolution() = 0;  // 1 peaks per second
  // [any thread] Serves the request from the peak file.
  virtual void fill(PeakTransfer* transfer) = 0;  // 2
};

class PeakBuilder {
 public:
  // [one owner] Ends the build; destroyed once no fill can still be running.
  virtual ~PeakBuilder() = default;  // 0
  // [one owner] A render's samples: channels[c][offset + i * spacing].
  virtual void addSamples(double** channels, int frames, int channelCount, int offset,
                          int spacing) = 0;  // 1
  // [one owner] Builds the next stretch from the source; nonzero while more remains.
  virtual int buildStep() = 0;  // 2
  // [one owner] Levels of the samples added since the last call, up to count.
  virtual int lastPeaks(int count, double* buffer) = 0;  // 3
  // [any thread] Serves the peaks built so far while the build goes on.
  virtual void fill(PeakTransfer* transfer) = 0;  // 4
};

// Project state: one object writes or reads.
class StateContext {
 public:
  // [one owner] The host's, lent to one writeState or readState call.
  virtual ~StateContext() = default;  // 0
  // [one owner] Writes one printf-formatted line.
  virtual void addLine(const char* format, ...) = 0;  // 1
  // [one owner] Reads the next line into text, at most size bytes.
  virtual int getLine(char* text, int size) = 0;  // 2 nonzero: no line left
};

// ---- Objects the module implements ---------------------------------------------------------

class AudioSource {
 public:
  // [one owner] No other call on the source runs or follows.
  virtual ~AudioSource() = default;  // 0
  // [any thread] A new source on the same file with the same settings.
  virtual AudioSource* clone() = 0;  // 1
  // [any thread] True when the file is open and its format known.
  virtual bool isOnline() = 0;  // 2
  // [one owner] Closes the file (false) or opens it again (true).
  virtual void setOnline(bool online) = 0;  // 3
  // [any thread] The name of the source type ("MP3").
  virtual const char* typeName() = 0;  // 4
  // [any thread] The UTF-8 file name; valid until the source is rebound.
  virtual const char* fileName() = 0;  // 5
  // [one owner] Binds the source to another name; files opened later use it.
  virtual int renameFile(const char* name) = 0;  // 6
  // [any thread] Reserved.
  virtual void* reservedQuery() = 0;  // 7
  // [any thread] Reserved.
  virtual void reservedSetter(void* value) = 0;  // 8
  // [any thread] Channels of the file.
  virtual int channelCount() = 0;  // 9
  // [any thread] Sample rate of the file in Hz; 0 without a format.
  virtual double sampleRate() = 0;  // 10
  // [any thread] Seconds of audio, without the encoder's delay and padding when removed.
  virtual double lengthSeconds() = 0;  // 11
  // [any thread] Reserved.
  virtual double reservedLength() = 0;  // 12
  // [any thread] Bits per sample to show; 0: none.
  virtual int bitsPerSample() = 0;  // 13
  // [any thread] The start time the file records, in seconds; -1.0: none.
  virtual double startTime() = 0;  // 14
  // [ui thread] Runs the modal properties dialog over parentWindow.
  virtual int showProperties(void* parentWindow) = 0;  // 15
  // [any thread] Fills one block; reads of one source may run at once.
  virtual void readSamples(SampleTransfer* transfer) = 0;  // 16
  // [any thread] Serves a peak request, alongside reads on other threads.
  virtual void readPeaks(PeakTransfer* transfer) = 0;  // 17
  // [ui thread] Writes the source's project state through writer.
  virtual void writeState(StateContext* writer) = 0;  // 18
  // [one owner] Reads the state back and rebinds; 0: block end, -1: lines ran out.
  virtual int readState(const char* firstLine, StateContext* reader) = 0;  // 19
  // [any thread] Drops the file's peak objects; with deleteFiles, its peak files.
  virtual void discardPeaks(bool deleteFiles) = 0;  // 20
  // [any thread] One build at a time: starts one when peaks are missing; 1: it runs.
  virtual int beginPeakBuild() = 0;  // 21
  // [any thread] One step of the running build; nonzero while more remains.
  virtual int runPeakBuild() = 0;  // 22
  // [any thread] Ends the build and opens the peak file it wrote.
  virtual void endPeakBuild() = 0;  // 23
  // [any thread] The call of code (extended:: in interface_names.h); 0: not answered.
  virtual int extendedCall(int code, void* a, void* b, void* c) = 0;  // 24
};

class AudioSink {
 public:
  // [one owner] The end of the render: finishes and closes the file.
  virtual ~AudioSink() = default;  // 0
  // [one owner] The output format as text, at most size bytes.
  virtual void describeOutput(char* text, int size) = 0;  // 1
  // [one owner] The value last given to setHostValue.
  virtual double getHostValue() = 0;  // 2
  // [one owner] A value of the host's that the sink keeps for it.
  virtual void setHostValue(double value) = 0;  // 3
  // [one owner] The file being written.
  virtual const char* getFileName() = 0;  // 4
  // [one owner] Channels written to the file.
  virtual int getChannelCount() = 0;  // 5
  // [one owner] Seconds of audio received so far.
  virtual double getLengthSeconds() = 0;  // 6
  // [one owner] Bytes written so far.
  virtual int64_t getFileSize() = 0;  // 7
  // [one owner] Reserved.
  virtual void reservedWriter(void* a, void* b, void* c, void* d) = 0;  // 8
  // [one owner] The render's next block: channels[c][offset + i * spacing].
  virtual void writeSamples(double** channels, int frames, int channelCount, int offset,
                            int spacing) = 0;  // 9
  // [one owner] Reserved.
  virtual int reservedQuery() = 0;  // 10
  // [one owner] Its peak builder's lastPeaks; 0 without one.
  virtual int peakBuilderQuery(int count, double* buffer) = 0;  // 11
  // [one owner] Peaks of what was written so far; none without a builder.
  virtual void readPeaks(PeakTransfer* transfer) = 0;  // 12
  // [one owner] The call of code; 0: not answered.
  virtual int extendedCall(int code, void* a, void* b, void* c) = 0;  // 13
};

class MpegDecoderApi {
 public:
  // [one owner] Owned by the factory's caller, used by one thread at a time.
  virtual ~MpegDecoderApi() = default;  // 0
  // [one owner] True while fewer than 4096 unread input bytes wait.
  virtual bool wantsInput() = 0;  // 1
  // [one owner] Appends length bytes (null: room to fill); their address.
  virtual void* addInput(const void* bytes, int length) = 0;  // 2
  // [one owner] The first unread sample value and how many wait; null: none.
  virtual double* getOutput(int* count) = 0;  // 3 count: values, not frames
  // [one owner] Marks count values read.
  virtual void consumeOutput(int count) = 0;  // 4
  // [one owner] Empties both queues; full also forgets the stream's format.
  virtual void reset(bool full) = 0;  // 5
  // [one owner] True once the stream is found; the format answers hold from then.
  virtual bool isSynchronised() = 0;  // 6
  // [one owner] Decodes at most one frame; negative: too many bytes skipped.
  virtual int decode() = 0;  // 7
  // [one owner] The rate of the frame header last examined.
  virtual int sampleRate() = 0;  // 8
  // [one owner] The channels of the frame header last examined.
  virtual int channelCount() = 0;  // 9
};

// [any thread] Integer arguments of extendedCall travel in the pointer-sized arguments.
inline void* extendedArg(intptr_t value) { return reinterpret_cast<void*>(value); }
// [any thread] The integer such an argument carries.
inline intptr_t extendedInt(void* arg) { return reinterpret_cast<intptr_t>(arg); }

}  // namespace morbex

// [main thread] The module's only exported symbol, called once on loading; 1: registered.
extern "C" int MorbexPluginEntry(void* instance, morbex::PluginInfo* info);
