#include "commands/info_facts.h"

#include "cli/text_lines.h"
#include "runtime/file_names.h"

#include <morbex/interface_names.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace morbex::host {
namespace {

using extended::kEnumerateMarkers;
using extended::kGetAverageBitrate;
using extended::kGetMetadataMap;
using extended::kGetPropertiesText;
constexpr int kMaxPropertiesText = 1 << 24;
// What the properties view is first asked into; a longer text is asked for again.
constexpr int kFirstPropertiesBytes = 4096;
// The room for one simple field's value.
constexpr size_t kFieldValueBytes = 4096;
// Bounds on what is listed, against a module answering without end.
constexpr int kMaxMarkers = 100000;
constexpr int kMaxMetadataPairs = 1 << 20;

// The module's properties view, as the host's dialog would show it; empty when the source
// has no such text.
std::string readPropertiesText(AudioSource& source) {
  std::string text(kFirstPropertiesBytes, '\0');
  int length = source.extendedCall(kGetPropertiesText, text.data(),
                                   extendedArg(kFirstPropertiesBytes), nullptr);
  if (length <= 0) return {};
  if (length >= kFirstPropertiesBytes && length < kMaxPropertiesText) {
    text.assign(static_cast<size_t>(length) + 1, '\0');
    length = source.extendedCall(kGetPropertiesText, text.data(), extendedArg(length + 1), nullptr);
    if (length <= 0) return {};
  }
  text.resize(std::min(static_cast<size_t>(length), text.size() - 1));
  return text;
}

// The metadata as the properties view lists it, under "<namespace> tags:" as "    field: value",
// and the binary entries under "Other file sections:" by their whole key: the pairs of a
// module that answers no metadata-map call.
MetadataPairs metadataFromProperties(const std::string& text) {
  MetadataPairs pairs;
  std::string space;
  bool other = false;
  const std::string kTags = " tags:";
  for (const std::string& line : linesOf(text)) {
    if (line.rfind("    ", 0) != 0) {
      other = line == "Other file sections:";
      space.clear();
      if (!other && line.size() > kTags.size() &&
          line.compare(line.size() - kTags.size(), kTags.size(), kTags) == 0) {
        space = line.substr(0, line.size() - kTags.size());
      }
      continue;
    }
    const std::string entry = line.substr(4);
    if (other) {
      pairs.emplace_back(entry, std::string(kBinaryDataText) + " ");
    } else if (!space.empty()) {
      const size_t split = entry.find(": ");
      if (split != std::string::npos) {
        pairs.emplace_back(space + ":" + entry.substr(0, split), entry.substr(split + 2));
      }
    }
  }
  return pairs;
}

std::vector<InfoMarker> readMarkers(AudioSource& source) {
  std::vector<InfoMarker> markers;
  for (int index = 0; index < kMaxMarkers; ++index) {
    MarkerTransfer marker{};
    if (source.extendedCall(kEnumerateMarkers, extendedArg(index), &marker, nullptr) == 0) break;
    markers.push_back({marker.position, marker.endPosition, marker.isRegion != 0,
                       marker.markerKind == 4, marker.name != nullptr ? marker.name : ""});
  }
  return markers;
}

// The module's metadata map into facts: how many entries it claims (-1 without an answer) and
// its pairs with a key, a missing value as empty.
void readMetadataMap(AudioSource& source, InfoFacts* facts) {
  MetadataList* list = nullptr;
  if (source.extendedCall(kGetMetadataMap, &list, nullptr, nullptr) == 0 || list == nullptr) {
    return;
  }
  const int count =
      list->sizeBytes > 0 ? list->sizeBytes / static_cast<int>(sizeof(MetadataPair)) : 0;
  facts->metadataMapEntries = list->pairs == nullptr ? 0 : count;
  if (list->pairs == nullptr) return;
  for (int i = 0; i < count && i < kMaxMetadataPairs; ++i) {
    const MetadataPair& pair = list->pairs[i];
    if (pair.key == nullptr) continue;
    facts->metadataMap.emplace_back(pair.key, pair.value != nullptr ? pair.value : "");
  }
}

// The simple fields as the module answers them one by one, as a host asks for a title.
MetadataPairs readSimpleFields(AudioSource& source) {
  MetadataPairs fields;
  for (const char* field : fields::kSimpleNames) {
    char value[kFieldValueBytes] = {};
    const int length = source.extendedCall(extended::kGetFieldValue, const_cast<char*>(field),
                                           value, extendedArg(sizeof value));
    if (length > 0) fields.emplace_back(field, value);
  }
  return fields;
}

// The chapters of the ID3 chapter tags ("start:end[:title]" in milliseconds), for a module
// that enumerates no markers.
std::vector<InfoMarker> chaptersFromTags(const MetadataPairs& metadata) {
  std::vector<InfoMarker> chapters;
  for (const auto& [key, value] : metadata) {
    if (key.size() != 11 || key.compare(0, 8, "ID3:CHAP") != 0) continue;
    const size_t first = value.find(':');
    if (first == std::string::npos) continue;
    const size_t second = value.find(':', first + 1);
    const std::string start = value.substr(0, first);
    const std::string end = value.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (!isDigitsText(start) || !isDigitsText(end)) continue;
    InfoMarker chapter;
    chapter.position = static_cast<double>(std::stoll(start)) / 1000.0;
    const double endSeconds = static_cast<double>(std::stoll(end)) / 1000.0;
    chapter.region = endSeconds > chapter.position;
    chapter.end = chapter.region ? endSeconds : 0.0;
    chapter.chapter = true;
    chapter.name = second == std::string::npos ? "" : value.substr(second + 1);
    chapters.push_back(chapter);
  }
  std::stable_sort(chapters.begin(), chapters.end(), [](const InfoMarker& a, const InfoMarker& b) {
    return a.position < b.position;
  });
  return chapters;
}

int64_t samplesOf(AudioSource& source) {
  const double length = source.lengthSeconds();
  return std::isfinite(length) && length >= 0 ? std::llround(length * source.sampleRate()) : -1;
}

}  // namespace

InfoFacts gatherInfoFacts(const LoadedModule& module, AudioSource& source, const std::string& path,
                          bool delayKept) {
  InfoFacts facts;
  facts.fileName = source.fileName();
  facts.typeName = source.typeName() != nullptr ? source.typeName() : "?";
  facts.rate = source.sampleRate();
  facts.channels = source.channelCount();
  facts.bits = source.bitsPerSample();
  facts.delayKept = delayKept;
  const double length = source.lengthSeconds();
  facts.hasLength = std::isfinite(length) && length >= 0;
  facts.lengthSeconds = length;
  facts.lengthSamples = facts.hasLength ? std::llround(length * facts.rate) : 0;
  // The other reading of the same file tells how much the module removes.
  // Its failure is no failure of info: the facts that need it are left out.
  std::ostringstream otherErr;
  if (SourcePtr other = openSource(module, path, !delayKept, otherErr); other != nullptr) {
    (delayKept ? facts.rawSamples : facts.correctedSamples) =
        facts.hasLength ? facts.lengthSamples : -1;
    (delayKept ? facts.correctedSamples : facts.rawSamples) = samplesOf(*other);
  }
  double bitrate = -1.0;
  if (source.extendedCall(kGetAverageBitrate, &bitrate, nullptr, nullptr) != 0 && bitrate > 0) {
    facts.averageBitrate = bitrate;
  }
  facts.startTime = source.startTime();
  std::string reason;
  facts.facts = readFileFacts(path, &facts.file, &reason);
  if (facts.averageBitrate <= 0 && facts.facts && facts.file.found && facts.hasLength &&
      length > 0) {
    // The module's own rule: the bytes between the tags over the length.
    facts.averageBitrate = static_cast<double>(facts.file.audioBytes) * 8.0 / length;
  }
  facts.propertiesText = readPropertiesText(source);
  readMetadataMap(source, &facts);
  facts.metadata = facts.metadataMap;
  if (facts.metadata.empty()) facts.metadata = metadataFromProperties(facts.propertiesText);
  facts.markers = readMarkers(source);
  for (const InfoMarker& marker : facts.markers) {
    if (marker.chapter) facts.chapters.push_back(marker);
  }
  if (facts.markers.empty()) facts.chapters = chaptersFromTags(facts.metadata);
  // Only a regular file is the module's side file: a FIFO or a link planted at the name is not.
  facts.sideFilePath = sideFilePath(path, false, ".morbindex");
  struct stat side {};
  facts.sideFile = ::lstat(facts.sideFilePath.c_str(), &side) == 0 && S_ISREG(side.st_mode);
  facts.simpleFields = readSimpleFields(source);
  return facts;
}

bool isDigitsText(const std::string& text) {
  return !text.empty() && text.size() < 19 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool usesItunesGapless(const FileFacts& file, int64_t rawSamples) {
  if (file.layer != 3 || !file.itunesGapless || (file.encoderTag && file.encoderTag->lameDelay)) {
    return false;
  }
  const int64_t start =
      (file.encoderTag ? file.samplesPerFrame : 0) + file.itunesGapless->delay + 1;
  const int64_t signal = file.itunesGapless->sampleCount;
  return signal <= rawSamples - start && rawSamples - start - signal <= kMaxGaplessSamples;
}

int64_t removedAtStart(const FileFacts& file, int64_t rawSamples) {
  // Layers I and II: the polyphase filter banks' 481 samples and the convention's one.
  if (file.layer != 3) return 482;
  if (usesItunesGapless(file, rawSamples)) {
    return (file.encoderTag ? file.samplesPerFrame : 0) + file.itunesGapless->delay + 1;
  }
  if (file.encoderTag && file.encoderTag->tag == "VBRI") {
    // A delay beyond the limit says nothing: LAME's usual 576 stands.
    const int delay = *file.encoderTag->delay <= 3200 ? *file.encoderTag->delay : 576;
    return file.samplesPerFrame + delay + 530;
  }
  if (file.encoderTag && file.encoderTag->delay && *file.encoderTag->delay <= 3200) {
    return file.samplesPerFrame + *file.encoderTag->delay + 530;
  }
  return file.encoderTag ? file.samplesPerFrame + 530 : 1106;
}

std::string bitrateMode(const InfoFacts& facts) {
  if (!facts.facts || !facts.file.found) return "";
  if (facts.file.encoderTag) return facts.file.encoderTag->mode;
  return "CBR";
}

int nominalKbps(const InfoFacts& facts) {
  const std::string mode = bitrateMode(facts);
  if (mode == "CBR") return facts.file.audioBitrateKbps;
  if (mode == "ABR" && facts.file.encoderTag) return facts.file.encoderTag->bitrateKbps;
  return 0;
}

}  // namespace morbex::host
