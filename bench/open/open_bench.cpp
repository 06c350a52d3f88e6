// The first open of a one-hour MP3 (the frame scan and the index side file) and its reopen
// through the side file, through the module loaded as Morbex loads it, beside mpg123 on the
// same file in the same run:
//
//   open_bench [--file NAME] [--rounds N] [--mode M] [--sources N] [--module PATH]
//
// Ours: the reference host's loader opens the module once; each round creates a source on the
// file through its "pcmsrc" record (createSourceForFile, as a host opens a file), reads the
// first block of 1152 frames and destroys it, timed from the creation to the end of the block.
// The peers, each a process: `mpg123 -q -t -i -n 1` (index the whole file, decode one frame)
// for the first open, `mpg123 -q -t -n 1` (decode one frame) for the reopen. Hot: the file in
// the page cache; cold: the file (and its side file) dropped from the page cache
// (POSIX_FADV_DONTNEED) before every run of either. The first open removes the side file first.
// --mode sets the host's "GetPreferredDiskReadMode" answer (default: none, the reference
// host's own default). The rounds alternate ours and the peer's; printed are the median and
// the best round and the ratios ours / mpg123 (target at most 1.0).
//
// Then --sources sources (default 1000) are opened on the file, each reading one block, and
// the descriptors the process holds are counted before and after.
//
// Without --file the file is made once: a generated signal of 60 minutes piped to the lame
// command line (192 kbit/s CBR joint stereo, with its information frame) and kept in this
// program's build folder.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <morbex/host_abi.h>
#include <morbex/interface_names.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_median.h"
#include "bench/support/timed_process.h"
#include "runtime/host_functions.h"
#include "runtime/host_settings.h"
#include "runtime/loaded_module.h"

extern char** environ;

using morbex::bench::timedRun;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr int kBlock = 1152;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// An opening leaves the side file's table on its way into the page cache for the first seek;
// every cold run of either side waits for the device to be quiet first.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

void dropFromPageCache(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

void readWhole(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) return;
  std::vector<char> buffer(1 << 20);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {}
  ::close(fd);
}

// One hour of stereo through `lame`: chords that change every few seconds, a sweep and some
// noise, so that the frames carry varied data. False when lame could not make the file.
bool makeHourFile(const std::string& name) {
  const std::string partial = name + ".part";
  const std::string command =
      "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b 192 - '" + partial +
      "'";
  std::FILE* lame = ::popen(command.c_str(), "w");
  if (lame == nullptr) return false;
  std::printf("Encoding 60 minutes with lame into %s (once)...\n", name.c_str());
  std::fflush(stdout);
  uint32_t noise = 1;
  std::vector<int16_t> chunk(size_t(kRate) * 2);
  bool ok = true;
  for (int second = 0; second < 3600 && ok; ++second) {
    const double root = 110.0 * std::pow(2.0, double((second / 4) % 12) / 12.0);
    for (int i = 0; i < kRate; ++i) {
      const double t = double(second) + double(i) / kRate;
      for (int ch = 0; ch < 2; ++ch) {
        noise = noise * 1664525u + 1013904223u;
        const double v = 0.20 * std::sin(2 * M_PI * root * (1.0 + 0.5 * ch) * t) +
                         0.12 * std::sin(2 * M_PI * root * 1.25 * t + ch) +
                         0.08 * std::sin(2 * M_PI * (200.0 + 20.0 * std::fmod(t, 60.0)) * t) +
                         0.03 * (double(noise >> 8) / double(1 << 24) - 0.5);
        chunk[size_t(i) * 2 + size_t(ch)] = int16_t(std::lround(v * 32767.0));
      }
    }
    ok = std::fwrite(chunk.data(), sizeof(int16_t), chunk.size(), lame) == chunk.size();
  }
  ok = ::pclose(lame) == 0 && ok;
  std::error_code error;
  if (ok) fs::rename(partial, name, error);
  if (!ok || error) {
    fs::remove(partial, error);
    return false;
  }
  return true;
}


struct Module {
  std::unique_ptr<morbex::host::LoadedModule> loaded;
  morbex::SourceRegistration* sources = nullptr;
};

// Opens a source on name and reads its first block; the time of both, negative on failure.
// The source is handed back in *kept when asked for, else destroyed (untimed).
double openSource(const Module& module, const std::string& name,
                  morbex::AudioSource** kept = nullptr) {
  std::vector<double> samples(size_t(kBlock) * 2);
  const auto start = Clock::now();
  morbex::AudioSource* source =
      module.sources->createSourceForFile(name.c_str(), morbex::kFirstSourcePass);
  if (source == nullptr) return -1;
  morbex::SampleTransfer t{};
  t.startTime = 0;
  t.sampleRate = source->sampleRate();
  t.channels = source->channelCount();
  t.frames = kBlock;
  t.samples = samples.data();
  t.continuityMarker = morbex::kDiscontinuousBlock;
  source->readSamples(&t);
  const double seconds = secondsSince(start);
  const bool ok = source->isOnline() && t.framesWritten == kBlock;
  if (kept != nullptr && ok) {
    *kept = source;
  } else {
    delete source;
  }
  return ok ? seconds : -1;
}

int openDescriptors() {
  int count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc/self/fd", error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

struct Series {
  std::vector<double> times;
  void add(double t) { times.push_back(t); }
  double median() const { return morbex::bench::medianOf(times); }
  double best() const { return times.empty() ? 0 : *std::min_element(times.begin(), times.end()); }
};

void report(const char* what, const Series& ours, const Series& peer, const char* peerName) {
  std::printf(
      "%-22s ours %8.2f ms (best %8.2f)   %-22s %8.2f ms (best %8.2f)   ratio %.2f (best %.2f)\n",
      what, ours.median() * 1e3, ours.best() * 1e3, peerName, peer.median() * 1e3,
      peer.best() * 1e3, ours.median() / peer.median(), ours.best() / peer.best());
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  int rounds = 7;
  int mode = -1000;
  int sourceCount = 1000;
  std::string modulePath = OPEN_BENCH_MODULE;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
      file = argv[++i];
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::clamp(std::atoi(argv[++i]), 1, 100);
    } else if (std::strcmp(argv[i], "--mode") == 0 && i + 1 < argc) {
      mode = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--module") == 0 && i + 1 < argc) {
      modulePath = argv[++i];
    } else if (std::strcmp(argv[i], "--sources") == 0 && i + 1 < argc) {
      sourceCount = std::clamp(std::atoi(argv[++i]), 0, 100000);
    } else {
      std::fprintf(stderr,
                   "usage: open_bench [--file NAME] [--rounds N] [--mode M] [--sources N] "
                   "[--module PATH]\n");
      return 2;
    }
  }
  if (file.empty()) {
    file = OPEN_BENCH_FILE;
    if (!fs::exists(file) && !makeHourFile(file)) {
      std::fprintf(stderr, "open_bench: could not make %s with lame\n", file.c_str());
      return 1;
    }
  }
  if (mode != -1000) morbex::host::hostSettings().diskReadMode.mode = mode;

  std::string error;
  Module module;
  module.loaded = morbex::host::LoadedModule::load(modulePath, {}, &error);
  if (module.loaded == nullptr ||
      (module.sources = module.loaded->sourceRegistration()) == nullptr) {
    std::fprintf(stderr, "open_bench: %s\n",
                 error.empty() ? "no source type registered" : error.c_str());
    return 1;
  }
  auto sideFileNameOf = reinterpret_cast<morbex::GetPeakFileNameEx2Fn>(
      morbex::host::lookupHostFunction("GetPeakFileNameEx2"));
  char sideName[2016] = {};
  sideFileNameOf(file.c_str(), sideName, sizeof sideName, false, ".morbindex");
  const std::string sideFile = sideName;

  std::printf(
      "File: %s, %.1f MB; side file %s; host read mode %s\n", file.c_str(),
      double(fs::file_size(file)) / 1e6, sideFile.c_str(),
      mode == -1000 ? "not stated (the reference host's default)" : std::to_string(mode).c_str());
  const std::vector<std::string> mpgIndex = {"mpg123", "-q", "-t", "-i", "-n", "1", file};
  const std::vector<std::string> mpgOne = {"mpg123", "-q", "-t", "-n", "1", file};
  const std::vector<std::string> mpgSmall = {"mpg123", "-q", "-t",
                                             "-n",     "1",  OPEN_BENCH_SMALL_FILE};
  if (timedRun(mpgOne) < 0) {
    std::fprintf(stderr, "open_bench: mpg123 cannot be run\n");
    return 1;
  }

  Series firstHot, firstCold, reopenHot, reopenCold, peerIndexHot, peerIndexCold, peerOneHot,
      peerOneCold, peerStartup;
  std::error_code ignored;
  bool failed = false;
  for (int round = 0; round < rounds && !failed; ++round) {
    for (bool cold : {false, true}) {
      // First open: no side file, no index in the module (the last source of the file went).
      fs::remove(sideFile, ignored);
      if (cold) {
        settle();
        dropFromPageCache(file);
      } else {
        readWhole(file);
      }
      const double ours = openSource(module, file);
      if (cold) {
        settle();
        dropFromPageCache(file);
      }
      const double peer = timedRun(mpgIndex);
      // Reopen: the side file that open wrote.
      if (cold) {
        settle();
        dropFromPageCache(file);
        dropFromPageCache(sideFile);
      }
      const double oursAgain = openSource(module, file);
      if (cold) {
        settle();
        dropFromPageCache(file);
      }
      const double peerAgain = timedRun(mpgOne);
      if (ours < 0 || peer < 0 || oursAgain < 0 || peerAgain < 0 || !fs::exists(sideFile)) {
        std::fprintf(stderr, "open_bench: a run failed in round %d (%s)\n", round,
                     cold ? "cold" : "hot");
        failed = true;
        break;
      }
      (cold ? firstCold : firstHot).add(ours);
      (cold ? peerIndexCold : peerIndexHot).add(peer);
      (cold ? reopenCold : reopenHot).add(oursAgain);
      (cold ? peerOneCold : peerOneHot).add(peerAgain);
    }
    peerStartup.add(timedRun(mpgSmall));
  }
  if (failed) return 1;
  std::printf("%d rounds, median (best):\n", rounds);
  report("First open, hot", firstHot, peerIndexHot, "mpg123 -i -n 1");
  report("First open, cold", firstCold, peerIndexCold, "mpg123 -i -n 1");
  report("Reopen, hot", reopenHot, peerOneHot, "mpg123 -n 1");
  report("Reopen, cold", reopenCold, peerOneCold, "mpg123 -n 1");
  std::printf("(mpg123 -n 1 on a 5-second file, its start-up alone: %.2f ms median)\n",
              peerStartup.median() * 1e3);

  if (sourceCount > 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const int before = openDescriptors();
    std::vector<morbex::AudioSource*> open;
    for (int i = 0; i < sourceCount; ++i) {
      morbex::AudioSource* source = nullptr;
      if (openSource(module, file, &source) < 0) break;
      open.push_back(source);
    }
    const int after = openDescriptors();
    std::printf(
        "%zu of %d sources open, each after its first block: %d descriptors more, %.2f per source "
        "(limit %llu)\n",
        open.size(), sourceCount, after - before,
        open.empty() ? 0.0 : double(after - before) / double(open.size()),
        static_cast<unsigned long long>(limit.rlim_cur));
    for (morbex::AudioSource* source : open) delete source;
  }
  return 0;
}
