// Frame scan against plain read() of the same cached file, and the reopening of a long file
// through its index side file.
//
//   scan_bench [--file NAME] [--size MB] [--rounds N]
//
// Without --file a stream of MPEG-1 layer III frames (mixed bitrates, random payload) of
// --size MB (default 128) is built in the temporary folder (or as --file, when that file
// does not exist yet, and kept). Targets: the scan takes at most
// twice as long as reading the file with read(), and a reopening served by the side file
// reads no audio bytes (none of the file's pages, dropped from the page cache before, come
// back) and takes under 5 ms. The exit status is 0 when both targets are met.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fileio/frame_index_cache.h"
#include "fileio/frame_scanner.h"
#include "fileio/index_side_file.h"
#include "hostapi/host_api.h"

namespace {

// The frame-index cache of this program, as the module keeps one of its own.
morbex::FrameIndexCache& indexCache() {
  static morbex::FrameIndexCache cache;
  return cache;
}

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Bytes this process has read through system calls so far.
long long bytesReadByProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

void buildStream(const std::string& name, long long bytes) {
  std::mt19937 random(1);
  // 128, 160, 192, 256 and 320 kbit/s at 44100 Hz, joint stereo. (Index 12 is 224 kbit/s: with
  // it every fifth frame was 104 bytes longer than its header says, damage the scan resyncs
  // over rather than the clean stream this is meant to be.)
  const unsigned bitrateIndex[] = {9, 10, 11, 13, 14};
  const int kbps[] = {128, 160, 192, 256, 320};
  std::vector<unsigned char> out;
  out.reserve(size_t(bytes) + 2000);
  while ((long long)out.size() < bytes) {
    int pick = int(random() % 5);
    int padding = int(random() % 2);
    int length = 144000 * kbps[pick] / 44100 + padding;
    unsigned header = 0xFFFB0064u | (bitrateIndex[pick] << 12) | (unsigned(padding) << 9);
    size_t at = out.size();
    out.resize(at + size_t(length));
    out[at] = (unsigned char)(header >> 24);
    out[at + 1] = (unsigned char)(header >> 16);
    out[at + 2] = (unsigned char)(header >> 8);
    out[at + 3] = (unsigned char)header;
    for (int i = 4; i < length; ++i) out[at + size_t(i)] = (unsigned char)random();
  }
  std::ofstream file(name, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

double plainRead(const std::string& name, size_t chunk, long long* total) {
  std::vector<char> buffer(chunk);
  auto start = Clock::now();
  int fd = ::open(name.c_str(), O_RDONLY);
  long long sum = 0;
  for (ssize_t got; (got = ::read(fd, buffer.data(), chunk)) > 0;) sum += got;
  ::close(fd);
  *total = sum;
  return msSince(start);
}

// Drops the file's pages from the page cache; they come back only when something reads them.
void evictFromPageCache(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Pages of the file that are in the page cache, or -1 when that cannot be found out.
long long residentPages(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  const off_t length = ::lseek(fd, 0, SEEK_END);
  void* view = length > 0 ? ::mmap(nullptr, size_t(length), PROT_READ, MAP_SHARED, fd, 0) : nullptr;
  ::close(fd);
  if (!view || view == MAP_FAILED) return -1;
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> resident(size_t((length + page - 1) / page));
  long long count = -1;
  if (::mincore(view, size_t(length), resident.data()) == 0) {
    count = 0;
    for (unsigned char r : resident) count += r & 1;
  }
  ::munmap(view, size_t(length));
  return count;
}

void noSideFile(const char*, char* text, int size, bool, const char*) {
  if (size > 0) text[0] = 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  long long sizeMb = 128;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--file"))
      name = argv[i + 1];
    else if (!std::strcmp(argv[i], "--size"))
      sizeMb = std::atoll(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--rounds"))
      rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  // A stream built for this run is removed at the end; one built for --file is kept.
  bool built = false;
  if (name.empty()) {
    name = (std::filesystem::temp_directory_path() / "morbex_scan_bench.mp3").string();
    built = true;
  }
  if (built || !std::filesystem::exists(name)) buildStream(name, sizeMb << 20);
  long long fileBytes = 0;
  plainRead(name, 1 << 20, &fileBytes);  // into the page cache
  std::printf("file %s, %lld bytes (%.1f MB), %d rounds, median times\n", name.c_str(), fileBytes,
              fileBytes / 1e6, rounds);

  std::vector<double> read32k, read256k, scans, scansNoSide, reopens, ratios;
  int frames = 0;
  long long reopenBytes = 0;
  long long audioPagesRead = -1;  // audio pages the reopening brought into the page cache
  const std::string side = morbex::sideFileName(name.c_str(), false);
  for (int round = 0; round < rounds; ++round) {
    long long total = 0;
    read32k.push_back(plainRead(name, 32768, &total));
    read256k.push_back(plainRead(name, 262144, &total));

    // The scan alone, offsets kept in memory: a host naming no side file turns it off.
    {
      morbex::hostApi().getPeakFileNameEx2 = &noSideFile;
      morbex::FrameIndex index(name.c_str());
      auto start = Clock::now();
      morbex::FileReader reader(name.c_str(), {.bufferSize = 65536, .bufferCount = 4});
      morbex::scanFrames(&index, &reader, nullptr);
      scansNoSide.push_back(msSince(start));
      morbex::hostApi().getPeakFileNameEx2 = nullptr;
    }

    // The opening of a long file: scan and side file written, as a source's first opening.
    std::filesystem::remove(side);
    auto start = Clock::now();
    morbex::FileReader reader(name.c_str(), {.bufferSize = 65536, .bufferCount = 4});
    morbex::FrameIndex* index = indexCache().acquire(name.c_str(), &reader);
    scans.push_back(msSince(start));
    frames = index->frameCount;
    indexCache().release(index);

    // Each round's scan against the same round's reads, so that a change of load on the
    // machine between rounds does not tilt the comparison.
    ratios.push_back(scans.back() / std::min(read32k.back(), read256k.back()));

    // The next opening: the offsets come from the side file; of the audio only what its
    // checks read (the leading tag, three frame headers, 64 KiB for the checksum, the tag
    // frame). The audio is out of the page cache first, so every audio page read shows up.
    evictFromPageCache(name);
    const long long residentBefore = residentPages(name);
    long long before = bytesReadByProcess();
    start = Clock::now();
    index = indexCache().acquire(name.c_str(), nullptr);
    reopens.push_back(msSince(start));
    reopenBytes = bytesReadByProcess() - before;
    const long long residentAfter = residentPages(name);
    if (residentBefore >= 0 && residentAfter >= 0) {
      audioPagesRead = std::max(audioPagesRead, residentAfter - residentBefore);
    }
    if (!index->fromSideFile) std::printf("reopening did not use the side file\n");
    indexCache().release(index);
    long long ignored = 0;
    plainRead(name, 1 << 20, &ignored);  // back into the page cache for the next round
  }
  const double scanMs = median(scans);
  const double reopenMs = median(reopens);
  const double ratio = median(ratios);
  std::printf("%-44s %9.2f ms  %7.0f MB/s\n", "read() 32 KiB steps", median(read32k),
              fileBytes / 1e3 / median(read32k));
  std::printf("%-44s %9.2f ms  %7.0f MB/s\n", "read() 256 KiB steps", median(read256k),
              fileBytes / 1e3 / median(read256k));
  std::printf("%-44s %9.2f ms  %7.0f MB/s\n", "scanFrames, offsets in memory", median(scansNoSide),
              fileBytes / 1e3 / median(scansNoSide));
  std::printf("%-44s %9.2f ms  %7.0f MB/s  %d frames\n", "getFrameIndex: scan + side file", scanMs,
              fileBytes / 1e3 / scanMs, frames);
  std::printf(
      "%-44s %9.3f ms  %lld bytes read in all (side file %lld bytes), %lld audio "
      "pages read\n",
      "getFrameIndex: reopening from the side file", reopenMs, reopenBytes,
      (long long)std::filesystem::file_size(side), audioPagesRead);
  const bool scanOk = ratio <= 2.0;
  const bool reopenOk = reopenMs < 5.0 && audioPagesRead == 0;
  std::printf("target scan <= 2 x read: %.2f x (median of the rounds' ratios)  %s\n", ratio,
              scanOk ? "met" : "MISSED");
  std::printf("target reopening < 5 ms without audio bytes: %s\n",
              reopenOk             ? "met"
              : audioPagesRead < 0 ? "MISSED (page cache not observable)"
                                   : "MISSED");
  std::filesystem::remove(side);
  if (built) std::filesystem::remove(name);
  return scanOk && reopenOk ? 0 : 1;
}
