// What a peak file costs and what it gives, on a 60-minute file:
//
//   peak_reader_bench MORBEX_HOST [--minutes M]
//
// The file is made here: one minute of the shared generated signal encoded with libmp3lame at
// 44.1 kHz, 128 kbit/s joint stereo without an information frame, written M times (default 60)
// into a temporary folder. Its peaks are built through the module's build calls with the
// reference host's builder (linked in), into a cache folder of the bench's own.
//
// Printed:
//  - the peak file's size, and its share of the MP3's;
//  - the peak files' accuracy: the peaks the module serves from the peak file at 10, 100 and
//    300 peaks per second over the whole file, against the min and max of a linear decode over
//    each peak's own frames: the largest and the mean error (the peak file's blocks reach a
//    little past a peak's frames, and its values are rounded outwards);
//  - the memory of the morbex-host program given (its peak resident set, read at its exit)
//    for info, decode of one second and peaks of the whole file, each without the peak file
//    and with it present.

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <morbex/interface_names.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_streams.h"
#include "hostapi/host_api.h"
#include "runtime/file_names.h"
#include "runtime/host_functions.h"
#include "runtime/host_settings.h"
#include "source/mp3_source.h"
#include "source/shared_file_table.h"

namespace {

namespace fs = std::filesystem;
using morbex::Mp3Source;

constexpr int kRate = 44100;

void useReferenceHost() {
  using namespace morbex;
  HostApi& api = hostApi();
#define MORBEX_FROM_HOST(name, type, member, ...) \
  api.member = reinterpret_cast<type>(host::lookupHostFunction(name));
  MORBEX_HOST_FUNCTIONS(MORBEX_FROM_HOST)
  MORBEX_LOCALISATION_HOOKS(MORBEX_FROM_HOST)
#undef MORBEX_FROM_HOST
}

// The peak resident set (VmHWM) of the program run with args, in MiB; negative when it failed.
// Read at its exit through ptrace: the system's accounting of a child (ru_maxrss) would count
// the pages of this process, which it shares until the program starts.
double childMaxRssMiB(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  // Stopped at the start of the program: from now on, stop once more at its exit.
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return -1;
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
  ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  double mib = -1;
  for (;;) {
    if (::waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    int signal = 0;
    if (WIFSTOPPED(status) && (status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
      char line[256];
      while (file != nullptr && std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) mib = std::atof(line + 6) / 1024.0;
      }
      if (file != nullptr) std::fclose(file);
    } else if (WIFSTOPPED(status)) {
      signal = WSTOPSIG(status);
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? mib : -1;
}

struct Error {
  double largest = 0;
  double sum = 0;
  int64_t count = 0;
  int peaks = 0;
  // Against the extremes over the finest blocks the peak's frames touch, what a peak file
  // serves by design: the rounding of its values alone.
  double largestInBlocks = 0;
};

// Served peaks at peakRate over the whole file against the linear decode.
Error accuracyAt(Mp3Source& viewer, const std::vector<float>& linear, int64_t frames,
                 double peakRate, int block) {
  Error e;
  const double framesPerPeak = kRate / peakRate;
  const int count = static_cast<int>(std::floor(frames / framesPerPeak));
  std::vector<double> maxes(static_cast<size_t>(count) * 2), mins(maxes.size());
  morbex::PeakTransfer t{};
  t.startTime = 0;
  t.peakRate = peakRate;
  t.peakCount = count;
  t.channels = 2;
  t.peaks = maxes.data();
  t.minPeaks = mins.data();
  viewer.readPeaks(&t);
  e.peaks = t.peaksWritten;
  for (int i = 0; i < t.peaksWritten; ++i) {
    const int64_t f0 = static_cast<int64_t>(std::ceil(i * framesPerPeak));
    const int64_t f1 = std::min<int64_t>(static_cast<int64_t>(std::ceil((i + 1) * framesPerPeak)),
                                         frames);
    for (int c = 0; c < 2; ++c) {
      double hi = -1e9, lo = 1e9;
      for (int64_t f = f0; f < f1; ++f) {
        hi = std::max(hi, double(linear[size_t(f * 2 + c)]));
        lo = std::min(lo, double(linear[size_t(f * 2 + c)]));
      }
      for (double d : {std::fabs(maxes[size_t(i * 2 + c)] - hi),
                       std::fabs(mins[size_t(i * 2 + c)] - lo)}) {
        e.largest = std::max(e.largest, d);
        e.sum += d;
        ++e.count;
      }
      const int64_t b0 = f0 / block * block;
      const int64_t b1 = std::min<int64_t>((f1 + block - 1) / block * block, frames);
      for (int64_t f = b0; f < b1; ++f) {
        hi = std::max(hi, double(linear[size_t(f * 2 + c)]));
        lo = std::min(lo, double(linear[size_t(f * 2 + c)]));
      }
      e.largestInBlocks = std::max({e.largestInBlocks, std::fabs(maxes[size_t(i * 2 + c)] - hi),
                                    std::fabs(mins[size_t(i * 2 + c)] - lo)});
    }
  }
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: peak_reader_bench MORBEX_HOST [--minutes M]\n");
    return 2;
  }
  const std::string host = fs::absolute(argv[1]).string();
  int minutes = 60;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
      minutes = std::clamp(std::atoi(argv[++i]), 1, 600);
    } else {
      std::fprintf(stderr, "usage: peak_reader_bench MORBEX_HOST [--minutes M]\n");
      return 2;
    }
  }
  useReferenceHost();
  // As the command line keeps them: side files in the cache folder.
  morbex::host::hostSettings().sideFilesInCache = true;
  const fs::path dir =
      fs::temp_directory_path() / ("morbex_peak_reader_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir / "cache");
  // The bench's own cache folder, for this process and for the host programs it runs.
  ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  const std::string path = (dir / "long.mp3").string();
  std::printf("Encoding one minute and writing it %d times...\n", minutes);
  const std::vector<uint8_t> minute =
      morbex::bench::encodeLayer3(morbex::bench::makeSignal(kRate, 60.0), kRate, 128);
  if (minute.empty()) return 1;
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 1;
    for (int m = 0; m < minutes; ++m) std::fwrite(minute.data(), 1, minute.size(), file);
    std::fclose(file);
  }
  const double mp3Bytes = double(fs::file_size(path));

  // Memory without the peak file (the first open scans and may leave the index side file;
  // run once before measuring so that every run finds the same).
  const std::vector<std::vector<std::string>> runs = {
      {host, "info", path},
      {host, "decode", path, "-o", (dir / "one.wav").string(), "--duration", "1", "-y", "-q"},
      {host, "peaks", path, "-o", (dir / "wave.png").string(), "-y", "-q"}};
  const char* const names[] = {"info", "decode 1 s", "peaks (whole file)"};
  childMaxRssMiB(runs[0]);
  double without[3], with[3];
  for (int i = 0; i < 2; ++i) without[i] = childMaxRssMiB(runs[size_t(i)]);

  // The peak file, built by the module through the reference host.
  int64_t frames = 0;
  {
    Mp3Source source;
    source.setFileName(path.c_str(), morbex::SharedFileTable::kPlayback);
    if (!source.isOnline()) return 1;
    frames = std::llround(source.lengthSeconds() * kRate);
    source.discardPeaks(true);
    if (source.beginPeakBuild() != 1) return 1;
    while (source.runPeakBuild() != 0) {}
    source.endPeakBuild();
  }
  char name[4096];
  morbex::host::GetPeakFileName(path.c_str(), name, sizeof name);
  const double peakBytes = fs::exists(name) ? double(fs::file_size(name)) : 0;
  std::printf("MP3: %.1f MB, %.1f minutes; peak file: %.2f MB (%.1f %% of the MP3)\n",
              mp3Bytes / 1e6, double(frames) / kRate / 60, peakBytes / 1e6,
              100 * peakBytes / mp3Bytes);

  // Peaks without a peak file are built by the peaks command itself: measured with it there.
  for (int i = 0; i < 3; ++i) with[i] = childMaxRssMiB(runs[size_t(i)]);
  {
    // The peaks run without a peak file builds one: removed first.
    fs::path kept = dir / "kept.morbpeaks";
    fs::rename(name, kept);
    without[2] = childMaxRssMiB(runs[2]);
    fs::remove(name);
    fs::rename(kept, name);
  }
  std::printf("%-20s %14s %14s\n", "morbex-host", "no peak file", "peak file");
  for (int i = 0; i < 3; ++i)
    std::printf("%-20s %10.1f MiB %10.1f MiB\n", names[i], without[i], with[i]);

  // Accuracy: one linear decode of the whole file as floats (what a peak file could hold at
  // most), against the module's served peaks.
  std::vector<float> linear;
  {
    Mp3Source source;
    source.setFileName(path.c_str(), morbex::SharedFileTable::kPlayback);
    linear.resize(size_t(frames) * 2);
    std::vector<double> block(16384 * 2);
    int64_t done = 0;
    while (done < frames) {
      morbex::SampleTransfer t{};
      t.startTime = double(done) / kRate;
      t.sampleRate = kRate;
      t.channels = 2;
      t.frames = int(std::min<int64_t>(16384, frames - done));
      t.samples = block.data();
      t.continuityMarker = done == 0 ? morbex::kDiscontinuousBlock : 0.0;
      source.readSamples(&t);
      if (t.framesWritten <= 0) break;
      for (int i = 0; i < t.framesWritten * 2; ++i) linear[size_t(done * 2 + i)] = float(block[size_t(i)]);
      done += t.framesWritten;
    }
  }
  Mp3Source viewer;
  viewer.setFileName(path.c_str(), morbex::SharedFileTable::kPlayback);
  // The finest block, from the resolution the peak file reports.
  int block = 0;
  {
    std::unique_ptr<morbex::PeakReader> reader(
        morbex::hostApi().peakGetCreate(path.c_str(), kRate, 2));
    if (reader != nullptr) block = static_cast<int>(std::lround(kRate / reader->maxResolution()));
  }
  if (block <= 0) return 1;
  std::printf("Finest block: %d frames (%.1f peaks per second); the module decodes finer views\n",
              block, double(kRate) / block);
  std::printf("%-14s %8s %16s %16s %22s\n", "peaks/second", "peaks", "largest error",
              "mean error", "largest in its blocks");
  for (double rate : {10.0, 100.0, 300.0}) {
    const Error e = accuracyAt(viewer, linear, frames, rate, block);
    std::printf("%-14.0f %8d %16.6f %16.7f %22.7f\n", rate, e.peaks, e.largest,
                e.count > 0 ? e.sum / double(e.count) : 0.0, e.largestInBlocks);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
