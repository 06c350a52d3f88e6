#pragma once
// What morbex-host info says about one file, gathered once from the module's source and from
// the host's own reading of the file, for either form of output (info_text.h, info_json.h).

#include "cli/file_facts.h"
#include "commands/command_support.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace morbex::host {

// What a binary value begins with in the module's metadata.
inline constexpr const char* kBinaryDataText = "[Binary data]";

// A marker, region or chapter, in seconds of source time.
struct InfoMarker {
  double position = 0;
  double end = 0;
  bool region = false;
  bool chapter = false;
  std::string name;
};

using MetadataPairs = std::vector<std::pair<std::string, std::string>>;

struct InfoFacts {
  std::string fileName;
  std::string typeName;
  double rate = 0;
  int channels = 0;
  int bits = 0;
  bool delayKept = false;  // read with the encoder's delay and padding kept (--raw)
  bool hasLength = false;
  double lengthSeconds = 0;
  int64_t lengthSamples = 0;
  // The length with the delay and padding kept, and removed (-1: not known).
  int64_t rawSamples = -1;
  int64_t correctedSamples = -1;
  double averageBitrate = -1;
  double startTime = 0;
  bool facts = false;  // the host's own reading of the file succeeded
  FileFacts file;
  bool sideFile = false;      // the module's index is kept in a side file (a regular file)
  std::string sideFilePath;  // where
  std::string propertiesText;  // the module's properties view; empty when it has none
  // The entries the module's metadata-map call claims (-1: the call is not answered), and its
  // pairs with a key.
  int metadataMapEntries = -1;
  MetadataPairs metadataMap;
  // The metadata map, or the pairs the properties view lists when the map has none.
  MetadataPairs metadata;
  std::vector<InfoMarker> markers;   // as the module enumerates them
  std::vector<InfoMarker> chapters;  // the module's, or read from the chapter tags
  MetadataPairs simpleFields;        // as the module answers them one by one
};

// [main thread] Gathers the facts of path through source (opened by openSource with delayKept
// as raw), opening the file a second time through module to learn what the module removes.
InfoFacts gatherInfoFacts(const LoadedModule& module, AudioSource& source, const std::string& path,
                          bool delayKept);

// True for 1 to 18 decimal digits: a number that fits 64 bits.
bool isDigitsText(const std::string& text);

// The samples the module removes at the start of this file of rawSamples decoded samples, by
// its convention: for layer III the encoder's information frame, LAME's or the VBRI header's
// delay and 530 samples of decoder delay, or 1106 without either; iTunes' gapless delay and
// one sample (after the information frame) when the file has its comment and no LAME tag; for
// layers I and II 482.
int64_t removedAtStart(const FileFacts& file, int64_t rawSamples);

// [any thread] True when the module takes the delay and padding of this file of rawSamples
// decoded samples from iTunes' gapless comment: layer III without a LAME tag, the signal's
// samples fitting behind the delay with at most 3200 samples after them.
bool usesItunesGapless(const FileFacts& file, int64_t rawSamples);

// "CBR", "VBR" or "ABR" as the encoder's tag or the frames say; empty when the host found no
// frame.
std::string bitrateMode(const InfoFacts& facts);

// The bitrate every frame has, for CBR; the target of ABR. 0 when the file has none.
int nominalKbps(const InfoFacts& facts);

}  // namespace morbex::host
