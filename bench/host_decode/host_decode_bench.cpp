// Whole-file decoding through morbex-host beside mpg123 and ffmpeg, the memory and descriptors
// an open source holds, and the decoding of many files at once.
//
//   host_decode_bench [--rounds N] [--seconds S] [--folder DIR] [--host PATH] [--module PATH]
//   host_decode_bench --memory [--sources N] ...
//   host_decode_bench --scaling [--threads 1,2,4,8,15] ...
//   host_decode_bench --batch [--files N] [--jobs J] ...
//
// The test files are S seconds (default 240) of a generated signal (tones, pink noise, beeps)
// at 44.1 kHz stereo, encoded by the lame program at CBR 128 kbit/s and VBR V0; they are made
// once and kept in the folder (default: beside this program).
//
// Decoding (the default): each round runs, in turn and on the same input file, the three
// programs to a WAV file of the same folder, for 16-bit integers, 32-bit floats and 16-bit
// resampled to 48 kHz:
//   ours     morbex-host decode IN -o OUT --bits 16 | --float | --bits 16 --rate 48000
//   mpg123   mpg123 -q -w OUT IN, with -e f32 for floats, -r 48000 for 48 kHz
//   ffmpeg   ffmpeg -i IN -c:a pcm_s16le | pcm_f32le OUT, for 48 kHz with
//            -af aresample=48000:resampler=soxr:precision=20 (libsoxr's HQ recipe, as the
//            host's resampler uses)
// and once more with ffmpeg's default resampler (-ar 48000, the command a user types; below the
// host's quality at every tone of bench/resample's sweep).
// mpg123 resamples with its own NtoM resampler, far below libsoxr's quality: at 48 kHz only
// ffmpeg counts as a peer, mpg123 is shown for information. Printed per file and output: the
// best of N rounds (default 5) of wall time and of CPU time (user + system of the child),
// and the ratios ours / fastest peer. Target: at most 1.0.
//
// --memory: opens N sources (default 1000) on copies of the CBR file through the module, as
// the host does, reads one 4096-frame block from each, and reports the heap (mallinfo2), the
// resident set and the descriptors per source; beside it, N libmpg123 handles opened on the
// same copies that read one block each; and N sources all on the first copy (one frame index
// and one shared file for all). Target: at most 100 KB and 1 descriptor per source.
//
// --scaling: decodes T copies of the CBR file through the module, each whole on a thread of
// its own, for each T of the list; the figure is the time of one file alone divided by the
// wall time of T at once (1.0: T threads do T times the work of one). Every round times the
// one file and then the T files back to back, and the figure is the median of the rounds'
// figures: a shared machine's speed drifts over seconds, and a single time taken once for all
// counts compares moments of different speed. Target: at least 0.9 at 15 threads (given 15
// free cores). Also printed: how much a file's CPU time grows on T threads (the median
// thread's over the file's alone): above 1, each core runs slower with the others busy, which
// no waiting explains. Beside it, libmpg123 (float output) decodes the same copies the same
// way, and loops of pure arithmetic that touch no memory, each as long as one file's decode,
// run on as many threads: a dependent integer chain, bound by latency, and eight chains of
// double multiply-adds, bound by the vector units' throughput as decoders are, in SSE2
// registers and in the widest the processor has (the width the decoder's transforms choose).
// They show what the machine itself gives at that count: where cores share their execution
// units or their power with other work (the virtual cores of a shared host), the vector loops
// lose what the integer chain does not.
//
// --batch: a folder of N copies (default 200) of the CBR file decoded to 16-bit WAV files in
// a folder, four ways, each timed whole (wall time, best of the rounds):
//   ours -j J      morbex-host decode FILES... -o DIR/ -j J (one process, J files at once)
//   ours xargs     J processes of morbex-host decode FILE -o DIR/ through xargs -P J
//   mpg123 xargs   J processes of mpg123 -w through xargs -P J
//   ffmpeg xargs   J processes of ffmpeg through xargs -P J
// J is 8 unless --jobs says otherwise; run it pinned to J cores (taskset). The figures: our
// batch's speed against J processes of itself (their time over ours; target at least 0.9), and
// against mpg123's and ffmpeg's (target above 1). The outputs are removed after each command.
//
// --read-mode M has the in-process modes (--memory, --scaling) ask the module's reader for
// mode M as the host's preference (0: synchronous through the page cache; 1: read-ahead
// bypassing it), to tell the reader's share from the rest.

#include <fcntl.h>
#include <malloc.h>
#include <mpg123.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/host_decode/register_loops.h"
#include "bench/support/bench_median.h"
#include "commands/command_support.h"
#include "runtime/host_settings.h"
#include "runtime/loaded_module.h"
#include "runtime/source_block.h"

#ifndef HOST_DECODE_BENCH_FOLDER
#define HOST_DECODE_BENCH_FOLDER "."
#endif
#ifndef HOST_DECODE_BENCH_HOST
#define HOST_DECODE_BENCH_HOST "morbex-host"
#endif
#ifndef HOST_DECODE_BENCH_MODULE
#define HOST_DECODE_BENCH_MODULE ""
#endif

namespace fs = std::filesystem;
using morbex::AudioSource;
using morbex::kDiscontinuousBlock;
using morbex::SampleTransfer;

namespace {

struct Options {
  int rounds = 5;
  int seconds = 240;
  int sources = 1000;
  std::vector<int> threads{1, 2, 4, 8, 15};
  std::string folder = HOST_DECODE_BENCH_FOLDER;
  std::string host = HOST_DECODE_BENCH_HOST;
  std::string module = HOST_DECODE_BENCH_MODULE;
  // The reader's mode asked for as a host preference (--read-mode); unset: the module's default.
  std::optional<int> readMode;
  int files = 200;  // --batch
  int jobs = 8;     // --batch
  enum { kDecode, kMemory, kScaling, kBatch } mode = kDecode;
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct RunTime {
  double wall = 0.0;
  double cpu = 0.0;
  bool ok = false;
};

// Runs the program with its output and diagnostics thrown away.
RunTime run(const std::vector<std::string>& argv) {
  RunTime time;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const double start = now();
  const pid_t pid = fork();
  if (pid < 0) return time;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return time;
  time.wall = now() - start;
  const auto seconds = [](const timeval& tv) {
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
  };
  time.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  time.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return time;
}

bool makeTestFiles(const Options& options, std::string* cbr, std::string* vbr) {
  fs::create_directories(options.folder);
  const std::string stem = options.folder + "/host_decode_" + std::to_string(options.seconds) + "s";
  *cbr = stem + "_cbr128.mp3";
  *vbr = stem + "_v0.mp3";
  if (fs::exists(*cbr) && fs::exists(*vbr)) return true;
  const std::string wav = stem + ".wav";
  const std::string d = std::to_string(options.seconds);
  const std::string graph =
      "[0][1][2]amix=inputs=3,aformat=channel_layouts=stereo,"
      "aeval='val(0)|0.8*val(0)+0.2*sin(2*PI*330*t)'";
  const bool made = run({"ffmpeg",
                         "-v",
                         "error",
                         "-y",
                         "-f",
                         "lavfi",
                         "-i",
                         "sine=frequency=220:duration=" + d + ":sample_rate=44100",
                         "-f",
                         "lavfi",
                         "-i",
                         "anoisesrc=color=pink:amplitude=0.2:duration=" + d + ":sample_rate=44100",
                         "-f",
                         "lavfi",
                         "-i",
                         "sine=frequency=1375:duration=" + d + ":sample_rate=44100:beep_factor=4",
                         "-filter_complex",
                         graph,
                         "-c:a",
                         "pcm_s16le",
                         wav})
                        .ok &&
                    run({"lame", "--quiet", "-b", "128", wav, *cbr + ".part"}).ok &&
                    run({"lame", "--quiet", "-V", "0", wav, *vbr + ".part"}).ok;
  fs::remove(wav);
  if (!made) {
    std::fprintf(stderr, "host_decode_bench: ffmpeg and lame are needed to make the test files\n");
    return false;
  }
  fs::rename(*cbr + ".part", *cbr);
  fs::rename(*vbr + ".part", *vbr);
  return true;
}

struct Output {
  const char* name;
  std::vector<std::string> ours;
  std::vector<std::string> mpg123;
  std::vector<std::string> ffmpeg;
  bool mpg123IsPeer;
  const char* peerNote = "  (peer: ffmpeg with soxr)";
};

void benchDecode(const Options& options, const std::vector<std::string>& files) {
  const std::string out = options.folder + "/host_decode_out.wav";
  const std::vector<Output> outputs = {
      {"16-bit", {"--bits", "16"}, {}, {"-c:a", "pcm_s16le"}, true},
      {"float", {"--float"}, {"-e", "f32"}, {"-c:a", "pcm_f32le"}, true},
      {"48 kHz 16-bit",
       {"--bits", "16", "--rate", "48000"},
       {"-r", "48000"},
       {"-af", "aresample=48000:resampler=soxr:precision=20", "-c:a", "pcm_s16le"},
       false},
      {"48 kHz 16-bit",
       {"--bits", "16", "--rate", "48000"},
       {"-r", "48000"},
       {"-ar", "48000", "-c:a", "pcm_s16le"},
       false,
       "  (peer: ffmpeg -ar, its default)"},
  };
  std::printf("%-8s %-14s %9s %9s %9s %9s %9s %9s  %-7s %-7s\n", "file", "output", "ours w",
              "mpg123 w", "ffmpeg w", "ours cpu", "mpg cpu", "ff cpu", "wall", "cpu");
  for (const std::string& file : files) {
    const std::string label = file.find("_v0") != std::string::npos ? "V0" : "CBR 128";
    for (const Output& output : outputs) {
      std::vector<std::string> ours = {options.host, "decode", file, "-o", out, "-y", "-q"};
      if (!options.module.empty()) ours.insert(ours.end(), {"--module", options.module});
      ours.insert(ours.end(), output.ours.begin(), output.ours.end());
      std::vector<std::string> mpg = {"mpg123", "-q"};
      mpg.insert(mpg.end(), output.mpg123.begin(), output.mpg123.end());
      mpg.insert(mpg.end(), {"-w", out, file});
      std::vector<std::string> ff = {"ffmpeg", "-v", "error", "-y", "-i", file};
      ff.insert(ff.end(), output.ffmpeg.begin(), output.ffmpeg.end());
      ff.push_back(out);
      const std::vector<std::string>* commands[] = {&ours, &mpg, &ff};
      RunTime best[3];
      for (RunTime& b : best) b.wall = b.cpu = 1e30;
      bool failed = false;
      for (int round = 0; round < options.rounds; ++round) {
        for (int i = 0; i < 3; ++i) {
          const RunTime t = run(*commands[i]);
          if (!t.ok) failed = true;
          best[i].wall = std::min(best[i].wall, t.wall);
          best[i].cpu = std::min(best[i].cpu, t.cpu);
        }
      }
      fs::remove(out);
      if (failed) {
        std::printf("%-8s %-14s a program failed\n", label.c_str(), output.name);
        continue;
      }
      const double peerWall =
          output.mpg123IsPeer ? std::min(best[1].wall, best[2].wall) : best[2].wall;
      const double peerCpu = output.mpg123IsPeer ? std::min(best[1].cpu, best[2].cpu) : best[2].cpu;
      std::printf("%-8s %-14s %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f  %-7.2f %-7.2f%s\n",
                  label.c_str(), output.name, best[0].wall, best[1].wall, best[2].wall, best[0].cpu,
                  best[1].cpu, best[2].cpu, best[0].wall / peerWall, best[0].cpu / peerCpu,
                  output.mpg123IsPeer ? "" : output.peerNote);
    }
  }
  std::printf("times in seconds, best of %d; ratios ours / fastest peer (target <= 1.0)\n",
              options.rounds);
}

std::vector<std::string> copiesOf(const Options& options, const std::string& file, int count) {
  const std::string folder = options.folder + "/host_decode_copies";
  fs::create_directories(folder);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    const std::string name = folder + "/copy" + std::to_string(i) + ".mp3";
    if (!fs::exists(name) || fs::file_size(name) != fs::file_size(file)) {
      fs::copy_file(file, name, fs::copy_options::overwrite_existing);
    }
    names.push_back(name);
  }
  return names;
}

size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

long residentKiB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(f);
  return kib;
}

int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

struct Footprint {
  double heapPerSource;
  double residentPerSource;
  double descriptorsPerSource;
  int opened;
};

void printFootprint(const char* who, const Footprint& f) {
  std::printf("%-10s %5d opened  heap %8.1f KB  resident %8.1f KB  descriptors %5.2f  per source\n",
              who, f.opened, f.heapPerSource / 1000.0, f.residentPerSource, f.descriptorsPerSource);
}

int benchMemory(const Options& options, const std::string& cbr) {
  const std::vector<std::string> files = copiesOf(options, cbr, options.sources);
  std::ostringstream err;
  auto module = morbex::host::openModule(options.module, err);
  if (module == nullptr) {
    std::fprintf(stderr, "%s", err.str().c_str());
    return 1;
  }
  constexpr int kFrames = 4096;
  std::vector<double> block(kFrames * 2);
  const auto readOne = [&](AudioSource& source) {
    morbex::host::readSourceBlock(source, 0.0, source.sampleRate(), source.channelCount(), kFrames,
                                  block.data(), true);
  };
  // A first source readies what the module keeps once (tables, the shared ring).
  {
    auto first = morbex::host::openSource(*module, cbr, false, err);
    if (first != nullptr) readOne(*first);
  }
  // Sources on files of their own (each with its own frame index), then all on one file.
  const auto measure = [&](bool oneFile) {
    std::vector<morbex::host::SourcePtr> sources;
    sources.reserve(files.size());
    const size_t heapBefore = heapInUse();
    const long residentBefore = residentKiB();
    const int descriptorsBefore = openDescriptors();
    for (const std::string& file : files) {
      std::ostringstream quiet;
      auto source = morbex::host::openSource(*module, oneFile ? files[0] : file, false, quiet);
      if (source == nullptr) continue;
      readOne(*source);
      sources.push_back(std::move(source));
    }
    const int n = std::max<int>(1, int(sources.size()));
    return Footprint{double(heapInUse() - heapBefore) / n,
                     double(residentKiB() - residentBefore) * 1.024 / n,
                     double(openDescriptors() - descriptorsBefore) / n, int(sources.size())};
  };
  const Footprint ours = measure(false);
  const Footprint oursOneFile = measure(true);

  mpg123_init();
  std::vector<mpg123_handle*> handles;
  std::vector<unsigned char> pcm(kFrames * 4);
  const size_t heapBefore2 = heapInUse();
  const long residentBefore2 = residentKiB();
  const int descriptorsBefore2 = openDescriptors();
  for (const std::string& file : files) {
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    if (handle == nullptr) continue;
    if (mpg123_open(handle, file.c_str()) != MPG123_OK) {
      mpg123_delete(handle);
      continue;
    }
    size_t done = 0;
    mpg123_read(handle, pcm.data(), pcm.size(), &done);
    handles.push_back(handle);
  }
  const int m = std::max<int>(1, int(handles.size()));
  const Footprint peer{double(heapInUse() - heapBefore2) / m,
                       double(residentKiB() - residentBefore2) * 1.024 / m,
                       double(openDescriptors() - descriptorsBefore2) / m, int(handles.size())};
  for (mpg123_handle* handle : handles) mpg123_delete(handle);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  std::printf("descriptor limit %llu; %s reader\n", static_cast<unsigned long long>(limit.rlim_cur),
              options.readMode ? ("mode " + std::to_string(*options.readMode) + " of the").c_str()
                               : "the module's default");
  printFootprint("ours", ours);
  printFootprint("one file", oursOneFile);
  printFootprint("libmpg123", peer);
  std::printf("after one 4096-frame block each; target: ours <= 100 KB and 1 descriptor\n");
  return 0;
}

// Decodes the whole file through its own source; false when it could not be opened.
bool decodeWhole(const morbex::host::LoadedModule& module, const std::string& file) {
  std::ostringstream err;
  auto source = morbex::host::openSource(module, file, false, err);
  if (source == nullptr) return false;
  constexpr int kFrames = 4096;
  const int channels = source->channelCount();
  const double rate = source->sampleRate();
  std::vector<double> block(size_t(kFrames) * size_t(channels));
  for (int64_t done = 0;;) {
    const int got = morbex::host::readSourceBlock(*source, double(done) / rate, rate, channels,
                                                  kFrames, block.data(), done == 0);
    done += got;
    if (got < kFrames) break;
  }
  return true;
}

// The same through libmpg123, for the machine's own scaling beside ours.
bool decodeWholeMpg123(const std::string& file) {
  mpg123_handle* handle = mpg123_new(nullptr, nullptr);
  if (handle == nullptr) return false;
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
  const bool opened = mpg123_open(handle, file.c_str()) == MPG123_OK;
  if (opened) {
    std::vector<unsigned char> block(size_t(4096) * 2 * sizeof(float));
    for (;;) {
      size_t done = 0;
      const int result = mpg123_read(handle, block.data(), block.size(), &done);
      if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
    }
    mpg123_close(handle);
  }
  mpg123_delete(handle);
  return opened;
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct ParallelTime {
  double wall = 0;       // from the first thread's start to the last one's end
  double medianCpu = 0;  // the median of the threads' CPU times
};

// count threads, each running decode on its own file.
template <typename Decode>
ParallelTime parallelTime(const std::vector<std::string>& files, int count, Decode decode) {
  std::vector<std::thread> threads;
  std::vector<double> cpu(size_t(count), 0.0);
  const double start = now();
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      decode(files[size_t(i)]);
      cpu[size_t(i)] = threadCpuSeconds();
    });
  }
  for (std::thread& t : threads) t.join();
  return {now() - start, morbex::bench::medianOf(cpu)};
}

// One decoder's figures at one thread count: every round times one file alone and then count
// files at once, back to back, so that the machine's speed, which drifts with its other work,
// is the same for both halves of a round's figure.
struct ScalingFigures {
  double single = 1e30;    // best time of one file alone
  double parallel = 1e30;  // best wall time of count files at once
  double figure = 0;       // median over the rounds of single / parallel
  double cpuGrowth = 0;    // median over the rounds of a file's CPU time at count / alone
};

template <typename Decode>
ScalingFigures scalingAt(const Options& options, const std::vector<std::string>& files, int count,
                         Decode decode) {
  ScalingFigures out;
  std::vector<double> figures, growths;
  for (int round = 0; round < options.rounds; ++round) {
    const ParallelTime single = parallelTime(files, 1, decode);
    const ParallelTime parallel = parallelTime(files, count, decode);
    out.single = std::min(out.single, single.wall);
    out.parallel = std::min(out.parallel, parallel.wall);
    figures.push_back(single.wall / parallel.wall);
    growths.push_back(parallel.medianCpu / single.medianCpu);
  }
  out.figure = morbex::bench::medianOf(figures);
  out.cpuGrowth = morbex::bench::medianOf(growths);
  return out;
}

int benchScaling(const Options& options, const std::string& cbr) {
  const int most = *std::max_element(options.threads.begin(), options.threads.end());
  const std::vector<std::string> files = copiesOf(options, cbr, most);
  std::ostringstream err;
  auto module = morbex::host::openModule(options.module, err);
  if (module == nullptr) {
    std::fprintf(stderr, "%s", err.str().c_str());
    return 1;
  }
  mpg123_init();
  const auto ours = [&](const std::string& file) { decodeWhole(*module, file); };
  const auto peer = [](const std::string& file) { decodeWholeMpg123(file); };
  // The loops last as long as one file's decode alone.
  const double decodeTime = parallelTime(files, 1, ours).wall;
  const long integerSteps = morbex::bench::stepsLasting(morbex::bench::integerChain, decodeTime);
  const long vectorSteps = morbex::bench::stepsLasting(morbex::bench::vectorArithmetic, decodeTime);
  const auto integerLoop = [=](const std::string&) { morbex::bench::integerChain(integerSteps); };
  const auto vectorLoop = [=](const std::string&) { morbex::bench::vectorArithmetic(vectorSteps); };
  const long widestSteps =
      morbex::bench::stepsLasting(morbex::bench::widestVectorArithmetic, decodeTime);
  const auto widestLoop = [=](const std::string&) {
    morbex::bench::widestVectorArithmetic(widestSteps);
  };
  const std::string widest = "vector x" + std::to_string(morbex::bench::widestVectorWidth());
  std::printf("%8s %8s %8s %7s %6s %12s %11s %7s %6s %8s %10s %10s\n", "threads", "alone s",
              "wall s", "figure", "cpu", "mpg123 alone", "mpg123 wall", "figure", "cpu", "integer",
              "vector x2", widest.c_str());
  for (int count : options.threads) {
    const ScalingFigures o = scalingAt(options, files, count, ours);
    const ScalingFigures p = scalingAt(options, files, count, peer);
    const ScalingFigures i = scalingAt(options, files, count, integerLoop);
    const ScalingFigures v = scalingAt(options, files, count, vectorLoop);
    const ScalingFigures w = scalingAt(options, files, count, widestLoop);
    std::printf("%8d %8.3f %8.3f %7.2f %6.2f %12.3f %11.3f %7.2f %6.2f %8.2f %10.2f %10.2f\n",
                count, o.single, o.parallel, o.figure, o.cpuGrowth, p.single, p.parallel, p.figure,
                p.cpuGrowth, i.figure, v.figure, w.figure);
  }
  std::printf(
      "figure: median over %d rounds of one file's time alone / the wall time of T files on T\n"
      "threads right after it (target >= 0.9); times: the best of the rounds; cpu: median over "
      "the\n"
      "rounds of a file's CPU time on T threads / alone (the median thread's); integer, vector:\n"
      "the same figure for loops of pure arithmetic as long as one decode (vector xN: N doubles\n"
      "a register; the widest is the width the decoder chooses here)\n",
      options.rounds);
  return 0;
}

std::vector<int> parseList(const std::string& text) {
  std::vector<int> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(std::max(1, std::atoi(item.c_str())));
  return values;
}

}  // namespace

// The wall time of one way of decoding the batch, its outputs removed after it.
RunTime timeBatch(const std::vector<std::string>& argv, const std::string& outFolder) {
  fs::remove_all(outFolder);
  fs::create_directories(outFolder);
  const RunTime t = run(argv);
  fs::remove_all(outFolder);
  return t;
}

int benchBatch(const Options& options, const std::string& cbr) {
  const std::vector<std::string> files = copiesOf(options, cbr, options.files);
  const std::string list = options.folder + "/host_decode_batch_list.txt";
  {
    std::FILE* f = std::fopen(list.c_str(), "w");
    if (f == nullptr) return 1;
    for (const std::string& file : files) std::fprintf(f, "%s\n", file.c_str());
    std::fclose(f);
  }
  const std::string out = options.folder + "/host_decode_batch_out";
  const std::string jobs = std::to_string(options.jobs);
  std::vector<std::string> ours = {options.host, "decode", "-o", out + "/", "-y",
                                   "-q",         "--bits", "16", "-j",      jobs};
  if (!options.module.empty()) ours.insert(ours.end(), {"--module", options.module});
  ours.insert(ours.end(), files.begin(), files.end());
  const std::string module = options.module.empty() ? "" : " --module '" + options.module + "'";
  // Each line of the list is one file; the shell names its output after it.
  const auto throughXargs = [&](const std::string& command) {
    return std::vector<std::string>{
        "xargs", "-a", list,
        "-d",    "\n", "-P",
        jobs,    "-n", "1",
        "sh",    "-c", "f=\"$1\"; b=\"${f##*/}\"; o='" + out + "/'\"${b%.mp3}.wav\"; " + command,
        "sh"};
  };
  const std::vector<std::string> oursXargs =
      throughXargs("exec '" + options.host + "' decode \"$f\" -o \"$o\" -y -q --bits 16" + module);
  const std::vector<std::string> mpg123Xargs = throughXargs("exec mpg123 -q -w \"$o\" \"$f\"");
  const std::vector<std::string> ffmpegXargs =
      throughXargs("exec ffmpeg -v error -y -i \"$f\" -c:a pcm_s16le \"$o\"");
  const std::vector<std::string>* commands[] = {&ours, &oursXargs, &mpg123Xargs, &ffmpegXargs};
  const char* names[] = {"ours -j", "ours xargs", "mpg123 xargs", "ffmpeg xargs"};
  double best[4] = {1e30, 1e30, 1e30, 1e30};
  bool failed[4] = {false, false, false, false};
  for (int round = 0; round < options.rounds; ++round) {
    for (int i = 0; i < 4; ++i) {
      const RunTime t = timeBatch(*commands[i], out);
      if (!t.ok) failed[i] = true;
      best[i] = std::min(best[i], t.wall);
    }
  }
  fs::remove(list);
  std::printf("%d files of %d s, %d at once, best of %d rounds (wall time)\n", options.files,
              options.seconds, options.jobs, options.rounds);
  for (int i = 0; i < 4; ++i) {
    std::printf("  %-13s %8.3f s%s\n", names[i], best[i], failed[i] ? "  (a run failed)" : "");
  }
  std::printf(
      "ours -j against: ours xargs %.2f (target >= 0.9), mpg123 %.2f, ffmpeg %.2f "
      "(target > 1; the other's time over ours)\n",
      best[1] / best[0], best[2] / best[0], best[3] / best[0]);
  return failed[0] || failed[1] || failed[2] || failed[3] ? 1 : 0;
}

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--rounds")
      options.rounds = std::max(1, std::atoi(value().c_str()));
    else if (arg == "--seconds")
      options.seconds = std::max(1, std::atoi(value().c_str()));
    else if (arg == "--sources")
      options.sources = std::max(1, std::atoi(value().c_str()));
    else if (arg == "--threads")
      options.threads = parseList(value());
    else if (arg == "--folder")
      options.folder = value();
    else if (arg == "--host")
      options.host = value();
    else if (arg == "--module")
      options.module = value();
    else if (arg == "--read-mode")
      options.readMode = std::atoi(value().c_str());
    else if (arg == "--memory")
      options.mode = Options::kMemory;
    else if (arg == "--scaling")
      options.mode = Options::kScaling;
    else if (arg == "--batch")
      options.mode = Options::kBatch;
    else if (arg == "--files")
      options.files = std::max(1, std::atoi(value().c_str()));
    else if (arg == "--jobs")
      options.jobs = std::max(1, std::atoi(value().c_str()));
    else {
      std::fprintf(
          stderr,
          "usage: host_decode_bench [--memory | --scaling | --batch] [--rounds N] [--seconds S]"
          " [--files N] [--jobs J]"
          " [--sources N] [--threads 1,2,4] [--read-mode M] [--folder DIR] [--host PATH]"
          " [--module PATH]\n");
      return 2;
    }
  }
  if (options.threads.empty()) options.threads = {1};
  if (options.readMode) morbex::host::hostSettings().diskReadMode.mode = *options.readMode;
  std::string cbr, vbr;
  if (!makeTestFiles(options, &cbr, &vbr)) return 1;
  switch (options.mode) {
    case Options::kMemory:
      return benchMemory(options, cbr);
    case Options::kScaling:
      return benchScaling(options, cbr);
    case Options::kBatch:
      return benchBatch(options, cbr);
    case Options::kDecode:
      break;
  }
  benchDecode(options, {cbr, vbr});
  return 0;
}
