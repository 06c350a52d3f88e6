#pragma once
// What the encoder tests share: temporary folders, a LAME that records what it is told (the
// binding sees it through a loader of fake libraries), the real libmp3lame with some of its
// symbols hidden, a host whose functions record their calls, and the measures a rendered file
// is held to (its Xing fields, the frames in it, the samples our source reads back).

#include <morbex/host_abi.h>
#include <morbex/interface_names.h>
#include <morbex/mp3_encoder_config.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "encoder/lame_api.h"
#include "encoder/lame_binding.h"
#include "frame_walk.h"
#include "hostapi/host_api.h"
#include "scoped_host_override.h"
#include "temp_dir.h"

namespace morbex::test {

using Bytes = std::vector<uint8_t>;

inline Bytes readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> allLameSymbols() {
  std::vector<std::string> names;
#define MORBEX_NAME(symbol, member, type, required) names.push_back(symbol);
  MORBEX_LAME_SYMBOLS(MORBEX_NAME)
#undef MORBEX_NAME
  return names;
}

inline std::set<std::string> requiredLameSymbols() {
  std::set<std::string> names;
#define MORBEX_NAME(symbol, member, type, required) \
  if (required) names.insert(symbol);
  MORBEX_LAME_SYMBOLS(MORBEX_NAME)
#undef MORBEX_NAME
  return names;
}

inline std::set<std::string> allLameSymbolSet() {
  auto names = allLameSymbols();
  return std::set<std::string>(names.begin(), names.end());
}

// ---- A LAME that records ------------------------------------------------------------------

// What the recording LAME was told; -1: never set.
struct LameCalls {
  int inRate = -1, channels = -1, outRate = -1, quality = -1, mode = -1, brate = -1;
  int vbr = -1, vbrQ = -1, mean = -1, min = -1, max = -1, replayGain = -1;
  int inits = 0, initParams = 0, closes = 0, flushes = 0, lametags = 0;
  std::vector<int> blocks;         // samples per channel of each encode call
  std::vector<float> left, right;  // every sample it was given
};

struct RecordingLameState {
  LameCalls calls;
  bool initReturnsNull = false;
  int initParamsResult = 0;
  int frameSize = 1152;
  int bytesPerBlock = 0;  // what each encode call returns (bytes of 0xAB)
  int flushBytes = 0;
  size_t lametagBytes = 0;
  const char* version = "3.100-test";
};

inline RecordingLameState& recordingLame() {
  static RecordingLameState state;
  return state;
}

inline LameHandle fakeHandle() {
  static int marker;
  return reinterpret_cast<LameHandle>(&marker);
}

namespace fake {
inline int close(LameHandle) { return ++recordingLame().calls.closes, 0; }
inline LameHandle init() {
  ++recordingLame().calls.inits;
  return recordingLame().initReturnsNull ? nullptr : fakeHandle();
}
inline int setInRate(LameHandle, int v) { return recordingLame().calls.inRate = v, 0; }
inline int setChannels(LameHandle, int v) { return recordingLame().calls.channels = v, 0; }
inline int setOutRate(LameHandle, int v) { return recordingLame().calls.outRate = v, 0; }
inline int setQuality(LameHandle, int v) { return recordingLame().calls.quality = v, 0; }
inline int setMode(LameHandle, int v) { return recordingLame().calls.mode = v, 0; }
inline int setBrate(LameHandle, int v) { return recordingLame().calls.brate = v, 0; }
inline int initParams(LameHandle) {
  ++recordingLame().calls.initParams;
  return recordingLame().initParamsResult;
}
inline int frameSize(const lame_global_struct*) { return recordingLame().frameSize; }
inline int encode(LameHandle, const float* l, const float* r, int n, unsigned char* out, int size) {
  RecordingLameState& s = recordingLame();
  s.calls.blocks.push_back(n);
  s.calls.left.insert(s.calls.left.end(), l, l + n);
  s.calls.right.insert(s.calls.right.end(), r, r + n);
  const int made = std::min(s.bytesPerBlock, size);
  std::memset(out, 0xAB, static_cast<size_t>(made));
  return made;
}
inline int flush(LameHandle, unsigned char* out, int size) {
  RecordingLameState& s = recordingLame();
  ++s.calls.flushes;
  const int made = std::min(s.flushBytes, size);
  std::memset(out, 0xCD, static_cast<size_t>(made));
  return made;
}
inline int setVbr(LameHandle, int v) { return recordingLame().calls.vbr = v, 0; }
inline int setVbrQ(LameHandle, int v) { return recordingLame().calls.vbrQ = v, 0; }
inline int setMean(LameHandle, int v) { return recordingLame().calls.mean = v, 0; }
inline int setMin(LameHandle, int v) { return recordingLame().calls.min = v, 0; }
inline int setMax(LameHandle, int v) { return recordingLame().calls.max = v, 0; }
inline size_t lametag(const lame_global_struct*, unsigned char* out, size_t size) {
  RecordingLameState& s = recordingLame();
  ++s.calls.lametags;
  const size_t made = std::min(s.lametagBytes, size);
  std::memset(out, 0xEF, made);
  return s.lametagBytes;
}
inline int setReplayGain(LameHandle, int v) { return recordingLame().calls.replayGain = v, 0; }
inline const char* version() { return recordingLame().version; }
}  // namespace fake

inline void* recordingLameSymbol(const std::string& name) {
  static const std::map<std::string, void*> table = {
      {"lame_close", reinterpret_cast<void*>(&fake::close)},
      {"lame_init", reinterpret_cast<void*>(&fake::init)},
      {"lame_set_in_samplerate", reinterpret_cast<void*>(&fake::setInRate)},
      {"lame_set_num_channels", reinterpret_cast<void*>(&fake::setChannels)},
      {"lame_set_out_samplerate", reinterpret_cast<void*>(&fake::setOutRate)},
      {"lame_set_quality", reinterpret_cast<void*>(&fake::setQuality)},
      {"lame_set_mode", reinterpret_cast<void*>(&fake::setMode)},
      {"lame_set_brate", reinterpret_cast<void*>(&fake::setBrate)},
      {"lame_init_params", reinterpret_cast<void*>(&fake::initParams)},
      {"lame_get_framesize", reinterpret_cast<void*>(&fake::frameSize)},
      {"lame_encode_buffer_float", reinterpret_cast<void*>(&fake::encode)},
      {"lame_encode_flush", reinterpret_cast<void*>(&fake::flush)},
      {"lame_set_VBR", reinterpret_cast<void*>(&fake::setVbr)},
      {"lame_set_VBR_q", reinterpret_cast<void*>(&fake::setVbrQ)},
      {"lame_set_VBR_mean_bitrate_kbps", reinterpret_cast<void*>(&fake::setMean)},
      {"lame_set_VBR_min_bitrate_kbps", reinterpret_cast<void*>(&fake::setMin)},
      {"lame_set_VBR_max_bitrate_kbps", reinterpret_cast<void*>(&fake::setMax)},
      {"lame_get_lametag_frame", reinterpret_cast<void*>(&fake::lametag)},
      {"lame_set_findReplayGain", reinterpret_cast<void*>(&fake::setReplayGain)},
      {"get_lame_version", reinterpret_cast<void*>(&fake::version)},
  };
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

// Fake libraries by path, each exporting a set of the recording LAME's symbols. Records every
// path it is asked to open and every library it closes.
class FakeLameLoader final : public LameLoader {
 public:
  void* open(const char* path) override {
    opened.emplace_back(path ? path : "");
    auto it = libraries.find(opened.back());
    return it == libraries.end() ? nullptr : &it->second;
  }
  void* symbol(void* library, const char* name) override {
    const auto* exported = static_cast<std::set<std::string>*>(library);
    return exported->count(name) ? recordingLameSymbol(name) : nullptr;
  }
  void close(void*) override { ++closed; }
  void keep(void*) override { ++kept; }

  std::map<std::string, std::set<std::string>> libraries;
  std::vector<std::string> opened;
  int closed = 0;
  int kept = 0;
};

// The real libmp3lame with some symbols hidden.
class HidingLoader final : public LameLoader {
 public:
  explicit HidingLoader(std::set<std::string> hidden) : hidden_(std::move(hidden)) {}
  void* open(const char* path) override { return systemLameLoader().open(path); }
  void* symbol(void* library, const char* name) override {
    return hidden_.count(name) ? nullptr : systemLameLoader().symbol(library, name);
  }
  void close(void* library) override { systemLameLoader().close(library); }
  void keep(void* library) override { systemLameLoader().keep(library); }

 private:
  std::set<std::string> hidden_;
};

// A binding to the real library; tests that need it skip when it is not installed.
inline LameBinding& realLame() {
  static LameBinding binding(systemLameLoader(), LameSearch{kLameLibraryName, false});
  return binding;
}

#define MORBEX_REQUIRE_LAME()                                                            \
  do {                                                                                   \
    if (!::morbex::test::realLame().isAvailable()) GTEST_SKIP() << "no libmp3lame.so.0"; \
  } while (0)

// ---- A host that records ------------------------------------------------------------------

struct HostRecord {
  // What "EnumCurrentSinkMetadata" hands out; a null key or value is handed out as null.
  std::vector<std::pair<const char*, const char*>> metadata;
  std::vector<int> written;            // every bytesWritten passed to "update_disk_counters"
  std::vector<std::string> localized;  // "text|section|flags"
  std::map<std::string, std::string> translations;
};

inline HostRecord& hostRecord() {
  static HostRecord record;
  return record;
}

namespace fakehost {
inline const char* enumMetadata(int index, const char** key) {
  const auto& list = hostRecord().metadata;
  if (index < 0 || static_cast<size_t>(index) >= list.size()) {
    *key = nullptr;
    return nullptr;
  }
  *key = list[static_cast<size_t>(index)].first;
  return list[static_cast<size_t>(index)].second;
}
inline void diskCounters(int, int written) { hostRecord().written.push_back(written); }
inline const char* localizeFunc(const char* text, const char* section, int flags) {
  hostRecord().localized.push_back(std::string(text) + "|" + section + "|" + std::to_string(flags));
  auto it = hostRecord().translations.find(text);
  return it == hostRecord().translations.end() ? nullptr : it->second.c_str();
}
}  // namespace fakehost

// Puts the recording host's functions into hostApi() for the test's life and clears both
// records; the previous table comes back afterwards.
class HostScope {
 public:
  HostScope() {
    hostRecord() = HostRecord{};
    recordingLame() = RecordingLameState{};
    host_.set(&HostApi::enumCurrentSinkMetadata, &fakehost::enumMetadata)
        .set(&HostApi::updateDiskCounters, &fakehost::diskCounters)
        .set(&HostApi::localizeFunc, &fakehost::localizeFunc);
  }

 private:
  ScopedHostOverride host_;
};

// ---- Records ---------------------------------------------------------------------------------

inline Bytes recordBytes(const Mp3EncoderConfig& config) {
  Bytes bytes(kMp3ConfigBytes);
  writeMp3EncoderConfig(config, bytes.data());
  return bytes;
}

inline Mp3EncoderConfig cbr(int kbps, int quality = 2) {
  Mp3EncodeChoice c;
  c.mode = Mp3EncodeMode::kCbr;
  c.bitrateKbps = kbps;
  c.quality = quality;
  return makeMp3EncoderConfig(c);
}

inline Mp3EncoderConfig vbr(int vbrQuality, int quality = 2) {
  Mp3EncodeChoice c;
  c.mode = Mp3EncodeMode::kVbr;
  c.vbrQuality = vbrQuality;
  c.quality = quality;
  return makeMp3EncoderConfig(c);
}

inline Mp3EncoderConfig abr(int kbps, int quality = 2) {
  Mp3EncodeChoice c;
  c.mode = Mp3EncodeMode::kAbr;
  c.bitrateKbps = kbps;
  c.quality = quality;
  return makeMp3EncoderConfig(c);
}

// ---- Signals and measures --------------------------------------------------------------------

// Channel c of a test signal: tones at fixed fractions of the rate (so that every rate keeps
// them below LAME's lowpass), a slow sweep, and a little noise. Channels differ.
inline std::vector<double> testSignal(int frames, int rate, int channels, uint32_t seed = 7) {
  std::vector<double> pcm(static_cast<size_t>(frames) * static_cast<size_t>(channels));
  uint32_t state = seed * 2654435761u + 1u;
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (int c = 0; c < channels; ++c) {
      state = state * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.01;
      const double f1 = rate * (0.011 + 0.004 * c);
      const double f2 = rate * (0.047 + 0.01 * c) * (1.0 + 0.05 * std::sin(2 * M_PI * 0.7 * t));
      pcm[static_cast<size_t>(i) * channels + c] =
          0.35 * std::sin(2 * M_PI * f1 * t) + 0.2 * std::sin(2 * M_PI * f2 * t + c) + noise;
    }
  }
  return pcm;
}

// Signal-to-error ratio in dB of decoded against original (both interleaved, same layout),
// with decoded shifted by lag frames.
inline double snrDb(const std::vector<double>& original, const std::vector<double>& decoded,
                    int channels, int lag = 0) {
  const int64_t frames = static_cast<int64_t>(std::min(original.size(), decoded.size()) / channels);
  double signal = 0, error = 0;
  for (int64_t i = 8; i + 8 < frames; ++i) {
    const int64_t j = i + lag;
    for (int c = 0; c < channels; ++c) {
      const double x = original[static_cast<size_t>(i * channels + c)];
      const double y = decoded[static_cast<size_t>(j * channels + c)];
      signal += x * x;
      error += (x - y) * (x - y);
    }
  }
  return error > 0 ? 10 * std::log10(signal / error) : 200.0;
}

// What a rendered file holds: where the audio lies, its frames, and its Xing fields.
struct Mp3Layout {
  size_t id3Bytes = 0;       // the ID3v2 tag at the start
  size_t apeBytes = 0;       // the APE tag at the end (header, items and footer)
  size_t audioBytes = 0;     // between the two
  int frames = 0;            // whole MPEG frames in the audio, walked header by header
  bool walkedToEnd = false;  // the last frame ends exactly where the audio ends
  bool xing = false;         // the first frame holds a "Xing" or "Info" header
  uint32_t xingFrames = 0, xingBytes = 0;
  int sampleRate = 0;
  int channels = 0;
};

inline Mp3Layout layoutOf(const Bytes& d) {
  Mp3Layout out;
  size_t pos = 0;
  if (d.size() >= 10 && std::memcmp(d.data(), "ID3", 3) == 0) {
    pos = 10 + (size_t(d[6]) << 21 | size_t(d[7]) << 14 | size_t(d[8]) << 7 | size_t(d[9]));
  }
  out.id3Bytes = pos;
  size_t end = d.size();
  if (d.size() >= pos + 32 && std::memcmp(&d[d.size() - 32], "APETAGEX", 8) == 0) {
    const size_t size = size_t(d[d.size() - 20]) | size_t(d[d.size() - 19]) << 8 |
                        size_t(d[d.size() - 18]) << 16 | size_t(d[d.size() - 17]) << 24;
    out.apeBytes = size + 32;
    end = d.size() - out.apeBytes;
  }
  if (end < pos) return out;
  out.audioBytes = end - pos;
  const std::vector<FrameSpan> frames = walkFrames(d, pos, end);
  out.frames = static_cast<int>(frames.size());
  if (!frames.empty()) {
    const MpegFrameHeader& first = frames[0].header;
    out.sampleRate = first.sampleRate();
    out.channels = first.channels;
    const size_t sideInfo =
        !first.isLsf ? (out.channels == 1 ? 17 : 32) : (out.channels == 1 ? 9 : 17);
    const size_t tag = frames[0].offset + 4 + sideInfo;
    if (tag + 16 <= end &&
        (std::memcmp(&d[tag], "Xing", 4) == 0 || std::memcmp(&d[tag], "Info", 4) == 0)) {
      out.xing = true;
      auto be32 = [&](size_t at) {
        return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 |
               d[at + 3];
      };
      const uint32_t flags = be32(tag + 4);
      size_t at = tag + 8;
      if (flags & 1) out.xingFrames = be32(at), at += 4;
      if (flags & 2) out.xingBytes = be32(at);
    }
  }
  out.walkedToEnd = walkEnd(frames, pos) == end;
  return out;
}

}  // namespace morbex::test
