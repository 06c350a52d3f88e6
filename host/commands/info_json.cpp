/*
 * Writes the facts gathered about one audio file as a single JSON object. One writer is handed
 * from section to section, so the order of the calls is the order of the members: stream facts,
 * tags, chapters and markers, then pictures. Most facts that are not known become null rather than
 * being dropped, which keeps the set of keys steady for a reader of the output. Nothing is read
 * from the file or the module here; it depends on the facts having been gathered beforehand.
 * Metadata values are given both as typed JSON and as their original text.
 */
#include "commands/info_json.h"

#include "cli/json_writer.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

namespace morbex::host {
namespace {

// A metadata value as JSON, typed where the field is a number, a pair of numbers or a chapter.
void writeTypedValue(const std::string& key, const std::string& value, JsonWriter& json) {
  // The key is folded to upper case for ASCII letters only, whatever the locale, so "id3:trck" and
  // "ID3:TRCK" are typed alike. The names compared below must therefore be in upper case.
  const std::string upper = [&] {
    std::string u = key;
    for (char& c : u) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return u;
  }();
  // This test comes before those on the key, so a binary entry gives null under any key; writeTag
  // still writes its text beside it.
  if (value.rfind(kBinaryDataText, 0) == 0) {
    json.null();
    return;
  }
  // "3/12" gives number 3 and total 12, and "3" gives number 3 alone. "3/" or "A1/12" fails the
  // digit test and ends as a plain string at the bottom.
  if (upper == "ID3:TRCK" || upper == "ID3:TPOS" || upper == "APE:TRACK" || upper == "APE:DISC") {
    const size_t slash = value.find('/');
    const std::string number = value.substr(0, slash);
    const std::string total = slash == std::string::npos ? "" : value.substr(slash + 1);
    // isDigitsText takes at most 18 digits, so std::stoll can neither overflow nor throw on what
    // passes here.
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
  static const char* const kNumbers[] = {"ID3:TBPM", "ID3:TLEN", "ID3:TDLY", "ID3:TYER",
                                         "ID3:TORY", "ID3:TSIZ", "APE:BPM",  "APE:YEAR"};
  // The whole value has to be digits: "128" becomes a number, while "128.5" stays a string, so no
  // part of the value is lost.
  for (const char* numeric : kNumbers) {
    if (upper == numeric && isDigitsText(value)) {
      json.value(static_cast<int64_t>(std::stoll(value)));
      return;
    }
  }
  if (upper.rfind("ID3:CHAP", 0) == 0) {
    // start:end[:title], in milliseconds
    const size_t first = value.find(':');
    // Without a first colon this stays npos and the end below stays empty, so the digit test fails
    // and the value is written as a string.
    const size_t second = first == std::string::npos ? first : value.find(':', first + 1);
    const std::string start = value.substr(0, first);
    // With no second colon the count is a huge unsigned number, which substr cuts to the rest of
    // the value: "1000:2500" gives the end "2500".
    const std::string end =
        first == std::string::npos ? "" : value.substr(first + 1, second - first - 1);
    // "1000:2500:Part 1: Intro" gives start 1.0, end 2.5 and the title "Part 1: Intro", as only
    // the first two colons separate.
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

// The member's value when known, else null. Only for values that are cheap and safe to form
// when not known.
template <typename Value>
void valueOrNull(bool known, const Value& value, JsonWriter& json) {
  // Either branch writes exactly one value, so the key written just before is never left without
  // one.
  if (known) {
    json.value(value);
  } else {
    json.null();
  }
}

// The encoder's information frame: its header, name, mode and LAME's extension.
void writeEncoder(const EncoderTagFacts& tag, JsonWriter& json) {
  json.beginObject();
  json.key("header");
  json.value(tag.tag);
  json.key("name");
  valueOrNull(!tag.encoder.empty(), tag.encoder, json);
  json.key("mode");
  json.value(tag.mode);
  json.key("vbr_method");
  // Method 0 is a known value and is written; only a negative one means unknown. For the lowpass
  // and the bitrate below, 0 also becomes null.
  valueOrNull(tag.vbrMethod >= 0, tag.vbrMethod, json);
  json.key("lowpass_hz");
  valueOrNull(tag.lowpassHz > 0, tag.lowpassHz, json);
  json.key("bitrate_kbps");
  valueOrNull(tag.bitrateKbps > 0, tag.bitrateKbps, json);
  json.key("delay");
  // The argument is formed even when the delay is absent, hence value_or instead of a dereference.
  // The 0 it then yields is not written, whereas a delay that really is 0 is.
  valueOrNull(tag.delay.has_value(), tag.delay.value_or(0), json);
  json.key("padding");
  valueOrNull(tag.padding.has_value(), tag.padding.value_or(0), json);
  json.key("quality_indicator");
  valueOrNull(tag.qualityIndicator.has_value(), tag.qualityIndicator.value_or(0), json);
  json.key("vbr_level");
  valueOrNull(tag.vbrLevel.has_value(), tag.vbrLevel.value_or(0), json);
  json.key("replaygain_track_gain_db");
  valueOrNull(tag.trackGainDb.has_value(), tag.trackGainDb.value_or(0), json);
  json.key("replaygain_album_gain_db");
  valueOrNull(tag.albumGainDb.has_value(), tag.albumGainDb.value_or(0), json);
  json.key("replaygain_peak");
  valueOrNull(tag.peakAmplitude.has_value(), tag.peakAmplitude.value_or(0), json);
  json.endObject();
}

// The format, the stream, the delay and padding, the bitrate, the index and the tags found.
void writeStreamMembers(const InfoFacts& facts, JsonWriter& json) {
  const FileFacts& file = facts.file;
  // Members taken from the MPEG frames need both a successful reading and a frame found; those
  // needing only the reading, such as the file size, test facts.facts alone.
  const bool found = facts.facts && file.found;
  json.key("file");
  json.value(facts.fileName);
  json.key("format");
  json.value(facts.typeName);
  json.key("file_size");
  valueOrNull(facts.facts, file.fileSize, json);
  json.key("mpeg_version");
  valueOrNull(found, file.mpegVersion, json);
  json.key("layer");
  valueOrNull(found, file.layer, json);
  json.key("sample_rate");
  json.value(facts.rate);
  json.key("channels");
  json.value(facts.channels);
  json.key("channel_mode");
  valueOrNull(found, file.channelMode, json);
  json.key("length_samples");
  valueOrNull(facts.hasLength, facts.lengthSamples, json);
  json.key("length_seconds");
  valueOrNull(facts.hasLength, facts.lengthSeconds, json);
  json.key("delay_and_padding_kept");
  json.value(facts.delayKept);
  const bool delays = found && facts.rawSamples >= 0 && facts.correctedSamples >= 0;
  const int64_t removed = delays ? facts.rawSamples - facts.correctedSamples : 0;
  // The start's share is capped by the total removed, so the padding cannot fall below zero when
  // samples were removed. With 1152 samples per frame, an encoder delay of 576 and 3000 samples
  // removed, the start takes 1152 + 576 + 530 = 2258 and the padding is 742; with 2000 removed
  // they are 2000 and 0. This delay thus differs from the one under "encoder".
  const int64_t atStart = delays ? std::min(removed, removedAtStart(file, facts.rawSamples)) : 0;
  json.key("delay");
  valueOrNull(delays, atStart, json);
  json.key("padding");
  valueOrNull(delays, removed - atStart, json);
  json.key("encoder");
  if (found && file.encoderTag) {
    writeEncoder(*file.encoderTag, json);
  } else {
    json.null();
  }
  json.key("bitrate_mode");
  valueOrNull(found, bitrateMode(facts), json);
  // Bitrates in kbit/s throughout, as the encoder's and the text's.
  json.key("nominal_bitrate_kbps");
  // nominalKbps gives 0 for VBR, which has no single nominal rate, and that becomes null.
  const int nominal = found ? nominalKbps(facts) : 0;
  valueOrNull(nominal > 0, nominal, json);
  json.key("average_bitrate_kbps");
  // From bit/s to kbit/s with one decimal: 128456 becomes 1284.56, is rounded to 1285 and written
  // as 128.5.
  valueOrNull(facts.averageBitrate > 0, std::round(facts.averageBitrate / 100.0) / 10.0, json);
  json.key("frame_count");
  // The count comes from the length with delay and padding kept, by whole division: 115200 samples
  // at 1152 per frame are 100 frames. The corrected length would give too few.
  if (found && facts.rawSamples > 0) {
    json.value(facts.rawSamples / file.samplesPerFrame);
  } else {
    json.null();
  }
  json.key("index");
  // Judged by the uncut length alone; whether a side file exists is told separately below.
  json.value(facts.rawSamples > 0 ? "complete" : "none");
  json.key("index_side_file");
  json.value(facts.sideFile);
  json.key("index_side_file_path");
  valueOrNull(facts.sideFile, facts.sideFilePath, json);
  json.key("start_time");
  valueOrNull(facts.startTime >= 0, facts.startTime, json);
  json.key("id3v2_version");
  valueOrNull(facts.facts && !file.id3v2Version.empty(), file.id3v2Version, json);
  json.key("id3v2_bytes");
  // Unlike the version above, the size is 0 and the two flags after it are false, not null, when
  // the file could not be read.
  json.value(facts.facts ? file.id3v2Bytes : uint64_t{0});
  json.key("id3v1");
  json.value(facts.facts && file.id3v1);
  json.key("ape");
  json.value(facts.facts && file.ape);
}

// One metadata pair: its key split into namespace and frame (with its qualifier) or field,
// the typed value and the text as the module gives it.
void writeTag(const std::string& key, const std::string& value, JsonWriter& json) {
  json.beginObject();
  json.key("key");
  json.value(key);
  const size_t colon = key.find(':');
  json.key("namespace");
  if (colon == std::string::npos) {
    json.null();
  } else {
    json.value(key.substr(0, colon));
  }
  const std::string field = colon == std::string::npos ? key : key.substr(colon + 1);
  // "ID3:TXXX:Mood" is split into namespace "ID3", frame "TXXX" and qualifier "Mood"; "APE:Year"
  // gets a field instead of a frame. A key without a colon has a null namespace and is the field
  // as a whole.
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

// The chapters are either the enumerated markers flagged as such or, when the module enumerates no
// markers, those read from the chapter tags.
void writeChaptersAndMarkers(const InfoFacts& facts, JsonWriter& json) {
  json.key("chapters");
  json.beginArray();
  for (const InfoMarker& marker : facts.chapters) {
    json.beginObject();
    json.key("start");
    json.value(marker.position);
    json.key("end");
    // A chapter that is no region has no meaningful end, so null is written instead of a number
    // that could be taken for one.
    valueOrNull(marker.region, marker.end, json);
    json.key("title");
    json.value(marker.name);
    json.endObject();
  }
  json.endArray();
  json.key("markers");
  json.beginArray();
  for (const InfoMarker& marker : facts.markers) {
    // Enumerated chapters are in this list as well and were written above; skipping them keeps
    // each from appearing twice.
    if (marker.chapter) continue;
    json.beginObject();
    json.key("position");
    json.value(marker.position);
    json.key("name");
    json.value(marker.name);
    json.endObject();
  }
  json.endArray();
}

void writePictures(const InfoFacts& facts, JsonWriter& json) {
  json.key("pictures");
  json.beginArray();
  // When the host could not read the file the array is still written, but empty.
  if (facts.facts) {
    for (const PictureFacts& picture : facts.file.pictures) {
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
}

}  // namespace

void printInfoJson(const InfoFacts& facts, std::ostream& out) {
  JsonWriter json(out);
  json.beginObject();
  writeStreamMembers(facts, json);
  json.key("tags");
  // An array of objects rather than one object by key, since the pairs may repeat a key and their
  // order is kept.
  json.beginArray();
  for (const auto& [key, value] : facts.metadata) writeTag(key, value, json);
  json.endArray();
  writeChaptersAndMarkers(facts, json);
  writePictures(facts, json);
  json.endObject();
}

}  // namespace morbex::host
