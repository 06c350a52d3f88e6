#include "commands/info_command.h"

#include "commands/command_support.h"
#include "cli/file_facts.h"
#include "runtime/file_names.h"
#include "cli/json_writer.h"

#include <CLI/CLI.hpp>
#include <morbex/interface_names.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace morbex::host {
namespace {

using extended::kEnumerateMarkers;
using extended::kGetAverageBitrate;
using extended::kGetMetadataMap;
using extended::kGetPropertiesText;
constexpr int kMaxPropertiesText = 1 << 24;
// Bounds on what is listed, against a module answering without end.
constexpr int kMaxMarkers = 100000;
constexpr int kMaxMetadataPairs = 1 << 20;
// What a binary value begins with in the module's metadata.
constexpr const char* kBinaryDataText = "[Binary data]";

// Values may hold line breaks; each stays on its line.
std::string printable(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      out += "\\n";
    } else if (*p == '\r') {
      continue;
    } else if (static_cast<unsigned char>(*p) < 0x20 && *p != '\t') {
      out += '?';
    } else {
      out += *p;
    }
  }
  return out;
}

bool printMetadataMap(AudioSource& source, std::ostream& out) {
  MetadataList* list = nullptr;
  if (source.extendedCall(kGetMetadataMap, &list, nullptr, nullptr) == 0 || list == nullptr) {
    return false;
  }
  const int count = list->sizeBytes > 0 ? list->sizeBytes / static_cast<int>(sizeof(MetadataPair)) : 0;
  out << "Metadata:";
  if (count == 0 || list->pairs == nullptr) {
    out << " (none)\n";
    return true;
  }
  out << "\n";
  for (int i = 0; i < count && i < kMaxMetadataPairs; ++i) {
    const MetadataPair& pair = list->pairs[i];
    if (pair.key == nullptr) continue;
    out << "  " << printable(pair.key) << " = " << printable(pair.value) << "\n";
  }
  return true;
}

// The simple fields as the module answers them one by one, as a host asks for a title.
void printSimpleFields(AudioSource& source, std::ostream& out) {
  bool header = false;
  for (const char* field : fields::kSimpleNames) {
    char value[4096] = {};
    const int length = source.extendedCall(extended::kGetFieldValue, const_cast<char*>(field), value,
                                           extendedArg(sizeof value));
    if (length <= 0) continue;
    if (!header) out << "Fields:\n";
    header = true;
    out << "  " << field << " = " << printable(value) << "\n";
  }
}

// The module's properties view, as the host's dialog would show it; false when the source
// has no such text.
std::string readPropertiesText(AudioSource& source) {
  std::string text(4096, '\0');
  int length = source.extendedCall(kGetPropertiesText, text.data(), extendedArg(4096), nullptr);
  if (length <= 0) return {};
  if (length >= 4096 && length < kMaxPropertiesText) {
    text.assign(static_cast<size_t>(length) + 1, '\0');
    length = source.extendedCall(kGetPropertiesText, text.data(), extendedArg(length + 1), nullptr);
    if (length <= 0) return {};
  }
  text.resize(std::min(static_cast<size_t>(length), text.size() - 1));
  return text;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

bool printPropertiesText(const std::string& text, std::ostream& out) {
  if (text.empty()) return false;
  out << "Properties:\n";
  for (const std::string& line : linesOf(text)) out << "  " << printable(line.c_str()) << "\n";
  return true;
}

// The metadata as the properties view lists it, under "<namespace> tags:" as "    field: value",
// and the binary entries under "Other file sections:" by their whole key: the pairs of a
// module that answers no metadata-map call.
std::vector<std::pair<std::string, std::string>> metadataFromProperties(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string space;
  bool other = false;
  const std::string kTags = " tags:";
  for (const std::string& line : linesOf(text)) {
    if (line.rfind("    ", 0) != 0) {
      other = line == "Other file sections:";
      space.clear();
      if (!other && line.size() > kTags.size() && line.compare(line.size() - kTags.size(), kTags.size(), kTags) == 0) {
        space = line.substr(0, line.size() - kTags.size());
      }
      continue;
    }
    const std::string entry = line.substr(4);
    if (other) {
      pairs.emplace_back(entry, std::string(kBinaryDataText) + " ");
    } else if (!space.empty()) {
      const size_t split = entry.find(": ");
      if (split != std::string::npos) pairs.emplace_back(space + ":" + entry.substr(0, split), entry.substr(split + 2));
    }
  }
  return pairs;
}

void printMarkers(AudioSource& source, std::ostream& out) {
  for (int index = 0; index < kMaxMarkers; ++index) {
    MarkerTransfer marker{};
    if (source.extendedCall(kEnumerateMarkers, extendedArg(index), &marker, nullptr) == 0) break;
    if (index == 0) out << "Markers:\n";
    out << "  " << timeText(marker.position);
    if (marker.isRegion) out << " - " << timeText(marker.endPosition);
    out << "  " << (marker.markerKind == 4 ? "chapter" : "marker");
    if (marker.name != nullptr && marker.name[0] != '\0') out << "  " << printable(marker.name);
    out << "\n";
  }
}

struct Marker {
  double position = 0;
  double end = 0;
  bool region = false;
  bool chapter = false;
  std::string name;
};

std::vector<Marker> readMarkers(AudioSource& source) {
  std::vector<Marker> markers;
  for (int index = 0; index < kMaxMarkers; ++index) {
    MarkerTransfer marker{};
    if (source.extendedCall(kEnumerateMarkers, extendedArg(index), &marker, nullptr) == 0) break;
    markers.push_back({marker.position, marker.endPosition, marker.isRegion != 0,
                       marker.markerKind == 4, marker.name != nullptr ? marker.name : ""});
  }
  return markers;
}

std::vector<std::pair<std::string, std::string>> readMetadata(AudioSource& source) {
  std::vector<std::pair<std::string, std::string>> pairs;
  MetadataList* list = nullptr;
  if (source.extendedCall(kGetMetadataMap, &list, nullptr, nullptr) != 0 && list != nullptr &&
      list->pairs != nullptr && list->sizeBytes > 0) {
    const int count = list->sizeBytes / static_cast<int>(sizeof(MetadataPair));
    for (int i = 0; i < count && i < kMaxMetadataPairs; ++i) {
      const MetadataPair& pair = list->pairs[i];
      if (pair.key != nullptr) pairs.emplace_back(pair.key, pair.value != nullptr ? pair.value : "");
    }
  }
  return pairs;
}

// What the module and the file say about one file, gathered once for either form of output.
struct Report {
  std::string fileName;
  std::string typeName;
  double rate = 0;
  int channels = 0;
  int bits = 0;
  bool hasLength = false;
  double lengthSeconds = 0;
  int64_t lengthSamples = 0;
  // The length with the delay and padding kept, and removed (-1: not known).
  int64_t rawSamples = -1;
  int64_t correctedSamples = -1;
  double averageBitrate = -1;
  double startTime = 0;
  bool facts = false;
  FileFacts file;
  bool sideFile = false;
  std::string propertiesText;
  std::vector<std::pair<std::string, std::string>> metadata;
  std::vector<Marker> markers;     // as the module enumerates them
  std::vector<Marker> chapters;    // the module's, or read from the chapter tags
};

bool isDigitsText(const std::string& text);

// The chapters of the ID3 chapter tags ("start:end[:title]" in milliseconds), for a module
// that enumerates no markers.
std::vector<Marker> chaptersFromTags(const std::vector<std::pair<std::string, std::string>>& metadata) {
  std::vector<Marker> chapters;
  for (const auto& [key, value] : metadata) {
    if (key.size() != 11 || key.compare(0, 8, "ID3:CHAP") != 0) continue;
    const size_t first = value.find(':');
    if (first == std::string::npos) continue;
    const size_t second = value.find(':', first + 1);
    const std::string start = value.substr(0, first);
    const std::string end = value.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (!isDigitsText(start) || !isDigitsText(end)) continue;
    Marker chapter;
    chapter.position = static_cast<double>(std::stoll(start)) / 1000.0;
    const double endSeconds = static_cast<double>(std::stoll(end)) / 1000.0;
    chapter.region = endSeconds > chapter.position;
    chapter.end = chapter.region ? endSeconds : 0.0;
    chapter.chapter = true;
    chapter.name = second == std::string::npos ? "" : value.substr(second + 1);
    chapters.push_back(chapter);
  }
  std::stable_sort(chapters.begin(), chapters.end(),
                   [](const Marker& a, const Marker& b) { return a.position < b.position; });
  return chapters;
}

bool isDigitsText(const std::string& text) {
  return !text.empty() && text.size() < 19 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The samples the module removes at the start of this file, by its convention: for layer III
// the encoder's information frame, LAME's delay and 530 samples of decoder delay, or 1106
// without a LAME tag; for layer II 482.
int64_t removedAtStart(const FileFacts& file) {
  if (file.layer == 2) return 482;
  if (file.encoderTag && file.encoderTag->delay && *file.encoderTag->delay <= 3200) {
    return file.samplesPerFrame + *file.encoderTag->delay + 530;
  }
  return file.encoderTag ? file.samplesPerFrame + 530 : 1106;
}

std::string bitrateMode(const Report& report) {
  if (!report.facts || !report.file.found) return "";
  if (report.file.encoderTag) return report.file.encoderTag->mode;
  return "CBR";
}

// The bitrate every frame has, for CBR; the target of ABR. 0 when the file has none.
int nominalKbps(const Report& report) {
  const std::string mode = bitrateMode(report);
  if (mode == "CBR") return report.file.audioBitrateKbps;
  if (mode == "ABR" && report.file.encoderTag) return report.file.encoderTag->bitrateKbps;
  return 0;
}

std::string layerName(int layer) { return layer == 3 ? "III" : layer == 2 ? "II" : "I"; }

void printFacts(const Report& report, const InfoOptions& options, std::ostream& out) {
  if (!report.facts) return;
  const FileFacts& file = report.file;
  if (file.found) {
    out << "Stream: MPEG-" << file.mpegVersion << " layer " << layerName(file.layer) << ", "
        << file.channelMode << (file.crc ? ", CRC" : "") << "\n";
    if (file.encoderTag) {
      const EncoderTagFacts& tag = *file.encoderTag;
      out << "Encoder: " << (tag.encoder.empty() ? "(not named)" : tag.encoder) << ", " << tag.mode;
      if (tag.vbrMethod >= 0) out << " (LAME method " << tag.vbrMethod << ")";
      if (tag.lowpassHz > 0) out << ", lowpass " << tag.lowpassHz << " Hz";
      out << " [" << tag.tag << " header]\n";
    }
    if (report.rawSamples >= 0 && report.correctedSamples >= 0) {
      const int64_t removed = report.rawSamples - report.correctedSamples;
      const int64_t start = std::min(removed, removedAtStart(file));
      out << "Delay: ";
      if (options.raw) {
        out << "kept (" << start << " samples at the start and " << removed - start
            << " at the end are removed without --raw)";
      } else {
        out << start << " samples removed at the start, " << removed - start << " at the end";
      }
      if (file.encoderTag && file.encoderTag->delay) {
        out << " (LAME tag: delay " << *file.encoderTag->delay << ", padding " << *file.encoderTag->padding << ")";
      } else if (file.layer == 3) {
        out << " (no LAME tag: LAME's usual 576 and the decoder's 530)";
      }
      out << "\n";
    }
    out << "Bitrate: ";
    if (const int nominal = nominalKbps(report); nominal > 0) out << nominal << " kbps nominal, ";
    if (report.averageBitrate > 0) {
      char text[32];
      std::snprintf(text, sizeof text, "%.1f", report.averageBitrate / 1000.0);
      out << text << " kbps average, ";
    }
    out << bitrateMode(report) << "\n";
    if (report.rawSamples > 0 && file.samplesPerFrame > 0) {
      out << "Frames: " << report.rawSamples / file.samplesPerFrame << " (index complete"
          << (report.sideFile ? ", kept in a side file" : "") << ")\n";
    }
  } else {
    out << "Stream: no MPEG audio frame found by the host's own reading\n";
  }
  out << "File size: " << file.fileSize << " bytes\n";
  out << "Tags:";
  bool any = false;
  const auto item = [&](const std::string& text) {
    out << (any ? ", " : " ") << text;
    any = true;
  };
  if (!file.id3v2Version.empty()) item("ID3v" + file.id3v2Version + " (" + std::to_string(file.id3v2Bytes) + " bytes)");
  if (file.ape) item("APE");
  if (file.id3v1) item("ID3v1");
  out << (any ? "" : " (none)") << "\n";
  if (!file.pictures.empty()) {
    out << "Pictures:\n";
    for (const PictureFacts& picture : file.pictures) {
      out << "  " << pictureTypeName(picture.type) << ", " << printable(picture.mime.c_str()) << ", "
          << picture.bytes << " bytes";
      if (!picture.description.empty()) out << ", \"" << printable(picture.description.c_str()) << "\"";
      out << "\n";
    }
  }
}

// A metadata value as JSON, typed where the field is a number, a pair of numbers or a chapter.
void writeTypedValue(const std::string& key, const std::string& value, JsonWriter& json) {
  const std::string upper = [&] {
    std::string u = key;
    for (char& c : u) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return u;
  }();
  if (value.rfind(kBinaryDataText, 0) == 0) {
    json.null();
    return;
  }
  if (upper == "ID3:TRCK" || upper == "ID3:TPOS" || upper == "APE:TRACK" || upper == "APE:DISC") {
    const size_t slash = value.find('/');
    const std::string number = value.substr(0, slash);
    const std::string total = slash == std::string::npos ? "" : value.substr(slash + 1);
    if (isDigitsText(number) && (slash == std::string::npos || isDigitsText(total))) {
      json.beginObject();
      json.key("number");
      json.value(static_cast<int64_t>(std::stoll(number)));
      if (!total.empty()) {
        json.key("total");
        json.value(static_cast<int64_t>(std::stoll(total)));
      }
      json.endObject();
      return;
    }
  }
  static const char* const kNumbers[] = {"ID3:TBPM", "ID3:TLEN", "ID3:TDLY", "ID3:TYER", "ID3:TORY",
                                         "ID3:TSIZ", "APE:BPM", "APE:YEAR"};
  for (const char* numeric : kNumbers) {
    if (upper == numeric && isDigitsText(value)) {
      json.value(static_cast<int64_t>(std::stoll(value)));
      return;
    }
  }
  if (upper.rfind("ID3:CHAP", 0) == 0) {
    // start:end[:title], in milliseconds
    const size_t first = value.find(':');
    const size_t second = first == std::string::npos ? first : value.find(':', first + 1);
    const std::string start = value.substr(0, first);
    const std::string end = first == std::string::npos ? "" : value.substr(first + 1, second - first - 1);
    if (isDigitsText(start) && isDigitsText(end)) {
      json.beginObject();
      json.key("start");
      json.value(static_cast<double>(std::stoll(start)) / 1000.0);
      json.key("end");
      json.value(static_cast<double>(std::stoll(end)) / 1000.0);
      json.key("title");
      json.value(second == std::string::npos ? std::string() : value.substr(second + 1));
      json.endObject();
      return;
    }
  }
  json.value(value);
}

void writeJson(const Report& report, const InfoOptions& options,
               std::ostream& out) {
  JsonWriter json(out);
  const FileFacts& file = report.file;
  const bool found = report.facts && file.found;
  json.beginObject();
  json.key("file");
  json.value(report.fileName);
  json.key("format");
  json.value(report.typeName);
  json.key("file_size");
  if (report.facts) json.value(file.fileSize); else json.null();
  json.key("mpeg_version");
  if (found) json.value(file.mpegVersion); else json.null();
  json.key("layer");
  if (found) json.value(file.layer); else json.null();
  json.key("sample_rate");
  json.value(report.rate);
  json.key("channels");
  json.value(report.channels);
  json.key("channel_mode");
  if (found) json.value(file.channelMode); else json.null();
  json.key("length_samples");
  if (report.hasLength) json.value(report.lengthSamples); else json.null();
  json.key("length_seconds");
  if (report.hasLength) json.value(report.lengthSeconds); else json.null();
  json.key("delay_and_padding_kept");
  json.value(options.raw);
  const bool delays = found && report.rawSamples >= 0 && report.correctedSamples >= 0;
  const int64_t removed = delays ? report.rawSamples - report.correctedSamples : 0;
  const int64_t atStart = delays ? std::min(removed, removedAtStart(file)) : 0;
  json.key("delay");
  if (delays) json.value(atStart); else json.null();
  json.key("padding");
  if (delays) json.value(removed - atStart); else json.null();
  json.key("encoder");
  if (found && file.encoderTag) {
    const EncoderTagFacts& tag = *file.encoderTag;
    json.beginObject();
    json.key("header");
    json.value(tag.tag);
    json.key("name");
    if (tag.encoder.empty()) json.null(); else json.value(tag.encoder);
    json.key("mode");
    json.value(tag.mode);
    json.key("vbr_method");
    if (tag.vbrMethod >= 0) json.value(tag.vbrMethod); else json.null();
    json.key("lowpass_hz");
    if (tag.lowpassHz > 0) json.value(tag.lowpassHz); else json.null();
    json.key("bitrate_kbps");
    if (tag.bitrateKbps > 0) json.value(tag.bitrateKbps); else json.null();
    json.key("delay");
    if (tag.delay) json.value(*tag.delay); else json.null();
    json.key("padding");
    if (tag.padding) json.value(*tag.padding); else json.null();
    json.endObject();
  } else {
    json.null();
  }
  json.key("bitrate_mode");
  if (found) json.value(bitrateMode(report)); else json.null();
  json.key("nominal_bitrate");
  if (const int nominal = found ? nominalKbps(report) : 0; nominal > 0) {
    json.value(static_cast<int64_t>(nominal) * 1000);
  } else {
    json.null();
  }
  json.key("average_bitrate");
  if (report.averageBitrate > 0) json.value(report.averageBitrate); else json.null();
  json.key("frame_count");
  if (found && report.rawSamples > 0) {
    json.value(report.rawSamples / file.samplesPerFrame);
  } else {
    json.null();
  }
  json.key("index");
  json.value(report.rawSamples > 0 ? "complete" : "none");
  json.key("index_side_file");
  json.value(report.sideFile);
  json.key("start_time");
  if (report.startTime >= 0) json.value(report.startTime); else json.null();
  json.key("id3v2_version");
  if (report.facts && !file.id3v2Version.empty()) json.value(file.id3v2Version); else json.null();
  json.key("id3v2_bytes");
  json.value(report.facts ? file.id3v2Bytes : uint64_t{0});
  json.key("id3v1");
  json.value(report.facts && file.id3v1);
  json.key("ape");
  json.value(report.facts && file.ape);

  json.key("tags");
  json.beginArray();
  for (const auto& [key, value] : report.metadata) {
    json.beginObject();
    json.key("key");
    json.value(key);
    const size_t colon = key.find(':');
    json.key("namespace");
    if (colon == std::string::npos) json.null(); else json.value(key.substr(0, colon));
    const std::string field = colon == std::string::npos ? key : key.substr(colon + 1);
    if (key.rfind("ID3:", 0) == 0 || key.rfind("id3:", 0) == 0) {
      const size_t more = field.find(':');
      json.key("frame");
      json.value(field.substr(0, more));
      if (more != std::string::npos) {
        json.key("qualifier");
        json.value(field.substr(more + 1));
      }
    } else {
      json.key("field");
      json.value(field);
    }
    json.key("value");
    writeTypedValue(key, value, json);
    json.key("text");
    json.value(value);
    json.endObject();
  }
  json.endArray();

  json.key("chapters");
  json.beginArray();
  for (const Marker& marker : report.chapters) {
    json.beginObject();
    json.key("start");
    json.value(marker.position);
    json.key("end");
    if (marker.region) json.value(marker.end); else json.null();
    json.key("title");
    json.value(marker.name);
    json.endObject();
  }
  json.endArray();
  json.key("markers");
  json.beginArray();
  for (const Marker& marker : report.markers) {
    if (marker.chapter) continue;
    json.beginObject();
    json.key("position");
    json.value(marker.position);
    json.key("name");
    json.value(marker.name);
    json.endObject();
  }
  json.endArray();

  json.key("pictures");
  json.beginArray();
  if (report.facts) {
    for (const PictureFacts& picture : file.pictures) {
      json.beginObject();
      json.key("type");
      json.value(picture.type);
      json.key("type_name");
      json.value(pictureTypeName(picture.type));
      json.key("mime");
      json.value(picture.mime);
      json.key("description");
      json.value(picture.description);
      json.key("size");
      json.value(picture.bytes);
      json.endObject();
    }
  }
  json.endArray();
  json.endObject();
}

int64_t samplesOf(AudioSource& source) {
  const double length = source.lengthSeconds();
  return std::isfinite(length) && length >= 0 ? std::llround(length * source.sampleRate()) : -1;
}

int infoOne(const LoadedModule& module, const std::string& path, const InfoOptions& options,
            std::ostream& out, std::ostream& err) {
  SourcePtr source = openSource(module, path, options.raw, err);
  if (source == nullptr) return kExitFailure;

  Report report;
  report.fileName = source->fileName();
  report.typeName = source->typeName() != nullptr ? source->typeName() : "?";
  report.rate = source->sampleRate();
  report.channels = source->channelCount();
  report.bits = source->bitsPerSample();
  const double length = source->lengthSeconds();
  report.hasLength = std::isfinite(length) && length >= 0;
  report.lengthSeconds = length;
  report.lengthSamples = report.hasLength ? std::llround(length * report.rate) : 0;
  // The other reading of the same file tells how much the module removes.
  // Its failure is no failure of info: the facts that need it are left out.
  std::ostringstream otherErr;
  if (SourcePtr other = openSource(module, path, !options.raw, otherErr); other != nullptr) {
    (options.raw ? report.rawSamples : report.correctedSamples) = report.hasLength ? report.lengthSamples : -1;
    (options.raw ? report.correctedSamples : report.rawSamples) = samplesOf(*other);
  }
  double bitrate = -1.0;
  if (source->extendedCall(kGetAverageBitrate, &bitrate, nullptr, nullptr) != 0 && bitrate > 0) {
    report.averageBitrate = bitrate;
  }
  report.startTime = source->startTime();
  std::string reason;
  report.facts = readFileFacts(path, &report.file, &reason);
  if (report.averageBitrate <= 0 && report.facts && report.file.found && report.hasLength && length > 0) {
    // The module's own rule: the bytes between the tags over the length.
    report.averageBitrate = static_cast<double>(report.file.audioBytes) * 8.0 / length;
  }
  report.propertiesText = readPropertiesText(*source);
  report.metadata = readMetadata(*source);
  if (report.metadata.empty()) report.metadata = metadataFromProperties(report.propertiesText);
  report.markers = readMarkers(*source);
  for (const Marker& marker : report.markers) {
    if (marker.chapter) report.chapters.push_back(marker);
  }
  if (report.markers.empty()) report.chapters = chaptersFromTags(report.metadata);
  report.sideFile = ::access(sideFilePath(path, false, ".morbindex").c_str(), F_OK) == 0;

  if (options.json) {
    writeJson(report, options, out);
    return 0;
  }
  out << "File: " << report.fileName << "\n";
  out << "Type: " << report.typeName << "\n";
  out << "Format: " << report.rate << " Hz, " << report.channels
      << (report.channels == 1 ? " channel" : " channels");
  if (report.bits > 0) out << ", " << report.bits << " bits";
  out << "\n";
  if (report.hasLength) {
    out << "Length: " << timeText(length) << " (" << report.lengthSamples << " samples"
        << (options.raw ? ", encoder delay and padding kept" : "") << ")\n";
  }
  printFacts(report, options, out);
  // The properties view already holds the bitrate, the start offset and the metadata; without
  // it they are asked for one by one.
  const bool properties = printPropertiesText(report.propertiesText, out);
  if (!properties) {
    if (report.averageBitrate > 0) {
      char text[64];
      std::snprintf(text, sizeof text, "%.0f kbps", report.averageBitrate / 1000.0);
      out << "Average bitrate: " << text << "\n";
    }
    if (report.startTime > 0) out << "Start offset: " << timeText(report.startTime) << "\n";
  }
  printMarkers(*source, out);
  if (report.markers.empty() && !report.chapters.empty()) {
    out << "Chapters:\n";
    for (const Marker& chapter : report.chapters) {
      out << "  " << timeText(chapter.position);
      if (chapter.region) out << " - " << timeText(chapter.end);
      if (!chapter.name.empty()) out << "  " << printable(chapter.name.c_str());
      out << "\n";
    }
  }
  if (!properties) printMetadataMap(*source, out);
  printSimpleFields(*source, out);
  return 0;
}

}  // namespace

int runInfo(const InfoOptions& options, std::ostream& out, std::ostream& err) {
  if (options.files.empty()) {
    err << "morbex-host: info: no input file\n";
    return kExitUsage;
  }
  auto module = openModule(options.module, err);
  if (module == nullptr) return kExitFailure;
  int status = 0;
  for (size_t i = 0; i < options.files.size(); ++i) {
    // A blank line between the files of the text form; JSON objects follow one another.
    if (i > 0 && !options.json) out << "\n";
    if (infoOne(*module, options.files[i], options, out, err) != 0) status = kExitFailure;
  }
  return status;
}

HostCommand infoCommand() {
  auto options = std::make_shared<InfoOptions>();
  return {"info", "Show what the module and the file say about files",
          [options](CLI::App& command) {
            command.add_option("file", options->files, "MPEG audio files")->required();
            command.add_option("--module", options->module, "Module to load");
            command.add_flag("--raw", options->raw,
                             "Length with the encoder's delay and padding kept");
            command.add_flag("--json", options->json, "One JSON object per file");
          },
          [options](std::ostream& out, std::ostream& err) { return runInfo(*options, out, err); }};
}

}  // namespace morbex::host
