// The whole file path as the host drives it: the input becomes a file, the module is entered
// with a small host function table, and the file is opened through the "pcmsrc" record, read
// through readSamples with a plan of block sizes, times, rates and channel counts, queried,
// cloned, taken offline and back, and destroyed; the metadata-only source reads the same file.
// When the plan asks, before the rest of it, a source of the file must keep its timeline: the
// length it reports is what a linear read of the whole file delivers (two whole reads: most of
// a run's time, hence on a bit of the plan).
//
// Input: a plan of kPlanBytes bytes (missing bytes read as 0), then the file's bytes.
//   byte 0: bits 0-2 the host's disk read preferences (some of them out of range), bit 3
//           make the metadata-only source before the playable one, bit 4 start with latency
//           correction off
//   byte 1: number of reads (low 3 bits, + 1), bit 3 check the timeline first
//   then per read 4 bytes: start-time kind and discontinuity, a time parameter, block size and
//           rate, channel count and an action taken before the read.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <morbex/interface_names.h>
#include <morbex/host_abi.h>

#include "fileio/frame_index.h"
#include "source/module_state.h"
#include "source/mp3_file_info.h"
#include "source/mp3_source.h"
#include "source/open_file_reduce.h"
#include "exact_buffer.h"
#include "scratch_file.h"

namespace {

constexpr size_t kReadCount = 8;
constexpr size_t kPlanBytes = 2 + 4 * kReadCount;
constexpr int kFirstPass = 5;
constexpr int kMaxResamplerFrames = 1 << 16;
using morbex::kReduceForce;
using morbex::kReduceIncremental;
using morbex::extended::kGetAverageBitrate;
using morbex::extended::kGetFieldValue;
using morbex::extended::kGetPropertiesText;
using morbex::extended::kReleaseOwnedContexts;
using morbex::extended::kSetResampleMode;

const morbex::SourceRegistration* gSources = nullptr;
morbex::CreateMetadataSourceFn gCreateMetadataSource = nullptr;
morbex::OpenFileReduceFn gReduce = nullptr;
int gDiskMode = 0;

// A host resampler of the simplest kind (nearest input sample), strict about its buffers so
// that the module's use of them is checked: it hands out exactly the frames it asks for.
class NearestResampler final : public morbex::Resampler {
 public:
  void setRates(double in, double out) override {
    ratio_ = (in > 0 && out > 0 && std::isfinite(in / out)) ? in / out : 1.0;
    ratio_ = std::clamp(ratio_, 1.0 / 64, 64.0);
  }
  void reset() override {}
  double latency() override { return 0.0; }
  int prepare(int framesOut, int channels, double** input) override {
    framesOut = std::clamp(framesOut, 0, kMaxResamplerFrames);
    channels_ = std::max(channels, 0);
    framesIn_ = std::min(kMaxResamplerFrames, static_cast<int>(std::ceil(framesOut * ratio_)));
    // The module writes every frame it hands over; the rest is poisoned.
    buffer_ = storage_.get(static_cast<size_t>(framesIn_) * static_cast<size_t>(channels_));
    *input = buffer_;
    return framesIn_;
  }
  // The harness's own loops over every sample are no coverage worth counting.
  __attribute__((no_sanitize("coverage"))) int out(double* output, int framesIn, int framesOut,
                                                   int channels) override {
    if (framesIn < 0 || framesIn > framesIn_ || std::max(channels, 0) != channels_) std::abort();
    int made = std::min(framesOut, static_cast<int>(framesIn / ratio_));
    for (int i = 0; i < made; ++i) {
      const size_t from = std::min<size_t>(static_cast<size_t>(i * ratio_), framesIn - 1);
      for (int ch = 0; ch < channels; ++ch) output[i * channels + ch] = buffer_[from * channels + ch];
    }
    return std::max(made, 0);
  }
  void configure(int, int, int, int) override {}

 private:
  double ratio_ = 1.0;
  int channels_ = 0;
  int framesIn_ = 0;
  fuzz::ExactBuffer storage_;
  double* buffer_ = nullptr;
};

// Hands back the given lines, then reports the end; writes go nowhere.
class ScriptedState final : public morbex::StateContext {
 public:
  explicit ScriptedState(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  void addLine(const char*, ...) override {}
  int getLine(char* text, int size) override {
    if (next_ >= lines_.size() || size <= 0) return 1;
    std::snprintf(text, static_cast<size_t>(size), "%s", lines_[next_++].c_str());
    return 0;
  }

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

morbex::Resampler* createResampler() { return new NearestResampler(); }
void formatTime(double seconds, char* text, int size) {
  if (text && size > 0) std::snprintf(text, static_cast<size_t>(size), "%.3f", seconds);
}
morbex::PeakReader* noPeakReader(const char*, int, int) { return nullptr; }
morbex::PeakBuilder* noPeakBuilder(morbex::AudioSource*, const char*, int, int, int) {
  return nullptr;
}
void copyName(const char* name, char* text, int size) {
  if (text && size > 0) std::snprintf(text, static_cast<size_t>(size), "%s", name ? name : "");
}
void diskReadMode(int* mode, int* bufferCount, int* bufferSize) {
  static const int kModes[8][3] = {{0, 1, 8192},  {1, 2, 8192},   {-1, 2, 8192},
                                   {2, 4, 32768}, {0, 0, 0},      {1, 1000, 1 << 30},
                                   {-1, -3, -8192}, {7, 2, 100}};
  *mode = kModes[gDiskMode][0];
  *bufferCount = kModes[gDiskMode][1];
  *bufferSize = kModes[gDiskMode][2];
}

void countDiskBytes(int, int) {}

// The host functions this host offers, each checked against the type its name requires.
const morbex::HostFunctionSet kFunctions = {
    .resamplerCreate = createResampler,
    .formatTimeStr = formatTime,
    .peakGetCreate = noPeakReader,
    .peakBuildCreateEx = noPeakBuilder,
    .resolveFn = copyName,
    .relativeFn = copyName,
    .updateDiskCounters = countDiskBytes,
    .getPreferredDiskReadMode = diskReadMode,
    .getPreferredDiskReadModePeak = diskReadMode,
};

void* lookup(const char* name) {
#define MORBEX_ANSWER(functionName, type, member, ...) \
  if (std::strcmp(name, functionName) == 0) return reinterpret_cast<void*>(kFunctions.member);
  MORBEX_HOST_FUNCTIONS(MORBEX_ANSWER)
  MORBEX_LOCALISATION_HOOKS(MORBEX_ANSWER)
#undef MORBEX_ANSWER
  return nullptr;
}

int registerItem(const char* name, void* item) {
  const std::string n(name);
  if (n == morbex::names::kSourceType) gSources = static_cast<const morbex::SourceRegistration*>(item);
  if (n == morbex::names::kMetadataSourceFactory) {
    gCreateMetadataSource = reinterpret_cast<morbex::CreateMetadataSourceFn>(item);
  }
  if (n == morbex::names::kOpenFileReduce) gReduce = reinterpret_cast<morbex::OpenFileReduceFn>(item);
  return 1;
}

// The file's bytes repeated to newSize bytes.
void resizeFile(const uint8_t* data, size_t size, size_t newSize) {
  std::vector<uint8_t> bytes(newSize);
  for (size_t i = 0; i < newSize; ++i) bytes[i] = data[i % size];
  fuzz::writeScratchFile(bytes.data(), bytes.size());
}

void queryInfo(morbex::AudioSource& source) {
  source.isOnline();
  source.typeName();
  source.fileName();
  source.channelCount();
  source.sampleRate();
  source.lengthSeconds();
  source.reservedLength();
  source.bitsPerSample();
  source.startTime();
}

void queryMetadataSource(morbex::AudioSource& source) {
  queryInfo(source);
  static const char* const kFields[] = {"TITLE", "ARTIST", "ALBUM", "TRACKNUMBER", "YEAR", "DATE",
                                        "GENRE", "COMMENT", "DESC", "BPM", "KEY", "DB_CUSTOM",
                                        "MORBEX"};
  char text[64];
  for (const char* field : kFields) {
    int length = source.extendedCall(kGetFieldValue, const_cast<char*>(field), text,
                                     reinterpret_cast<void*>(static_cast<intptr_t>(sizeof text)));
    if (length < 0 || static_cast<size_t>(length) >= sizeof text) std::abort();
  }
  double bitrate = 0;
  source.extendedCall(kGetAverageBitrate, &bitrate, nullptr, nullptr);
  source.readSamples(nullptr);
}

void makeMetadataSource() {
  if (!gCreateMetadataSource) return;
  morbex::AudioSource* source = gCreateMetadataSource(fuzz::scratchPath().c_str());
  if (!source) return;
  queryMetadataSource(*source);
  delete source;
}

void readProperties(morbex::AudioSource& source) {
  char text[256];
  const int length = source.extendedCall(
      kGetPropertiesText, text, reinterpret_cast<void*>(static_cast<intptr_t>(sizeof text)), nullptr);
  if (length < 0 || std::memchr(text, '\0', sizeof text) == nullptr) std::abort();
}

void setLatencyCorrection(morbex::AudioSource& source, bool correct) {
  const std::string line =
      std::string("FILE \"") + fuzz::scratchPath() + "\" " + (correct ? "1" : "0");
  ScriptedState state({line, ">"});
  source.readState("<MP3", &state);
}

double startTimeFor(uint8_t kind, uint8_t param, double rate, double length, double previousEnd) {
  static const double kExtremes[] = {-1e300, 1e300, std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(), -1e-9, 4.0e18,
                                     -4.0e18, 1e12, -1e12, 2147483648.0, -2147483649.0,
                                     std::numeric_limits<double>::denorm_min()};
  const double r = rate > 0 ? rate : 44100;
  switch (kind & 7) {
    case 0: return previousEnd;
    case 1: return 0.0;
    case 2: return -param * 0.01;
    case 3: return length * param / 255.0;
    case 4: return length + param * 0.01;
    case 5: return kExtremes[param % (sizeof kExtremes / sizeof kExtremes[0])];
    case 6: return param * 97 / r;
    default: return previousEnd - (param % 16) / r;
  }
}

double rateFor(uint8_t selector, double fileRate) {
  switch (selector & 15) {
    case 0: return fileRate;
    case 1: return fileRate + 0.000001;
    case 2: return 44100;
    case 3: return 48000;
    case 4: return 22050;
    case 5: return 8000;
    case 6: return 96000;
    case 7: return 0;
    case 8: return -44100;
    case 9: return std::numeric_limits<double>::quiet_NaN();
    case 10: return std::numeric_limits<double>::infinity();
    case 11: return 1e-300;
    case 12: return 192000;
    case 13: return 11025;
    case 14: return fileRate * 2;
    default: return fileRate;
  }
}

int framesFor(uint8_t selector) {
  static const int kFrames[16] = {0, 1, 2, 7, 64, 575, 576, 1000, 1024, 1152, 1153, 2048, 4096,
                                  8191, 16384, -5};
  return kFrames[selector & 15];
}

int channelsFor(uint8_t selector) {
  static const int kChannels[8] = {2, 1, 0, -1, 3, 6, 8, 2};
  return kChannels[selector & 7];
}

__attribute__((no_sanitize("coverage"))) bool allFinite(const double* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!std::isfinite(samples[i])) return false;
  }
  return true;
}

void readBlock(morbex::AudioSource& source, double start, double rate, int frames, int channels,
               bool discontinuous) {
  const size_t frameCount = static_cast<size_t>(std::max(frames, 0));
  const size_t width = static_cast<size_t>(std::max(channels, 0));
  // Exactly the host's buffer, so that a write past it trips the address sanitizer.
  static fuzz::ExactBuffer storage;
  double* const samples = storage.get(frameCount * width);
  morbex::SampleTransfer transfer{};
  transfer.startTime = start;
  transfer.sampleRate = rate;
  transfer.channels = channels;
  transfer.frames = frames;
  transfer.samples = samples;
  transfer.continuityMarker = discontinuous ? -100000.0 : 0.0;
  transfer.framesWritten = -7;
  source.readSamples(&transfer);
  if (transfer.framesWritten < 0 || transfer.framesWritten > std::max(frames, 0)) std::abort();
  if (!allFinite(samples, static_cast<size_t>(transfer.framesWritten) * width)) std::abort();
}

// The frames a linear read of the whole file delivers at its own rate and channel count. The
// first block is a jump, as a host starting playback marks it.
int64_t readWholeFile(morbex::AudioSource& source) {
  constexpr int kBlockFrames = 4096;
  // Far more than any input can hold: a read that goes on beyond is a fault.
  constexpr int64_t kMostFrames = int64_t(1) << 26;
  const double rate = source.sampleRate();
  const int channels = source.channelCount();
  std::vector<double> samples(static_cast<size_t>(kBlockFrames) * static_cast<size_t>(channels));
  int64_t total = 0;
  for (;;) {
    morbex::SampleTransfer transfer{};
    transfer.startTime = static_cast<double>(total) / rate;
    transfer.sampleRate = rate;
    transfer.channels = channels;
    transfer.frames = kBlockFrames;
    transfer.samples = samples.data();
    transfer.continuityMarker = total == 0 ? morbex::kDiscontinuousBlock : 0.0;
    source.readSamples(&transfer);
    if (transfer.framesWritten < 0 || transfer.framesWritten > kBlockFrames) std::abort();
    total += transfer.framesWritten;
    if (transfer.framesWritten < kBlockFrames) return total;
    if (total > kMostFrames) std::abort();
  }
}

// The length a source reports is what a linear read delivers: without latency correction
// exactly the indexed frames; with it every sample after the encoder delay, of which the
// padding lies beyond the length. A file without a usable frame index has no length (0) to
// hold the read to.
void checkTimeline() {
  morbex::AudioSource* made = gSources->createSourceForFile(fuzz::scratchPath().c_str(), kFirstPass);
  if (!made) return;
  auto* source = dynamic_cast<morbex::Mp3Source*>(made);
  const morbex::Mp3FileInfo* info = source ? source->info() : nullptr;
  if (source && source->isOnline() && info && info->hasUsableIndex() && info->sampleRate > 0 &&
      info->channels > 0) {
    const double rate = info->sampleRate;
    const int64_t raw = info->lengthSamples;
    const int64_t delay = info->encoderDelay();
    const int64_t padding = info->encoderPadding();
    source->setCorrectLatency(true);
    if (readWholeFile(*source) != std::max<int64_t>(0, raw - delay)) std::abort();
    if (std::llround(source->lengthSeconds() * rate) != std::max<int64_t>(0, raw - delay - padding)) {
      std::abort();
    }
    source->setCorrectLatency(false);
    if (readWholeFile(*source) != raw) std::abort();
    if (std::llround(source->lengthSeconds() * rate) != raw) std::abort();
  }
  delete made;
}

void drivePlayableSource(const uint8_t* plan, const uint8_t* file, size_t fileSize) {
  morbex::AudioSource* source =
      gSources->createSourceForFile(fuzz::scratchPath().c_str(), kFirstPass);
  if (!source) return;
  if (plan[0] & 0x10) setLatencyCorrection(*source, false);
  queryInfo(*source);
  morbex::AudioSource* clone = nullptr;
  double previousEnd = 0.0;
  const size_t reads = (plan[1] & 7) + 1;
  for (size_t i = 0; i < reads; ++i) {
    const uint8_t* step = plan + 2 + 4 * i;
    morbex::AudioSource* target = source;
    switch (step[3] >> 4) {
      case 1: source->setOnline(false); source->setOnline(true); break;
      case 2: source->setOnline(false); break;
      case 3:
        if (!clone) clone = source->clone();
        if (clone) target = clone;
        break;
      case 4: setLatencyCorrection(*source, (step[1] & 1) != 0); break;
      case 5: source->extendedCall(kSetResampleMode, reinterpret_cast<void*>(intptr_t(step[1] % 6) - 1),
                                   nullptr, nullptr); break;
      case 6: if (gReduce) gReduce(kReduceForce); break;
      case 7: source->extendedCall(kReleaseOwnedContexts, nullptr, nullptr, nullptr); break;
      case 8: readProperties(*source); break;
      // The file changes under the open source: cut short, or grown by a copy of itself.
      case 9: resizeFile(file, fileSize, fileSize * step[1] / 255); break;
      case 10: resizeFile(file, fileSize, fileSize + fileSize * step[1] / 255); break;
      // Gone: contexts opened from now on fail until a later change brings the file back.
      case 11: fuzz::removeScratchFile(); break;
      case 12: {
        ScriptedState state({});
        source->writeState(&state);
        if (gReduce) gReduce(kReduceIncremental);
        break;
      }
      default: break;
    }
    const double fileRate = target->sampleRate();
    const double rate = rateFor(step[2] >> 4, fileRate);
    const int frames = framesFor(step[2]);
    const double start = startTimeFor(step[0], step[1], fileRate, target->lengthSeconds(), previousEnd);
    readBlock(*target, start, rate, frames, channelsFor(step[3]), (step[0] & 8) != 0);
    if (fileRate > 0 && rate > 0 && std::isfinite(start)) previousEnd = start + frames / rate;
  }
  readProperties(*source);
  queryInfo(*source);
  // A source destroyed while offline leaves its shared file, with the frame index of this
  // run's file, for the next source of the name: the next run would inherit it.
  source->setOnline(true);
  delete clone;
  delete source;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::setUpScratchFile("morbex_source_fuzz");
  morbex::PluginInfo info{};
  info.callerVersion = morbex::kHostInterfaceVersion;
  info.registerItem = &registerItem;
  info.lookupFunction = &lookup;
  if (MorbexPluginEntry(nullptr, &info) != 1 || !gSources) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t plan[kPlanBytes] = {};
  const size_t planSize = std::min(size, kPlanBytes);
  std::memcpy(plan, data, planSize);
  if (!fuzz::writeScratchFile(data + planSize, size - planSize)) return 0;
  gDiskMode = plan[0] & 7;
  if (plan[1] & 8) checkTimeline();
  if (plan[0] & 8) makeMetadataSource();
  drivePlayableSource(plan, data + planSize, size - planSize);
  if (!(plan[0] & 8)) makeMetadataSource();
  // Every source is gone: a frame index still cached was not released by its holder.
  if (morbex::moduleState().frameIndexes.size() != 0) std::abort();
  return 0;
}
