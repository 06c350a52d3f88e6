// Tags of many items read at growing counts: an APE tag of 50,000 to 400,000 items (in
// falling key order, the worst order for a sorted insert) and an XMP packet of 40,000 to
// 320,000 attributes on one description, through the module's readers (ReadApeItems,
// ReadXmp: parse, map, sort), beside mutagen reading the same APE tag from a file:
//
//   tag_items_bench [--rounds R]
//
// Then the map alone without the cap: n entries in one batch beside n inserts one by one.
// Printed per count: the best round of ours, the time per item (flat when the reading is
// O(n log n); it grew with n when every insert moved the sorted array) and mutagen's time.
// Target: 400,000 APE items and 320,000 XMP attributes each read in under a second. One tag
// gives the map at most kMaxItemsPerTag items; the rest is walked and counted, not kept.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <climits>

#include "bench/support/timed_process.h"
#include "metadata/ape_tag.h"
#include "metadata/metadata_map.h"
#include "metadata/xmp_metadata.h"

extern char** environ;

using morbex::bench::timedRun;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void put32(std::string* out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<char>(v >> shift));
}

std::string apeItems(int count) {
  std::string items;
  for (int i = count; i > 0; --i) {
    const std::string key = "Key" + std::to_string(i);
    const std::string value = "value " + std::to_string(i);
    put32(&items, static_cast<uint32_t>(value.size()));
    put32(&items, 0);
    items += key;
    items.push_back('\0');
    items += value;
  }
  return items;
}

// A file of one silent MPEG frame and the APE tag, for mutagen.
bool writeApeFile(const std::string& path, const std::string& items, int count) {
  std::string file = std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\0');
  auto header = [&](uint32_t flags) {
    file += "APETAGEX";
    put32(&file, 2000);
    put32(&file, static_cast<uint32_t>(items.size() + 32));
    put32(&file, static_cast<uint32_t>(count));
    put32(&file, flags);
    file.append(8, '\0');
  };
  header(0xA0000000u);
  file += items;
  header(0x80000000u);
  std::ofstream out(path, std::ios::binary);
  out << file;
  return static_cast<bool>(out);
}

std::string xmpPacket(int count) {
  std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description";
  for (int i = count; i > 0; --i) {
    packet += " xmpDM:a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  }
  return packet + "/></rdf:RDF></x:xmpmeta>";
}


// The first round (the memory still to be had from the system) is printed apart.
double gFirstRound = 0;

template <typename Read>
double best(int rounds, Read&& read) {
  double fastest = 1e9;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    read();
    const double seconds = secondsSince(start);
    if (round == 0) gFirstRound = seconds;
    fastest = seconds < fastest ? seconds : fastest;
  }
  return fastest;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
  }
  std::printf("APE items        ours   first round   per item     kept   ignored   mutagen\n");
  for (int count : {50000, 100000, 200000, 400000}) {
    const std::string items = apeItems(count);
    int kept = 0;
    int ignored = 0;
    const double ours = best(rounds, [&] {
      morbex::MetadataMap map;
      morbex::ReadApeItems(reinterpret_cast<const uint8_t*>(items.data()), items.size(),
                           static_cast<uint32_t>(count), &map);
      kept = map.count();
      ignored = map.ignoredItems();
    });
    const std::string file = std::string(TAG_ITEMS_BENCH_FOLDER) + "/ape_items.mp3";
    double mutagen = -1;
    if (writeApeFile(file, items, count)) {
      mutagen =
          timedRun({"/usr/bin/python3", "-c",
               "import sys, mutagen.apev2; t = mutagen.apev2.APEv2(sys.argv[1]); len(t)", file});
    }
    const double first = gFirstRound;
    std::printf("%9d  %8.3f s  %8.3f s  %8.2f us  %7d  %8d  %7.3f s\n", count, ours, first,
                ours / count * 1e6, kept, ignored, mutagen);
  }
  std::printf("XMP attributes   ours   first round   per item     kept   ignored\n");
  for (int count : {40000, 80000, 160000, 320000}) {
    const std::string packet = xmpPacket(count);
    int kept = 0;
    int ignored = 0;
    const double ours = best(rounds, [&] {
      morbex::MetadataMap map;
      morbex::ReadXmp(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), &map);
      kept = map.count();
      ignored = map.ignoredItems();
    });
    std::printf("%9d  %8.3f s  %8.3f s  %8.2f us  %7d  %8d\n", count, ours, gFirstRound,
                ours / count * 1e6, kept, ignored);
  }
  // The map alone, without the cap: n keys in falling order put in one batch (sorted once)
  // and one by one (each insert moving the sorted array), for the growth with n.
  std::printf("map entries      batch       per item     one by one\n");
  for (int count : {50000, 100000, 200000, 400000}) {
    std::vector<std::string> keys;
    for (int i = count; i > 0; --i) keys.push_back("APE:Key" + std::to_string(i));
    const double batch = best(rounds, [&] {
      morbex::MetadataMap map;
      map.beginBatch(count);
      for (const std::string& key : keys) map.insert(key, "v");
      map.endBatch();
    });
    double single = -1;
    if (count <= 200000) {
      single = best(1, [&] {
        morbex::MetadataMap map;
        for (const std::string& key : keys) map.insert(key, "v");
      });
    }
    std::printf("%9d  %8.3f s  %8.2f us  %9.3f s\n", count, batch, batch / count * 1e6, single);
  }
  return 0;
}
