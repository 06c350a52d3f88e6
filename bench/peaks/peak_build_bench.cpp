// The cost of building a file's peaks beside the cost of decoding it, both through the
// module's source, single-threaded, in one process:
//
//   peak_build_bench [--minutes M] [--rounds N]
//
// The file is made here: one minute of a generated signal (chords, a sweep, noise) encoded
// with libmp3lame at 44.1 kHz, 128 kbit/s joint stereo without an information frame, written
// M times one after the other (default 60: a one-hour file) into a temporary folder. The host
// functions are the reference host's, linked in.
//
// Decode: a fresh playback source reads the whole file from its start in blocks of the peak
// builder's size. Build: a fresh source runs beginPeakBuild, runPeakBuild until it returns 0,
// and endPeakBuild (the builder's own source decoding in table 1, the peak file written and
// read back by the reader the end makes). Each runs N rounds (default 3), alternating; the best
// round of thread CPU time counts, wall time is shown beside it. Printed: both times, the
// x-realtime figures and the ratio build / decode. Target: at most 1.2.

#include <lame/lame.h>

#include <unistd.h>

#include <morbex/interface_names.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hostapi/host_api.h"
#include "runtime/file_names.h"
#include "runtime/host_functions.h"
#include "runtime/peak_builder.h"
#include "source/mp3_source.h"
#include "source/shared_file_table.h"

namespace {

namespace fs = std::filesystem;
using morbex::Mp3Source;

constexpr int kRate = 44100;

double cpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One minute of stereo: two chords, a slow sweep and a little noise.
std::vector<float> makeMinute() {
  const size_t frames = size_t(kRate) * 60;
  std::vector<float> pcm(frames * 2);
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / kRate;
    for (int ch = 0; ch < 2; ++ch) {
      const double v = 0.22 * std::sin(2 * M_PI * (220.0 + 110.0 * ch) * t) +
                       0.12 * std::sin(2 * M_PI * (1375.0 + 40.0 * ch) * t + 0.3) +
                       0.08 * std::sin(2 * M_PI * (300.0 + 40.0 * t) * t) + 0.02 * noise(random);
      pcm[i * 2 + size_t(ch)] = float(v);
    }
  }
  return pcm;
}

std::vector<unsigned char> encode(const std::vector<float>& pcm) {
  std::vector<unsigned char> out;
  lame_t lame = lame_init();
  lame_set_in_samplerate(lame, kRate);
  lame_set_out_samplerate(lame, kRate);
  lame_set_num_channels(lame, 2);
  lame_set_mode(lame, JOINT_STEREO);
  lame_set_VBR(lame, vbr_off);
  lame_set_brate(lame, 128);
  lame_set_quality(lame, 5);
  // No information frame: the minutes are laid end to end as one stream.
  lame_set_bWriteVbrTag(lame, 0);
  if (lame_init_params(lame) >= 0) {
    const int frames = int(pcm.size() / 2);
    std::vector<unsigned char> buffer(size_t(frames) * 5 / 4 + 7200);
    int n = lame_encode_buffer_interleaved_ieee_float(lame, pcm.data(), frames, buffer.data(),
                                                      int(buffer.size()));
    if (n > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    n = lame_encode_flush(lame, buffer.data(), int(buffer.size()));
    if (n > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  lame_close(lame);
  return out;
}

void useReferenceHost() {
  using namespace morbex;
  HostApi& api = hostApi();
#define MORBEX_FROM_HOST(name, type, member, ...) \
  api.member = reinterpret_cast<type>(host::lookupHostFunction(name));
  MORBEX_HOST_FUNCTIONS(MORBEX_FROM_HOST)
  MORBEX_LOCALISATION_HOOKS(MORBEX_FROM_HOST)
#undef MORBEX_FROM_HOST
}

struct Timing {
  double cpu = 1e300;
  double wall = 1e300;
  int64_t frames = 0;
};

void keepBest(Timing& best, double cpu, double wall) {
  best.cpu = std::min(best.cpu, cpu);
  best.wall = std::min(best.wall, wall);
}

int64_t decodeLinearly(const std::string& path) {
  Mp3Source source;
  source.setFileName(path.c_str(), morbex::SharedFileTable::kPlayback);
  const int channels = source.channelCount();
  const int block = morbex::host::HostPeakBuilder::kStepFrames;
  std::vector<double> samples(size_t(block) * size_t(channels));
  int64_t done = 0;
  for (;;) {
    morbex::SampleTransfer t{};
    t.startTime = double(done) / kRate;
    t.sampleRate = kRate;
    t.channels = channels;
    t.frames = block;
    t.samples = samples.data();
    t.continuityMarker = done == 0 ? morbex::kDiscontinuousBlock : 0.0;
    source.readSamples(&t);
    done += t.framesWritten;
    if (t.framesWritten < block) break;
  }
  return done;
}

bool buildPeaks(const std::string& path) {
  Mp3Source source;
  source.setFileName(path.c_str(), morbex::SharedFileTable::kPlayback);
  source.discardPeaks(true);
  if (source.beginPeakBuild() != 1) return false;
  while (source.runPeakBuild() != 0) {}
  source.endPeakBuild();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 60;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
      minutes = std::clamp(std::atoi(argv[++i]), 1, 600);
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::clamp(std::atoi(argv[++i]), 1, 100);
    } else {
      std::fprintf(stderr, "usage: peak_build_bench [--minutes M] [--rounds N]\n");
      return 2;
    }
  }
  useReferenceHost();

  const fs::path dir =
      fs::temp_directory_path() / ("morbex_peak_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "long.mp3").string();
  std::printf("Encoding one minute and writing it %d times...\n", minutes);
  const std::vector<unsigned char> minute = encode(makeMinute());
  if (minute.empty()) {
    std::fprintf(stderr, "peak_build_bench: libmp3lame encoded nothing\n");
    return 1;
  }
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 1;
    for (int m = 0; m < minutes; ++m) std::fwrite(minute.data(), 1, minute.size(), file);
    std::fclose(file);
  }
  {
    // The first open scans the frames (and writes the index side file); not timed.
    Mp3Source probe;
    probe.setFileName(path.c_str(), morbex::SharedFileTable::kPlayback);
    if (!probe.isOnline()) {
      std::fprintf(stderr, "peak_build_bench: the module cannot read the file\n");
      return 1;
    }
    std::printf("File: %.1f MB, %.1f minutes, %d Hz, %d channels\n",
                double(fs::file_size(path)) / 1e6, probe.lengthSeconds() / 60, kRate,
                probe.channelCount());
  }

  Timing decode, build;
  for (int round = 0; round < rounds; ++round) {
    double cpu = cpuSeconds(), wall = wallSeconds();
    decode.frames = decodeLinearly(path);
    keepBest(decode, cpuSeconds() - cpu, wallSeconds() - wall);

    cpu = cpuSeconds();
    wall = wallSeconds();
    if (!buildPeaks(path)) {
      std::fprintf(stderr, "peak_build_bench: no build started\n");
      return 1;
    }
    keepBest(build, cpuSeconds() - cpu, wallSeconds() - wall);
    std::printf("round %d: decode %.3f s, build %.3f s (CPU)\n", round + 1, decode.cpu, build.cpu);
  }
  const double seconds = double(decode.frames) / kRate;
  const std::string peakFile =
      morbex::host::sideFilePath(path, false, morbex::host::kPeakFileExtension);
  std::printf("Peak file: %.1f MB\n",
              fs::exists(peakFile) ? double(fs::file_size(peakFile)) / 1e6 : 0.0);
  std::printf("Linear decode: %.3f s CPU (%.3f s wall), %.0fx realtime\n", decode.cpu, decode.wall,
              seconds / decode.cpu);
  std::printf("Peak build:    %.3f s CPU (%.3f s wall), %.0fx realtime\n", build.cpu, build.wall,
              seconds / build.cpu);
  std::printf("Ratio build / decode: %.3f CPU, %.3f wall (target: at most 1.2)\n",
              build.cpu / decode.cpu, build.wall / decode.wall);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
