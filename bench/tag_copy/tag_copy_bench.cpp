// The whole-file copy of a tag edit beside `cp` and `sync` of the same file, in the same run:
//
//   tag_copy_bench [--megabytes N] [--rounds R] [--folder DIR]
//
// The file (default 100 MB) is made once in the folder: a minute of a generated signal
// encoded by the lame command line at 320 kbit/s, its frames repeated to the size. Every round
// runs, the file in the page cache (it is read once before), one after the other:
//   - ours, the copy: WriteFileWithMetadata with a new title (the module's copy as a tag edit
//     makes it: the new tag, the audio through copy_file_range, the APE tag, fsync, rename);
//   - ours, the command: `morbex-host tag FILE -o OUT --set TITLE=...` (loading the module,
//     opening the file through its index side file, the copy);
//   - the peer: `cp FILE OUT` then `sync OUT` (the copy made durable, as ours is);
//   - `morbex-host --version`, what the command spends on starting before it copies.
// Printed: the median and best round of each and the ratios to cp + sync (target: at most
// 1.2), and the bytes each read from the device (/proc/self/io, ours in process).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/bench_median.h"
#include "bench/support/timed_process.h"
#include "fileio/file_reader.h"
#include "metadata/find_tags.h"
#include "metadata/metadata_map.h"
#include "tagwriter/metadata_file_copy.h"

extern char** environ;

using morbex::bench::timedRun;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}


// Bytes this process read from the device so far ("read_bytes" of /proc/self/io).
long long deviceReadBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "read_bytes:") return value;
  }
  return -1;
}

bool makeFile(const std::string& folder, const std::string& path, long long megabytes) {
  const std::string wav = folder + "/tag_copy_minute.wav";
  const std::string mp3 = folder + "/tag_copy_minute.mp3";
  {
    // A minute of two detuned sines and a little noise, 16-bit stereo at 44.1 kHz.
    const int rate = 44100;
    const int frames = rate * 60;
    std::ofstream out(wav, std::ios::binary);
    auto u32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 4);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(frames * 4);
    uint32_t noise = 1;
    for (int i = 0; i < frames; ++i) {
      noise = noise * 1664525u + 1013904223u;
      const double t = static_cast<double>(i) / rate;
      const double l = 0.3 * std::sin(2 * M_PI * 440 * t) + 0.05 * ((noise >> 16) / 65536.0 - 0.5);
      const double r =
          0.3 * std::sin(2 * M_PI * 443 * t) + 0.05 * ((noise >> 8 & 0xFFFF) / 65536.0 - 0.5);
      u16(static_cast<uint16_t>(static_cast<int16_t>(l * 32767)));
      u16(static_cast<uint16_t>(static_cast<int16_t>(r * 32767)));
    }
  }
  if (timedRun({"lame", "--quiet", "-b", "320", "-t", wav, mp3}) < 0) return false;
  std::ifstream in(mp3, std::ios::binary);
  const std::string minute((std::istreambuf_iterator<char>(in)), {});
  if (minute.empty()) return false;
  std::ofstream out(path, std::ios::binary);
  for (long long written = 0; written < megabytes * 1000000;
       written += static_cast<long long>(minute.size())) {
    out.write(minute.data(), static_cast<std::streamsize>(minute.size()));
  }
  fs::remove(wav);
  fs::remove(mp3);
  return static_cast<bool>(out);
}

void readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {}
}

struct Series {
  const char* name;
  std::vector<double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  long long megabytes = 100;
  int rounds = 7;
  std::string folder = TAG_COPY_BENCH_FOLDER;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--megabytes")) megabytes = std::atoll(argv[i + 1]);
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--folder")) folder = argv[i + 1];
  }
  const std::string source = folder + "/tag_copy_" + std::to_string(megabytes) + "mb.mp3";
  const std::string out = folder + "/tag_copy_out.mp3";
  if (!fs::exists(source) && !makeFile(folder, source, megabytes)) {
    std::fprintf(stderr, "tag_copy_bench: cannot make %s (is lame installed?)\n", source.c_str());
    return 1;
  }
  readWhole(source);

  morbex::MetadataMap found;
  int64_t audioStart = 0;
  int64_t audioEnd = 0;
  {
    morbex::FileReader reader(source.c_str(), {.bufferSize = 8192, .bufferCount = 1});
    morbex::FindTags(&reader, &found, &audioStart, &audioEnd);
  }
  morbex::MetadataMap map;
  map.insert("ID3:TIT2", "A new title");
  map.insert("APE:Title", "A new title");
  morbex::MetadataFileCopy copy;
  copy.sourceFileName = source.c_str();
  copy.audioStart = audioStart;
  copy.audioEnd = audioEnd;
  copy.metadata = &map;

  // The command opens the file once before the rounds: its index side file is then made.
  timedRun({MORBEX_HOST_PATH, "info", source});
  Series ours{"ours: the module's copy", {}};
  Series command{"ours: morbex-host tag -o", {}};
  Series peer{"cp + sync", {}};
  // What the command spends before it copies anything: starting the program.
  Series startup{"morbex-host --version", {}};
  long long deviceBytes = 0;
  // Each round settles the disk first (the previous output removed and synced), and the order
  // of the three turns from round to round, so that none always follows another's writeback.
  auto settle = [&out] {
    fs::remove(out);
    timedRun({"sync"});
  };
  auto runOurs = [&] {
    settle();
    const long long before = deviceReadBytes();
    const auto start = Clock::now();
    if (!morbex::WriteFileWithMetadata(out.c_str(), copy)) return false;
    ours.seconds.push_back(secondsSince(start));
    deviceBytes = deviceReadBytes() - before;
    return true;
  };
  auto runCommand = [&] {
    settle();
    const double seconds =
        timedRun({MORBEX_HOST_PATH, "tag", source, "-o", out, "-y", "--set", "TITLE=A new title"});
    command.seconds.push_back(seconds);
    return seconds >= 0;
  };
  auto runStartup = [&] {
    const double seconds = timedRun({MORBEX_HOST_PATH, "--version"});
    startup.seconds.push_back(seconds);
    return seconds >= 0;
  };
  auto runPeer = [&] {
    settle();
    const auto start = Clock::now();
    if (timedRun({"cp", source, out}) < 0 || timedRun({"sync", out}) < 0) return false;
    peer.seconds.push_back(secondsSince(start));
    return true;
  };
  for (int round = 0; round < rounds; ++round) {
    bool ok = true;
    switch (round % 3) {
      case 0:
        ok = runOurs() && runCommand() && runPeer();
        break;
      case 1:
        ok = runPeer() && runOurs() && runCommand();
        break;
      default:
        ok = runCommand() && runPeer() && runOurs();
        break;
    }
    ok = ok && runStartup();
    if (!ok) {
      std::fprintf(stderr, "tag_copy_bench: a round failed\n");
      return 1;
    }
  }
  fs::remove(out);
  const double peerMedian = morbex::bench::medianOf(peer.seconds);
  std::printf("tag copy of a %lld MB file, cached, %d rounds (median, best, ratio to cp + sync)\n",
              megabytes, rounds);
  for (const Series* s : {&ours, &command, &peer, &startup}) {
    const double median = morbex::bench::medianOf(s->seconds);
    double best = s->seconds.empty() ? 0 : s->seconds[0];
    for (double v : s->seconds) best = v < best ? v : best;
    std::printf("  %-28s %8.3f s %8.3f s   %.2f\n", s->name, median, best, median / peerMedian);
  }
  std::printf("  bytes the module's copy read from the device: %lld\n", deviceBytes);
  return 0;
}
