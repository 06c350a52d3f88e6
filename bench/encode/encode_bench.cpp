// Encoding speed of the MP3 sink beside the lame command line, at the same settings, on the
// same WAV file.
//
//   encode_bench [--seconds S] [--rounds N] [--host PATH] [--lame PATH]
//
// The input is made here: S seconds (default 60) of a generated 44.1 kHz stereo signal as
// 16-bit WAV. For each setting both programs run N times (default 5): `morbex-host encode`
// (which loads the module, reads the WAV through libsndfile and renders it through the sink
// in blocks of 64-bit samples) and `lame` (which reads the WAV itself). The best round of
// each, in CPU time of the child process (user + system), counts. Printed per setting: both
// times, the x-realtime figures, the ratio ours / lame (target: at most 1.05), and whether
// the two files hold the same audio frames (they should: the same library at the same
// settings).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Setting {
  const char* name;
  std::vector<std::string> ours;  // morbex-host encode options
  std::vector<std::string> lame;  // the lame options that mean the same
};

// The sink's settings as LAME sees them: quality 2 unless said, joint stereo, VBR and ABR
// between 32 and 320 kbit/s.
const std::vector<Setting> kSettings = {
    {"CBR 128 kbit/s, q 2", {"--cbr", "128"}, {"-b", "128", "-q", "2"}},
    {"CBR 320 kbit/s (maximum), q 0", {"--max"}, {"-b", "320", "-q", "0"}},
    {"VBR 2, q 2", {"--vbr", "2"}, {"-V", "2", "-b", "32", "-B", "320", "-q", "2"}},
    {"ABR 160 kbit/s, q 2", {"--abr", "160"}, {"--abr", "160", "-b", "32", "-B", "320", "-q", "2"}},
    {"CBR 192 kbit/s, q 7", {"--cbr", "192", "--quality", "7"}, {"-b", "192", "-q", "7"}},
};

void writeSignal(const std::string& path, int rate, double seconds) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<int16_t> pcm(frames * 2);
  std::mt19937 random(42);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (int c = 0; c < 2; ++c) {
      double v = 0.22 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * t) +
                 0.12 * std::sin(2 * M_PI * (1375.0 + 40.0 * c) * t + 0.3) +
                 0.08 * std::sin(2 * M_PI * 0.3 * rate * t * (0.2 + 0.1 * std::sin(t))) +
                 0.03 * noise(random);
      pcm[2 * i + static_cast<size_t>(c)] =
          static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
    }
  }
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * 4));
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(pcm.data()), bytes);
}

// Runs the program; returns its CPU seconds (user + system), or -1 when it failed.
double runChild(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + tv.tv_usec * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// The MPEG frames of a file without its ID3v2 tag and its first (information) frame, whose
// encoder text the two programs may word differently.
std::vector<uint8_t> framesAfterTheFirst(const std::vector<uint8_t>& d) {
  size_t p = 0;
  if (d.size() > 10 && std::memcmp(d.data(), "ID3", 3) == 0) {
    p = 10 + (size_t(d[6]) << 21 | size_t(d[7]) << 14 | size_t(d[8]) << 7 | size_t(d[9]));
  }
  static const int kKbps[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                112, 128, 160, 192, 224, 256, 320, 0};
  if (p + 4 > d.size()) return {};
  const uint32_t h =
      uint32_t(d[p]) << 24 | uint32_t(d[p + 1]) << 16 | uint32_t(d[p + 2]) << 8 | d[p + 3];
  const size_t length = 144000 * size_t(kKbps[(h >> 12) & 15]) / 44100 + ((h >> 9) & 1);
  if (p + length > d.size()) return {};
  return std::vector<uint8_t>(d.begin() + static_cast<long>(p + length), d.end());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  int rounds = 5;
  std::string host = MORBEX_HOST_PATH;
  std::string lame = "lame";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds"))
      seconds = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--rounds"))
      rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--host"))
      host = argv[i + 1];
    else if (!std::strcmp(argv[i], "--lame"))
      lame = argv[i + 1];
  }
  const auto dir =
      std::filesystem::temp_directory_path() / ("encode_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string input = (dir / "in.wav").string();
  const std::string ours = (dir / "ours.mp3").string();
  const std::string theirs = (dir / "lame.mp3").string();
  writeSignal(input, 44100, seconds);
  std::printf("%.0f s of 44.1 kHz stereo, best of %d rounds, CPU time of the child process\n\n",
              seconds, rounds);
  std::printf("%-32s %10s %10s %8s %8s %7s  %s\n", "setting", "ours (s)", "lame (s)", "ours x",
              "lame x", "ratio", "same frames");
  int over = 0;
  for (const Setting& s : kSettings) {
    std::vector<std::string> ourArgs = {host, "encode", input, "-o", ours};
    ourArgs.insert(ourArgs.end(), s.ours.begin(), s.ours.end());
    std::vector<std::string> lameArgs = {lame, "--quiet"};
    lameArgs.insert(lameArgs.end(), s.lame.begin(), s.lame.end());
    lameArgs.push_back(input);
    lameArgs.push_back(theirs);
    double bestOurs = 1e30, bestLame = 1e30;
    for (int r = 0; r < rounds; ++r) {
      // Alternating, so that both see the same machine load.
      const double a = runChild(ourArgs);
      const double b = runChild(lameArgs);
      if (a < 0 || b < 0) {
        std::printf("%-32s failed (%s)\n", s.name, a < 0 ? "morbex-host" : "lame");
        std::filesystem::remove_all(dir);
        return 1;
      }
      bestOurs = std::min(bestOurs, a);
      bestLame = std::min(bestLame, b);
    }
    const bool same = framesAfterTheFirst(readFile(ours)) == framesAfterTheFirst(readFile(theirs));
    const double ratio = bestOurs / bestLame;
    if (ratio > 1.05) ++over;
    std::printf("%-32s %10.3f %10.3f %8.1f %8.1f %7.3f  %s\n", s.name, bestOurs, bestLame,
                seconds / bestOurs, seconds / bestLame, ratio, same ? "yes" : "no");
  }
  std::filesystem::remove_all(dir);
  std::printf("\n%s\n",
              over ? "some settings are above the target of 1.05" : "every setting within 1.05");
  return 0;
}
