#include "host/commands/info_command.h"

#include "host/commands/command_support.h"

#include <CLI/CLI.hpp>
#include <morbex/interface_names.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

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

// The simple fields every MPEG source answers one by one (0x10007), under header.
void printSimpleFields(AudioSource& source, const char* header, std::ostream& out) {
  bool shown = false;
  for (const char* field : fields::kSimpleNames) {
    char value[4096] = {};
    const int length = source.extendedCall(extended::kGetFieldValue, const_cast<char*>(field), value,
                                           extendedArg(sizeof value));
    if (length <= 0) continue;
    if (!shown) out << header << "\n";
    shown = true;
    out << "  " << field << " = " << printable(value) << "\n";
  }
}

void printAverageBitrate(AudioSource& source, std::ostream& out) {
  double bitrate = -1.0;
  if (source.extendedCall(kGetAverageBitrate, &bitrate, nullptr, nullptr) != 0 && bitrate > 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f kbps", bitrate / 1000.0);
    out << "Average bitrate: " << text << "\n";
  }
}

// The module's properties view, as the host's dialog would show it; false when the source
// has no such text.
bool printPropertiesText(AudioSource& source, std::ostream& out) {
  std::string text(4096, '\0');
  int length = source.extendedCall(kGetPropertiesText, text.data(), extendedArg(4096), nullptr);
  if (length <= 0) return false;
  if (length >= 4096 && length < kMaxPropertiesText) {
    text.assign(static_cast<size_t>(length) + 1, '\0');
    length = source.extendedCall(kGetPropertiesText, text.data(), extendedArg(length + 1), nullptr);
    if (length <= 0) return false;
  }
  text.resize(std::min(static_cast<size_t>(length), text.size() - 1));
  out << "Properties:\n";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out << "  " << printable(line.c_str()) << "\n";
    start = end + 1;
  }
  return true;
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

}  // namespace

int runInfo(const InfoOptions& options, std::ostream& out, std::ostream& err) {
  auto module = openModule(options.module, err);
  if (module == nullptr) return 1;
  SourcePtr source = openSource(*module, options.file, options.raw, err);
  if (source == nullptr) return 1;

  const double rate = source->sampleRate();
  const int channels = source->channelCount();
  const double length = source->lengthSeconds();
  out << "File: " << source->fileName() << "\n";
  out << "Type: " << (source->typeName() != nullptr ? source->typeName() : "?") << "\n";
  out << "Format: " << rate << " Hz, " << channels << (channels == 1 ? " channel" : " channels");
  if (const int bits = source->bitsPerSample(); bits > 0) out << ", " << bits << " bits";
  out << "\n";
  if (std::isfinite(length) && length >= 0) {
    out << "Length: " << timeText(length) << " (" << std::llround(length * rate) << " samples"
        << (options.raw ? ", encoder delay and padding kept" : "") << ")\n";
  }
  // The properties view already holds the bitrate, the start offset and the metadata; without
  // it they are asked for one by one.
  const bool properties = printPropertiesText(*source, out);
  // Asked for on its own as well: the extended call is what other hosts read.
  printAverageBitrate(*source, out);
  if (!properties) {
    if (const double start = source->startTime(); start > 0) {
      out << "Start offset: " << timeText(start) << "\n";
    }
  }
  printMarkers(*source, out);
  if (!properties && !printMetadataMap(*source, out)) {
    printSimpleFields(*source, "Metadata:", out);
  } else {
    printSimpleFields(*source, "Fields:", out);
  }
  return 0;
}

HostCommand infoCommand() {
  auto options = std::make_shared<InfoOptions>();
  return {"info", "Show what the module reports about a file",
          [options](CLI::App& command) {
            command.add_option("file", options->file, "MPEG audio file")->required();
            command.add_option("--module", options->module, "Module to load");
            command.add_flag("--raw", options->raw,
                             "Length with the encoder's delay and padding kept");
          },
          [options](std::ostream& out, std::ostream& err) { return runInfo(*options, out, err); }};
}

}  // namespace morbex::host
