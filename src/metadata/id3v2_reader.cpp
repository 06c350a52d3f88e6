/*
 * Reads the frames of an ID3v2 tag held in memory into "ID3:" entries of the metadata map.
 * ReadId3v2Tag drives an Id3v2FrameWalker, undoes v2.4 transformations where it can, and passes
 * each non-empty frame to one FrameReader, which chooses a rule by the frame identifier. Frames
 * whose content is not turned into text are recorded with a marker value, so their presence still
 * shows. The tag buffer is changed in place, so it must be writable and is not fit for a second
 * read.
 */
#include "metadata/id3v2_reader.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/byte_order.h"
#include "base/text.h"
#include "metadata/etco_event_names.h"
#include "metadata/id3_text.h"
#include "metadata/id3v2_frame_walker.h"
#include "metadata/id3v1_genre_names.h"
#include "metadata/ixml_metadata.h"
#include "metadata/metadata_map.h"
#include "metadata/xmp_metadata.h"

namespace morbex {

namespace {

constexpr int kEtcoMilliseconds = 2;
constexpr int kEtcoEventSize = 5;
constexpr size_t kXmpOwnerBytes = 4;    // "XMP" and its terminator
constexpr size_t kIxmlOwnerBytes = 5;   // "iXML" and its terminator
// v2.4 format flags the reader reads through: grouping, un-synchronisation, data length.
constexpr uint8_t kV4ReadableFlags = 0x40 | 0x02 | 0x01;

// A frame's data as handed to the value rules.
struct Frame {
  // Borrowed from the walker's view, which the next step of the walk overwrites; a Frame must not
  // be kept.
  const char* id;       // 3 or 4 characters
  const uint8_t* data;  // after the group byte, when there is one
  // At least 1, since ReadId3v2Tag drops empty frames; the rules below read data[0] without a
  // check of their own.
  int size;             // bytes of data
  int version;
};

// One instance serves a whole tag, because the chapter numbers run on from frame to frame.
class FrameReader {
 public:
  explicit FrameReader(MetadataMap* map) : map_(map) {}
  bool storedAny() const { return stored_; }
  void read(const Frame& frame);

 private:
  // Empty values are dropped here, so rules that want an entry regardless substitute the marker
  // first.
  void store(const std::string& key, const std::string& value) {
    if (value.empty()) return;
    if (map_->insert(key, value)) stored_ = true;
  }
  // Decodes one string of encoding e at offset; advances offset past it and its terminator.
  std::string nextString(int encoding, const Frame& frame, int* offset) {
    std::string text;
    // The offset can pass the end when a terminator is absent, so this test must precede the
    // pointer arithmetic; callers that read on must test the offset too.
    if (*offset >= frame.size) return text;
    int used = DecodeId3Text(encoding, frame.data + *offset, frame.size - *offset, &text);
    *offset += used + Id3TerminatorLength(encoding);
    return text;
  }
  void readText(const Frame& frame, const std::string& key);
  void readDescribed(const Frame& frame, const std::string& key, bool hasLanguage);
  void readChapter(const Frame& frame);
  void readEventTiming(const Frame& frame, const std::string& key);

  MetadataMap* map_;
  int chapterCount_ = 0;
  bool stored_ = false;
};

bool is(const char* id, const char* name) { return std::strcmp(id, name) == 0; }

void FrameReader::readText(const Frame& frame, const std::string& key) {
  std::string text;
  // The first byte is the encoding. Decoding stops at the first terminator, so of several strings
  // in one frame only the first is kept.
  DecodeId3Text(frame.data[0], frame.data + 1, frame.size - 1, &text);
  if (is(frame.id, "TCON") || is(frame.id, "TCO")) {
    const char* genre = GenreNameFromText(text.c_str());
    // The same pointer means that no genre number was recognised. Otherwise the name lies outside
    // text's buffer and can be assigned to it.
    if (genre != text.c_str()) text = genre;
  }
  // A frame with bytes after the encoding that decode to nothing still gets an entry; one with the
  // encoding byte alone gets none.
  if (text.empty() && frame.size >= 2) text = kBinaryDataMarker;
  store(key, text);
}

// Builds the key from the language and description so that several comments or user texts can
// stand side by side: a COMM frame with language "eng" and description "note" becomes
// "ID3:COMM:eng:note". The order of the reads follows the frame: encoding, language if there is
// one, description, text.
void FrameReader::readDescribed(const Frame& frame, const std::string& base, bool hasLanguage) {
  int encoding = frame.data[0];
  int offset = 1;
  std::string key = base;
  if (hasLanguage) {
    if (frame.size < 4) return;
    const uint8_t* language = frame.data + 1;
    // A language that does not begin with a lowercase letter is left out of the key, but its three
    // bytes are still stepped over.
    if (language[0] >= 'a' && language[0] <= 'z') {
      key += ':';
      for (int i = 0; i < 3 && language[i]; ++i) key += static_cast<char>(language[i]);
    }
    offset = 4;
  }
  std::string description = nextString(encoding, frame, &offset);
  if (!description.empty()) key += ":" + description;
  // A frame that ends before its text stores nothing.
  if (offset >= frame.size) return;
  std::string text;
  // The text is decoded separately from the description, so with encoding 1 it needs a byte-order
  // mark of its own.
  DecodeId3Text(encoding, frame.data + offset, frame.size - offset, &text);
  if (text.empty()) text = kBinaryDataMarker;
  store(key, text);
}

void FrameReader::readChapter(const Frame& frame) {
  const void* nul = std::memchr(frame.data, 0, static_cast<size_t>(frame.size));
  if (!nul) return;
  int afterId = static_cast<int>(static_cast<const uint8_t*>(nul) - frame.data) + 1;
  // Start and end time; the two byte offsets that follow are not used.
  constexpr int kTimesSize = 16;
  // Tested before the counter is raised, so a chapter that is too short leaves no gap in the
  // numbering.
  if (afterId + 8 > frame.size) return;  // too short for its times: no chapter
  uint32_t start = readBigEndian32(frame.data + afterId);
  uint32_t end = readBigEndian32(frame.data + afterId + 4);
  char number[16];
  std::snprintf(number, sizeof number, "%03d", ++chapterCount_);
  char times[32];
  // Times are stored as start:end, with the title added below when there is one, as in
  // "0:60000:Intro".
  std::snprintf(times, sizeof times, "%u:%u", start, end);
  std::string value = times;

  // The first embedded frame, read only within the chapter's bytes; it is looked at only when
  // it has room for its header, its encoding byte and two more bytes.
  int embedded = afterId + kTimesSize;
  constexpr int kEmbeddedHeader = 10;
  constexpr int kShortestTitle = 3;
  // With the element id "ch1", afterId is 4 and embedded is 20, so the frame needs at least 20 +
  // 10 + 3 = 33 bytes. The sum is signed and simply turns negative for short frames, and the size
  // test guards the comparison after it.
  if (frame.size - embedded - kEmbeddedHeader >= kShortestTitle &&
      std::memcmp(frame.data + embedded, "TIT", 3) == 0) {
    // A v2.4 size that is not syncsafe gives -1, which fails the test for 2 below; the chapter is
    // then stored without a title.
    int64_t size = ReadSizeField(frame.version == 4, frame.data + embedded + 4, 4);
    int available = frame.size - embedded - kEmbeddedHeader;
    // A size that runs past the chapter is cut to the bytes present, so the title may be shortened
    // but is still read.
    if (size > available) size = available;
    if (size >= 2) {
      const uint8_t* data = frame.data + embedded + kEmbeddedHeader;
      std::string title;
      DecodeId3Text(data[0], data + 1, static_cast<int>(size) - 1, &title);
      if (!title.empty()) value += ":" + title;
    }
  }
  store(std::string("ID3:CHAP") + number, value);
}

void FrameReader::readEventTiming(const Frame& frame, const std::string& key) {
  std::string value;
  int events = frame.size - 1;
  // Each event is a type byte and a 4-byte time. A length that is no multiple of 5 gives up the
  // whole list: 11 bytes hold two events, at 1 and 6, while 12 bytes give the marker.
  if (frame.data[0] == kEtcoMilliseconds && events >= kEtcoEventSize && events % kEtcoEventSize == 0) {
    for (int at = 1; at + kEtcoEventSize <= frame.size; at += kEtcoEventSize) {
      char piece[64];
      std::snprintf(piece, sizeof piece, "%s%u:", at == 1 ? "" : ",", readBigEndian32(frame.data + at + 1));
      value += piece;
      // The name is added to the string directly, so its length does not matter to the fixed
      // buffer above.
      value += EtcoEventName(frame.data[at]);
    }
  }
  if (value.empty()) value = kBinaryDataMarker;
  store(key, value);
}

// The order of the tests matters: TXXX and WXXX carry a description and must be kept from the
// general T and W rules. Three-letter identifiers are the v2.2 names of the same frames.
void FrameReader::read(const Frame& frame) {
  const char* id = frame.id;
  bool v2 = frame.version == 2;
  std::string key = std::string("ID3:") + id;

  if (id[0] == 'T' && !is(id, "TXXX") && !is(id, "TXX")) {
    readText(frame, key);
  } else if (is(id, "COMM") || is(id, "COM") || is(id, "USLT") || is(id, "ULT")) {
    readDescribed(frame, key, true);
  } else if (is(id, "TXXX") || is(id, "TXX") || is(id, "WXXX") || is(id, "WXX")) {
    readDescribed(frame, key, false);
  } else if (is(id, "PRIV") || is(id, "UFID") || is(id, "UFI")) {
    std::string owner;
    DecodeId3Text(0, frame.data, frame.size, &owner);
    if (!owner.empty()) key += ":" + owner;
    store(key, kBinaryDataMarker);
    size_t size = static_cast<size_t>(frame.size);
    // An owner that decodes to "XMP" in a frame of more than 4 bytes has its terminator at index
    // 3, so the payload starts at index 4. The iXML case works the same way with 5.
    if (equalsIgnoreCase(key, "ID3:PRIV:XMP") && size > kXmpOwnerBytes) {
      ReadXmp(frame.data + kXmpOwnerBytes, size - kXmpOwnerBytes, map_);
    } else if (equalsIgnoreCase(key, "ID3:PRIV:IXML") && size > kIxmlOwnerBytes) {
      ReadIxml(frame.data + kIxmlOwnerBytes, size - kIxmlOwnerBytes, map_);
    }
  } else if (id[0] == 'W') {
    std::string url;
    DecodeId3Text(0, frame.data, frame.size, &url);
    if (url.empty()) url = kBinaryDataMarker;
    store(key, url);
  } else if (is(id, "APIC") || (v2 && is(id, "PIC"))) {
    int encoding = frame.data[0];
    int offset = 1;
    if (is(id, "APIC")) {
      // The MIME type is read as encoding 0 whatever the frame's encoding byte says; that byte
      // applies to the description only.
      nextString(0, frame, &offset);
    } else {
      offset += 3;  // image format
    }
    ++offset;  // picture type
    // The skips above may have moved the offset past the end of a short frame; nextString then
    // returns an empty description and the key stays plain.
    std::string description = nextString(encoding, frame, &offset);
    if (!description.empty()) key += ":" + description;
    store(key, kBinaryDataMarker);
  } else if (!v2 && is(id, "CTOC")) {
    const void* nul = std::memchr(frame.data, 0, static_cast<size_t>(frame.size));
    int count = 0;
    if (nul) {
      // One flag byte lies between the terminator and the entry count: with the id "toc" the
      // terminator is at 3 and the count at 5.
      int at = static_cast<int>(static_cast<const uint8_t*>(nul) - frame.data) + 2;
      if (at < frame.size) count = frame.data[at];
    }
    char value[32];
    if (count) {
      std::snprintf(value, sizeof value, "%d chapters", count);
    } else {
      std::snprintf(value, sizeof value, "[table of contents data]");
    }
    store(key, value);
  } else if (!v2 && is(id, "CHAP")) {
    readChapter(frame);
  } else if (!v2 && is(id, "ETCO")) {
    readEventTiming(frame, key);
  } else {
    store(key, kBinaryDataMarker);
  }
}

}  // namespace

bool ReadId3v2Tag(uint8_t* tag, size_t tagSize, int64_t bodySize, MetadataMap* map) {
  if (!map) return false;
  // v2.4 unsynchronises frame by frame, and its frame sizes count the stored bytes.
  Id3v2FrameWalker walker(tag, tagSize, bodySize, Id3v2Unsynchronisation::kByVersion);
  if (!walker.isValid()) return false;
  FrameReader reader(map);
  try {
    Id3v2FrameView view;
    while (walker.next(&view)) {
      const uint8_t* content = view.content;
      size_t size = view.contentSize;
      if (walker.version() < 4) {
        // Before v2.4 a compressed or encrypted frame, or one with a 0 byte in its identifier, is
        // passed over and the walk goes on.
        if (!view.readable()) continue;
      } else {
        // A v2.4 frame's own un-synchronisation and data-length indicator are undone; any other
        // flag but grouping (compression, encryption, bits v2.4 does not define) skips it.
        Id3v2FrameBytes bytes;
        // toV24 changes the frame's bytes and may be called only once per frame, so it comes last,
        // after the cheaper tests. The walker has already stepped past the stored frame, so
        // shrinking the data does not disturb the next one.
        if (!view.idComplete || (view.formatFlags & ~kV4ReadableFlags) || !walker.toV24(view, &bytes)) continue;
        const size_t group = (bytes.formatFlags & Id3v2FrameBytes::kGrouping) ? 1 : 0;
        // Dropping the indicator can leave nothing, or the group byte alone; this test also keeps
        // the subtraction below from wrapping around.
        if (bytes.size <= group) continue;
        content = bytes.data + group;
        size = bytes.size - group;
      }
      if (size == 0) continue;
      Frame frame{view.id, content, static_cast<int>(size), walker.version()};
      reader.read(frame);
    }
  } catch (const std::bad_alloc&) {
    // What was stored stays.
  }
  return reader.storedAny();
}

}  // namespace morbex
