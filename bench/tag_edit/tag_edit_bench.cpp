// An in-place tag edit of a 300 MB MP3 (a new title) through the module, beside mutagen on the
// same file in the same run:
//
//   tag_edit_bench [--file NAME] [--rounds N] [--module PATH] [--host PATH] [--each]
//
// Ours, in this process: the reference host's loader opens the module once; each round creates
// a source on the file (as a host opens it), asks it for the edit (the extended call
// kEditTags, keep mode) and destroys it. mutagen, in a python3 process that times itself the
// same way: ID3(file), a new TIT2, save(). Both count the bytes they write through
// /proc/self/io (write_bytes: the bytes the edit dirties in the page cache, page by page).
// Then the commands as a user runs them, each a process: `morbex-host tag FILE --in-place
// --set title=...` beside `python3 -c '...mutagen...'`, timed from the start to the exit, with
// the bytes written from the child's resource usage (ru_oublock, the same count in 512-byte
// units). The rounds alternate ours and mutagen's; printed are the median and best rounds, the
// ratios ours / mutagen (target at most 2.0) and the bytes written against the size of the
// file's tag with its padding (target at most 2.0). Each side edits a copy of its own.
// --each prints every round too.
//
// Before the rounds, the first edit of each side on its own fresh copy of the file, as a
// command: ours scans the frames of a file it has not seen (and keeps their index in a side
// file, which later openings take), mutagen reads the tag only.
//
// Without --file the file is made once: a generated signal through the lame command line
// (320 kbit/s, no information frame), its frames repeated up to 300 MB, then tagged by mutagen
// (title, artist, album, with mutagen's padding), kept in this program's build folder. Each
// run edits a copy of it beside it.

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
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_median.h"
#include "runtime/loaded_module.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr int64_t kFileBytes = 300'000'000;
constexpr int kPieceSeconds = 60;
constexpr const char* kPython = "/usr/bin/python3";

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// write_bytes of /proc/self/io.
int64_t bytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "write_bytes:") return value;
  }
  return -1;
}

// A minute of stereo through lame (no information frame, so that the frames can repeat),
// repeated to kFileBytes, then tagged by mutagen. False when a tool failed.
bool makeFile(const std::string& name) {
  const std::string piece = name + ".piece";
  const std::string command =
      "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian "
      "-m j -b 320 -t - '" +
      piece + "'";
  std::FILE* lame = ::popen(command.c_str(), "w");
  if (lame == nullptr) return false;
  std::printf("Making a 300 MB file with lame and mutagen into %s (once)...\n", name.c_str());
  std::fflush(stdout);
  std::vector<int16_t> chunk(size_t(kRate) * 2);
  uint32_t noise = 1;
  bool ok = true;
  for (int second = 0; second < kPieceSeconds && ok; ++second) {
    const double root = 110.0 * std::pow(2.0, double(second % 12) / 12.0);
    for (int i = 0; i < kRate; ++i) {
      const double t = double(second) + double(i) / kRate;
      for (int ch = 0; ch < 2; ++ch) {
        noise = noise * 1664525u + 1013904223u;
        const double v = 0.2 * std::sin(2 * M_PI * root * (1.0 + 0.5 * ch) * t) +
                         0.03 * (double(noise >> 8) / double(1 << 24) - 0.5);
        chunk[size_t(i) * 2 + size_t(ch)] = int16_t(std::lround(v * 32767.0));
      }
    }
    ok = std::fwrite(chunk.data(), sizeof(int16_t), chunk.size(), lame) == chunk.size();
  }
  ok = ::pclose(lame) == 0 && ok;
  std::vector<char> frames;
  {
    std::ifstream in(piece, std::ios::binary);
    frames.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code error;
  fs::remove(piece, error);
  if (!ok || frames.empty()) return false;
  const std::string partial = name + ".part.mp3";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    for (int64_t written = 0; written < kFileBytes; written += int64_t(frames.size())) {
      out.write(frames.data(), std::streamsize(frames.size()));
    }
    ok = bool(out);
  }
  const std::string tag = std::string(kPython) +
                          " -c 'import sys; from mutagen.id3 import ID3, TIT2, TPE1, TALB; "
                          "t = ID3(); t.add(TIT2(encoding=3, text=\"Long file\")); "
                          "t.add(TPE1(encoding=3, text=\"Bench\")); "
                          "t.add(TALB(encoding=3, text=\"Edits\")); t.save(sys.argv[1])' '" +
                          partial + "'";
  ok = ok && std::system(tag.c_str()) == 0;
  if (ok) fs::rename(partial, name, error);
  if (!ok || error) {
    fs::remove(partial, error);
    return false;
  }
  return true;
}

// Writes the file's dirty pages out (untimed), so that the next edit's writes are counted: a
// page dirtied again before it was written back counts once.
void flushFile(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::close(fd);
}

struct Measured {
  double seconds = -1;
  int64_t bytes = -1;
};

// Runs argv with no input and output: its wall time, and the bytes it wrote (ru_oublock).
Measured runProcess(const std::vector<std::string>& args, std::string* output = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string outName = fs::temp_directory_path() / "tag_edit_bench.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Measured measured;
  if (spawned != 0) return measured;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return measured;
  const double seconds = secondsSince(start);
  if (output != nullptr) {
    std::ifstream in(outName);
    output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return measured;
  measured.seconds = seconds;
  measured.bytes = int64_t(usage.ru_oublock) * 512;
  return measured;
}

// The edit through the module in this process: a source on the file, the edit, the source gone.
Measured editThroughModule(morbex::SourceRegistration* sources, const std::string& file,
                           const std::string& title) {
  std::string key = "TITLE";
  std::string value = title;
  morbex::MetadataPair pair{key.data(), value.data()};
  morbex::MetadataList fields{&pair, int(sizeof pair)};
  morbex::TagEditRequest request;
  request.fields = &fields;
  request.flags = morbex::tag_edit::kKeepExisting;
  const int64_t before = bytesWritten();
  const auto start = Clock::now();
  morbex::AudioSource* source =
      sources->createSourceForFile(file.c_str(), morbex::kFirstSourcePass);
  if (source == nullptr) return {};
  const int edited = source->extendedCall(morbex::extended::kEditTags, &request, nullptr, nullptr);
  delete source;
  Measured measured;
  if (edited != 1 || request.outcome != morbex::tag_edit::kInTagSpace) return measured;
  measured.seconds = secondsSince(start);
  measured.bytes = bytesWritten() - before;
  return measured;
}

// mutagen's edit, timed and counted by the python process itself; its output is
// "seconds bytes".
Measured editThroughMutagen(const std::string& file, const std::string& title) {
  const std::string script =
      "import sys, time\n"
      "from mutagen.id3 import ID3, TIT2\n"
      "def written():\n"
      "    for line in open('/proc/self/io'):\n"
      "        if line.startswith('write_bytes:'): return int(line.split()[1])\n"
      "before = written(); start = time.perf_counter()\n"
      "t = ID3(sys.argv[1]); t.add(TIT2(encoding=3, text=sys.argv[2])); t.save(sys.argv[1])\n"
      "print(time.perf_counter() - start, written() - before)\n";
  std::string output;
  Measured process = runProcess({kPython, "-c", script, file, title}, &output);
  Measured measured;
  if (process.seconds < 0 || std::sscanf(output.c_str(), "%lf %lld", &measured.seconds,
                                         reinterpret_cast<long long*>(&measured.bytes)) != 2) {
    return {};
  }
  return measured;
}

struct Series {
  std::vector<double> times;
  std::vector<double> bytes;
  void add(const Measured& m) {
    times.push_back(m.seconds);
    bytes.push_back(double(m.bytes));
  }
  double median() const { return morbex::bench::medianOf(times); }
  double best() const { return times.empty() ? 0 : *std::min_element(times.begin(), times.end()); }
  double mostBytes() const {
    return bytes.empty() ? 0 : *std::max_element(bytes.begin(), bytes.end());
  }
};

void report(const char* what, const Series& ours, const Series& peer, double tagBytes) {
  std::printf(
      "%-26s ours %8.2f ms (best %8.2f)  mutagen %8.2f ms (best %8.2f)  ratio %.2f "
      "(best %.2f)\n",
      what, ours.median() * 1e3, ours.best() * 1e3, peer.median() * 1e3, peer.best() * 1e3,
      ours.median() / peer.median(), ours.best() / peer.best());
  std::printf(
      "%-26s written: ours at most %.0f bytes (%.2f x the tag), mutagen at most %.0f "
      "bytes (%.2f x)\n",
      "", ours.mostBytes(), ours.mostBytes() / tagBytes, peer.mostBytes(),
      peer.mostBytes() / tagBytes);
}

// The leading ID3v2 tag's size with its padding: 10 and the header's syncsafe size.
int64_t leadingTagBytes(const std::string& file) {
  unsigned char header[10] = {};
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(header), sizeof header);
  if (std::memcmp(header, "ID3", 3) != 0) return 0;
  return 10 + (int64_t(header[6]) << 21 | int64_t(header[7]) << 14 | int64_t(header[8]) << 7 |
               int64_t(header[9]));
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  int rounds = 9;
  std::string modulePath = TAG_EDIT_BENCH_MODULE;
  std::string hostPath = TAG_EDIT_BENCH_HOST;
  bool each = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
      file = argv[++i];
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::clamp(std::atoi(argv[++i]), 1, 100);
    } else if (std::strcmp(argv[i], "--module") == 0 && i + 1 < argc) {
      modulePath = argv[++i];
    } else if (std::strcmp(argv[i], "--host") == 0 && i + 1 < argc) {
      hostPath = argv[++i];
    } else if (std::strcmp(argv[i], "--each") == 0) {
      each = true;
    } else {
      std::fprintf(stderr,
                   "usage: tag_edit_bench [--file NAME] [--rounds N] [--module PATH] "
                   "[--host PATH] [--each]\n");
      return 2;
    }
  }
  if (file.empty()) {
    file = TAG_EDIT_BENCH_FILE;
    if (!fs::exists(file) && !makeFile(file)) {
      std::fprintf(stderr, "tag_edit_bench: could not make %s with lame and mutagen\n",
                   file.c_str());
      return 1;
    }
  }
  // Each side edits a copy of its own, so that one's edits never make the other's file new to
  // it (a file changed behind the module's back is scanned again at its next opening).
  const std::string work = fs::path(file).replace_filename("tag_edit_bench_ours.mp3").string();
  const std::string peerWork =
      fs::path(file).replace_filename("tag_edit_bench_mutagen.mp3").string();
  std::error_code error;
  for (const std::string& copy : {work, peerWork}) {
    fs::remove(copy + ".morbindex", error);
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing, error);
    if (error) {
      std::fprintf(stderr, "tag_edit_bench: cannot copy %s: %s\n", file.c_str(),
                   error.message().c_str());
      return 1;
    }
  }

  std::string why;
  auto module = morbex::host::LoadedModule::load(modulePath, {}, &why);
  morbex::SourceRegistration* sources = module ? module->sourceRegistration() : nullptr;
  if (sources == nullptr) {
    std::fprintf(stderr, "tag_edit_bench: %s\n", why.empty() ? "no source type" : why.c_str());
    return 1;
  }
  const double tagBytes = double(leadingTagBytes(work));
  std::printf("File: %s, %.1f MB; its leading tag with padding (mutagen's): %.0f bytes\n",
              file.c_str(), double(fs::file_size(file)) / 1e6, tagBytes);
  // The first edit of a file the module has not seen: its frames are scanned and their index
  // kept in a side file. mutagen reads the tag only.
  flushFile(work);
  flushFile(peerWork);
  const Measured firstOurs = runProcess(
      {hostPath, "tag", work, "--in-place", "--module", modulePath, "--set", "title=First", "-q"});
  const Measured firstPeer = runProcess(
      {kPython, "-c",
       "import sys\nfrom mutagen.id3 import ID3, TIT2\n"
       "t = ID3(sys.argv[1]); t.add(TIT2(encoding=3, text='First')); t.save(sys.argv[1])\n",
       peerWork});
  if (firstOurs.seconds < 0 || firstPeer.seconds < 0) {
    std::fprintf(stderr, "tag_edit_bench: a first edit failed (is python3-mutagen there?)\n");
    return 1;
  }
  std::printf(
      "%-26s ours %8.2f ms  mutagen %8.2f ms  ratio %.2f; written: ours %lld bytes "
      "(the side file among them), mutagen %lld\n",
      "first edit (command)", firstOurs.seconds * 1e3, firstPeer.seconds * 1e3,
      firstOurs.seconds / firstPeer.seconds, static_cast<long long>(firstOurs.bytes),
      static_cast<long long>(firstPeer.bytes));

  Series ours, peer, ourCommand, peerCommand;
  const std::string mutagenCommand =
      "import sys\nfrom mutagen.id3 import ID3, TIT2\n"
      "t = ID3(sys.argv[1]); t.add(TIT2(encoding=3, text=sys.argv[2])); t.save(sys.argv[1])\n";
  for (int round = 0; round < rounds; ++round) {
    const std::string title = "Round " + std::to_string(round) + std::string(round % 4, '!');
    flushFile(work);
    const Measured a = editThroughModule(sources, work, title);
    flushFile(peerWork);
    const Measured b = editThroughMutagen(peerWork, title);
    flushFile(work);
    const Measured c = runProcess({hostPath, "tag", work, "--in-place", "--module", modulePath,
                                   "--set", "title=" + title + " (command)", "-q"});
    flushFile(peerWork);
    const Measured d = runProcess({kPython, "-c", mutagenCommand, peerWork, title + " (command)"});
    if (a.seconds < 0 || b.seconds < 0 || c.seconds < 0 || d.seconds < 0) {
      std::fprintf(stderr, "tag_edit_bench: round %d failed\n", round);
      return 1;
    }
    if (each) {
      std::printf(
          "round %d: ours %.2f ms %lld B, mutagen %.2f ms %lld B, our command %lld B, "
          "mutagen's %lld B\n",
          round, a.seconds * 1e3, static_cast<long long>(a.bytes), b.seconds * 1e3,
          static_cast<long long>(b.bytes), static_cast<long long>(c.bytes),
          static_cast<long long>(d.bytes));
    }
    ours.add(a);
    peer.add(b);
    ourCommand.add(c);
    peerCommand.add(d);
  }
  report("edit (in process)", ours, peer, tagBytes);
  report("command (whole process)", ourCommand, peerCommand, tagBytes);
  for (const std::string& copy : {work, peerWork}) {
    fs::remove(copy, error);
    fs::remove(copy + ".morbindex", error);
  }
  return 0;
}
