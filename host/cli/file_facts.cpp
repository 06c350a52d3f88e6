/*
 * Collects what an MPEG audio file says about itself without decoding it. readFileFacts works from
 * the outside in: a leading ID3v2 tag moves the start of the audio, ID3v1 and APE tags move its
 * end, and the first frame header that is confirmed by a matching successor or by the audio's end
 * gives the format. readTagPictures walks the leading tag for pictures and the gapless comment,
 * and readEncoderTag looks into the first frame for the encoder's own header. They all fill the
 * one FileFacts passed down, which is reset at the start.
 */
#include "cli/file_facts.h"

#include "cli/free_format_length.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace morbex::host {
namespace {

// A leading tag larger than this is reported but not walked for pictures.
constexpr uint64_t kMaxTagBytes = 64ull << 20;
// How far past the leading tag the first frame is looked for.
constexpr uint64_t kFrameSearchBytes = 1 << 20;
// The longest MPEG audio frame (layer II at 384 kbit/s and 32000 Hz is 1728 bytes) and more.
constexpr size_t kMaxFrameBytes = 4096;

// Owns a read-only descriptor and closes it on destruction. Reads carry their own offset, so they
// can come in any order and share no file position.
class File {
 public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Reads up to size bytes at offset; the count read.
  size_t read(uint64_t offset, uint8_t* data, size_t size) const {
    size_t done = 0;
    while (done < size) {
      // pread may deliver less than asked or be interrupted, so it is repeated. The end of the
      // file and an error both end the loop, and callers see either as a short count.
      const ssize_t got = ::pread(fd_, data + done, size - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }

 private:
  int fd_;
};

uint32_t big32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t big24(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }
// Joins four bytes of 7 bits each, the form ID3v2 uses so that a size cannot look like a frame
// sync: 00 00 02 01 is 2 x 128 + 1 = 257. A byte with its top bit set is refused and *value is
// left alone.
bool syncsafe(const uint8_t* p, uint32_t* value) {
  if ((p[0] | p[1] | p[2] | p[3]) & 0x80) return false;
  *value = (uint32_t{p[0]} << 21) | (uint32_t{p[1]} << 14) | (uint32_t{p[2]} << 7) | p[3];
  return true;
}

// ISO-8859-1 or UTF-8 text to UTF-8; UTF-16 is left out (a description only).
std::string latinText(const uint8_t* p, size_t size, bool utf8) {
  std::string out;
  for (size_t i = 0; i < size && p[i] != 0; ++i) {
    if (utf8 || p[i] < 0x80) {
      out += static_cast<char>(p[i]);
    } else {
      // An ISO-8859-1 byte is its own code point and from 0x80 up takes two bytes in UTF-8: E9
      // becomes C3 A9.
      out += static_cast<char>(0xC0 | (p[i] >> 6));
      out += static_cast<char>(0x80 | (p[i] & 0x3F));
    }
  }
  return out;
}

// Writes one code point as one to four bytes. utf16Text has already replaced lone surrogates, so
// none arrives here.
void appendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 text (encoding 1: with a byte-order mark, 2: big-endian) to UTF-8, pairs joined; a
// unit that belongs to no pair becomes U+FFFD.
std::string utf16Text(const uint8_t* p, size_t size, int encoding) {
  bool little = false;
  size_t at = 0;
  // Without a valid mark the byte order is unknown, and the text is given up as empty.
  if (encoding == 1) {
    if (size < 2) return {};
    if (p[0] == 0xFF && p[1] == 0xFE) {
      little = true;
    } else if (!(p[0] == 0xFE && p[1] == 0xFF)) {
      return {};
    }
    at = 2;
  }
  const auto unit = [&](size_t i) {
    return little ? uint32_t{p[i]} | (uint32_t{p[i + 1]} << 8) : (uint32_t{p[i]} << 8) | p[i + 1];
  };
  std::string out;
  // The condition needs a whole unit, so an odd last byte is dropped.
  for (; at + 1 < size; at += 2) {
    uint32_t code = unit(at);
    if (code == 0) break;
    if (code >= 0xD800 && code < 0xDC00 && at + 3 < size && unit(at + 2) >= 0xDC00 &&
        unit(at + 2) < 0xE000) {
      // Each half of a pair carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The step over the second half comes on top of the loop's own.
      code = 0x10000 + ((code - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
      at += 2;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;
    }
    appendUtf8(code, &out);
  }
  return out;
}

// Removes the 0x00 that follows every 0xFF.
std::vector<uint8_t> resynchronised(const uint8_t* p, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(p[i]);
    // Only one zero goes: FF 00 00 becomes FF 00. An FF at the very end stays.
    if (p[i] == 0xFF && i + 1 < size && p[i + 1] == 0x00) ++i;
  }
  return out;
}

// The end of a text of encoding in p[0, size): the offset after its terminator.
size_t afterText(const uint8_t* p, size_t size, int encoding) {
  if (encoding == 1 || encoding == 2) {
    // Steps by whole units, so that zero bytes belonging to two neighbours (01 00, then 00 41) are
    // not taken for the terminator. A text without one reaches to size.
    for (size_t i = 0; i + 1 < size; i += 2) {
      if (p[i] == 0 && p[i + 1] == 0) return i + 2;
    }
    return size;
  }
  for (size_t i = 0; i < size; ++i) {
    if (p[i] == 0) return i + 1;
  }
  return size;
}

// Splits a picture's body into encoding byte, MIME type, type byte, description and image, of
// which only the length is kept. Version 2 has a three-letter format in place of the MIME string.
// A body that ends before the type byte adds no picture.
void readPicture(const uint8_t* data, size_t size, int version, FileFacts* facts) {
  if (size < 2) return;
  PictureFacts picture;
  const int encoding = data[0];
  size_t at = 1;
  if (version == 2) {
    if (size < 5) return;
    picture.mime = latinText(data + 1, 3, false);
    at = 4;
  } else {
    // The MIME type is read as single-byte text whatever the encoding byte says; that byte governs
    // the description alone.
    const size_t end = afterText(data + at, size - at, 0);
    picture.mime = latinText(data + at, end, false);
    at += end;
  }
  if (at >= size) return;
  picture.type = data[at++];
  // at may now equal size. afterText then returns 0, and the picture is recorded with no
  // description and 0 bytes.
  const size_t descriptionEnd = afterText(data + at, size - at, encoding);
  if (encoding == 0 || encoding == 3) {
    picture.description = latinText(data + at, descriptionEnd, encoding == 3);
  } else if (encoding == 1 || encoding == 2) {
    picture.description = utf16Text(data + at, descriptionEnd, encoding);
  }
  at += descriptionEnd;
  picture.bytes = at <= size ? size - at : 0;
  facts->pictures.push_back(std::move(picture));
}

// A comment frame's text, when its description is "iTunSMPB": iTunes' gapless values, taken
// from the first such comment only, as the module takes them. *seen tells one was met.
void readGaplessComment(const uint8_t* data, size_t size, bool* seen, FileFacts* facts) {
  // Five bytes are the encoding, three of language and at least one of text, so the subtractions
  // below cannot wrap.
  if (*seen || size < 5) return;
  const int encoding = data[0];
  const auto text = [&](const uint8_t* p, size_t n) {
    return encoding == 1 || encoding == 2 ? utf16Text(p, n, encoding)
                                          : latinText(p, n, encoding == 3);
  };
  const size_t at = 4;  // encoding and language
  const size_t descriptionEnd = afterText(data + at, size - at, encoding);
  if (text(data + at, descriptionEnd) != "iTunSMPB") return;
  *seen = true;
  ItunesGaplessFacts gapless;
  const std::string value = text(data + at + descriptionEnd, size - at - descriptionEnd);
  // *seen is already set here, so a first comment that fails to parse still keeps later ones from
  // being used.
  if (parseItunesGaplessText(value, &gapless)) facts->itunesGapless = gapless;
}

// Walks the frames of an ID3v2 tag (tag holds header and body) for its pictures and iTunes'
// gapless comment.
void readTagPictures(std::vector<uint8_t> tag, FileFacts* facts) {
  // The caller passes at least the ten header bytes and a version of 2 to 4.
  const int version = tag[3];
  const uint8_t flags = tag[5];
  std::vector<uint8_t> body(tag.begin() + 10, tag.end());
  // Up to v2.3 the inserted zeros run through the whole body and must go before any offset is
  // taken. In v2.4 the frame sizes count the bytes as stored, so there it is undone frame by
  // frame, under format flag 0x02.
  if ((flags & 0x80) && version < 4) body = resynchronised(body.data(), body.size());
  size_t at = 0;
  if ((flags & 0x40) && version >= 3 && body.size() >= 4) {
    uint32_t size = big32(body.data());
    if (version == 4 && !syncsafe(body.data(), &size)) return;
    // The extended header's size includes its own four bytes in v2.4 but not in v2.3, where a
    // stored 6 puts the first frame at 10.
    at = version == 4 ? size : size + 4;
  }
  const size_t headerSize = version == 2 ? 6 : 10;
  bool gaplessSeen = false;
  while (at + headerSize <= body.size()) {
    const uint8_t* frame = body.data() + at;
    if (frame[0] == 0) break;  // padding
    uint32_t size = 0;
    if (version == 2) {
      size = big24(frame + 3);
    } else if (version == 3) {
      size = big32(frame + 4);
    } else if (!syncsafe(frame + 4, &size)) {
      break;
    }
    // The loop condition keeps this subtraction from wrapping. An empty frame or one that runs
    // past the body ends the walk, and what was found before it stays.
    if (size == 0 || size > body.size() - at - headerSize) break;
    const uint8_t* data = frame + headerSize;
    const bool picture =
        version == 2 ? std::memcmp(frame, "PIC", 3) == 0 : std::memcmp(frame, "APIC", 4) == 0;
    const bool comment =
        version == 2 ? std::memcmp(frame, "COM", 3) == 0 : std::memcmp(frame, "COMM", 4) == 0;
    if (picture || comment) {
      // Version 2 frame headers have six bytes and no flags.
      const uint8_t formatFlags = version == 2 ? 0 : frame[9];
      // Compressed or encrypted pictures (v2.3: 0x80, 0x40; v2.4: 0x08, 0x04) are not read.
      const bool unreadable = version == 3 ? (formatFlags & 0xC0) != 0 : (formatFlags & 0x0C) != 0;
      if (!unreadable) {
        // Counts the extra bytes that the flags put ahead of the content: with both v2.4 flags set
        // it starts 5 bytes in. A frame with nothing behind them is passed over.
        size_t skip = 0;
        if (version == 3 && (formatFlags & 0x20)) skip = 1;  // group identifier
        if (version == 4 && (formatFlags & 0x40)) skip += 1;
        if (version == 4 && (formatFlags & 0x01)) skip += 4;  // data length indicator
        if (skip < size) {
          std::vector<uint8_t> plain;
          const uint8_t* body = data + skip;
          size_t bodySize = size - skip;
          if (version == 4 && (formatFlags & 0x02)) {
            // body points into plain from here on, so plain is declared outside this block to last
            // until the picture or comment has been read.
            plain = resynchronised(body, bodySize);
            body = plain.data();
            bodySize = plain.size();
          }
          if (picture) {
            readPicture(body, bodySize, version, facts);
          } else {
            readGaplessComment(body, bodySize, &gaplessSeen, facts);
          }
        }
      }
    }
    // Advances by the stored size, not by the length after resynchronising.
    at += headerSize + size;
  }
}

// Bitrates in kbit/s by MPEG-1 or lower version, layer - 1 and bitrate index. Index 0 stands for
// free format; index 15 has no column because parseHeader refuses it before the lookup.
constexpr int kBitrates[2][3][15] = {
    // MPEG-1: layers I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    // MPEG-2 and 2.5
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
constexpr int kSampleRates[3] = {44100, 48000, 32000};

struct Header {
  int version = 0;  // 1, 2, or 25 for 2.5
  int layer = 0;
  int bitrateKbps = 0;
  int sampleRate = 0;
  // The two mode bits as stored, used as the index into kModeNames; 3 is mono.
  int mode = 0;
  bool crc = false;
  size_t length = 0;
  int samplesPerFrame = 0;
  bool freeFormat = false;  // bitrate index 0: length and bitrate are measured (0 until then)
};

// Layers I, II and III; a free-format header (bitrate index 0) is taken with length 0.
bool parseHeader(const uint8_t* p, Header* h) {
  // Needs four readable bytes. The sync is only eleven set bits, which other data can contain too,
  // so readFileFacts asks for more evidence than this function's true.
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int versionBits = (p[1] >> 3) & 3;
  const int layerBits = (p[1] >> 1) & 3;
  const int bitrateIndex = p[2] >> 4;
  const int rateIndex = (p[2] >> 2) & 3;
  // These values are reserved or invalid, and refusing them also keeps the table lookups below in
  // range.
  if (versionBits == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3) {
    return false;
  }
  h->version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  // The layer bits count down: 3 is layer I, 1 is layer III.
  h->layer = 4 - layerBits;
  const bool lsf = h->version != 1;
  h->bitrateKbps = kBitrates[lsf ? 1 : 0][h->layer - 1][bitrateIndex];
  // The table holds MPEG-1's rates; version 2 halves them and 2.5 quarters them: 44100, 22050,
  // 11025.
  h->sampleRate = kSampleRates[rateIndex] >> (h->version == 1 ? 0 : h->version == 2 ? 1 : 2);
  h->crc = (p[1] & 1) == 0;
  h->mode = p[3] >> 6;
  const int padding = (p[2] >> 1) & 1;
  h->samplesPerFrame = h->layer == 1 ? 384 : h->layer == 3 && lsf ? 576 : 1152;
  h->freeFormat = bitrateIndex == 0;
  if (h->freeFormat) {
    h->length = 0;
    return true;
  }
  if (h->layer == 1) {
    // 4-byte slots.
    h->length = static_cast<size_t>((12 * h->bitrateKbps * 1000 / h->sampleRate + padding) * 4);
  } else {
    // Layer III of MPEG-1 at 128 kbit/s and 44100 Hz: 1152 / 8 x 128 x 1000 / 44100 = 417 bytes,
    // 418 with padding. The rate divides last, so only the final fraction is cut off.
    h->length = static_cast<size_t>(h->samplesPerFrame / 8 * h->bitrateKbps * 1000 / h->sampleRate +
                                    padding);
  }
  return h->length >= 4 + 4;
}

// Compares what stays fixed through a stream. Bitrate, padding and channel mode may change from
// frame to frame and are left out.
bool sameStream(const Header& a, const Header& b) {
  return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate &&
         a.freeFormat == b.freeFormat;
}

// Fraunhofer's VBRI header, 32 bytes behind the frame header whatever the side information:
// "VBRI", version 1, the encoder's delay, quality, the bytes and the frames behind its frame.
void readVbriHeader(const uint8_t* frame, size_t size, FileFacts* facts) {
  constexpr size_t kAt = 4 + 32;
  // 18 bytes reach to the end of the frame count at v + 14.
  if (size < kAt + 18) return;
  const uint8_t* v = frame + kAt;
  if (std::memcmp(v, "VBRI", 4) != 0 || v[4] != 0 || v[5] != 1) return;
  EncoderTagFacts vbri;
  vbri.tag = "VBRI";
  vbri.mode = "VBR";
  vbri.delay = (v[6] << 8) | v[7];
  // A count of 0 is not recorded.
  if (const uint32_t frames = big32(v + 14); frames > 0) vbri.frames = frames;
  facts->encoderTag = vbri;
}

void readEncoderTag(const uint8_t* frame, size_t size, const Header& h, FileFacts* facts) {
  if (h.layer != 3) return;
  // The tag lies behind the side information, whose length depends on version and mono: 36 bytes
  // into the frame for MPEG-1 stereo, 21 for MPEG-1 mono.
  const size_t sideInfo = h.version == 1 ? (h.mode == 3 ? 17 : 32) : (h.mode == 3 ? 9 : 17);
  // The second place allows for two CRC bytes ahead of the side information; both are tried
  // whatever h.crc says.
  for (size_t tag : {4 + sideInfo, 4 + 2 + sideInfo}) {
    if (tag + 8 > size) continue;
    const uint8_t* t = frame + tag;
    const bool info = std::memcmp(t, "Info", 4) == 0;
    if (!info && std::memcmp(t, "Xing", 4) != 0) continue;
    EncoderTagFacts facts2;
    facts2.tag = info ? "Info" : "Xing";
    // A first answer from the tag's name; the method nibble behind the encoder's name can replace
    // it below.
    facts2.mode = info ? "CBR" : "VBR";
    const uint32_t flags = big32(t + 4);
    // The optional fields follow in the order of their flag bits and take up room only when their
    // bit is set. With all four, the encoder's part starts 8 + 4 + 4 + 100 + 4 = 120 bytes from
    // the start of the tag. field advances even past size, and the bounds checks then fail.
    size_t field = tag + 8;
    if (flags & 1) {
      if (field + 4 <= size) facts2.frames = big32(frame + field);
      field += 4;
    }
    if (flags & 2) field += 4;
    if (flags & 4) field += 100;
    if (flags & 8) {
      if (field + 4 <= size) facts2.qualityIndicator = static_cast<int>(big32(frame + field));
      field += 4;
    }
    if (field + 24 <= size) {
      const uint8_t* ext = frame + field;
      // A stored delay and padding of zero count as given only behind one of these three names.
      facts2.lameDelay = big24(ext + 21) != 0 || std::memcmp(ext, "LAME", 4) == 0 ||
                         std::memcmp(ext, "Lavc", 4) == 0 || std::memcmp(ext, "Lavf", 4) == 0;
      // The fields below are read only behind nine printable characters that do not begin with a
      // blank.
      bool printable = true;
      for (int i = 0; i < 9; ++i) printable &= ext[i] >= 0x20 && ext[i] < 0x7F;
      if (printable && ext[0] != ' ') {
        facts2.encoder = std::string(reinterpret_cast<const char*>(ext), 9);
        while (!facts2.encoder.empty() && facts2.encoder.back() == ' ') facts2.encoder.pop_back();
        facts2.vbrMethod = ext[9] & 0x0F;
        switch (facts2.vbrMethod) {
          case 1:
          case 8:
            facts2.mode = "CBR";
            break;
          case 2:
          case 9:
            facts2.mode = "ABR";
            break;
          case 3:
          case 4:
          case 5:
          case 6:
            facts2.mode = "VBR";
            break;
          default:
            break;
        }
        facts2.lowpassHz = ext[10] * 100;
        // The tens of the indicator hold the level, counted down from 100: 58 gives (100 - 58) /
        // 10 = 4.
        if (facts2.mode == "VBR" && facts2.qualityIndicator && *facts2.qualityIndicator >= 0 &&
            *facts2.qualityIndicator <= 100)
          facts2.vbrLevel = (100 - *facts2.qualityIndicator) / 10;
        // Peak: fixed point with 23 fraction bits; 0 when not measured.
        if (const uint32_t peak = big32(ext + 11); peak != 0) facts2.peakAmplitude = peak / 8388608.0;
        for (int i = 0; i < 2; ++i) {
          // Name (1 track, 2 album) in bits 15-13, originator in 12-10, sign in 9, then tenths
          // of a dB; a name of 0 is no gain.
          const uint32_t gain = (uint32_t{ext[15 + 2 * i]} << 8) | ext[16 + 2 * i];
          // For example 0x2E41: name 1, the sign bit set and 0x41 = 65 tenths make a track gain of
          // -6.5 dB.
          const uint32_t name = gain >> 13;
          const double db = ((gain & 0x200) ? -1.0 : 1.0) * (gain & 0x1FF) / 10.0;
          if (name == 1) facts2.trackGainDb = db;
          if (name == 2) facts2.albumGainDb = db;
        }
        facts2.bitrateKbps = ext[20];
        // Two 12-bit numbers share three bytes: 24 05 E8 is a delay of 0x240 = 576 and a padding
        // of 0x5E8 = 1512.
        const uint32_t packed = big24(ext + 21);
        facts2.delay = static_cast<int>(packed >> 12);
        facts2.padding = static_cast<int>(packed & 0xFFF);
      }
    }
    facts->encoderTag = facts2;
    return;
  }
  // Reached only when neither place held an Info or Xing tag.
  readVbriHeader(frame, size, facts);
}

const char* const kModeNames[4] = {"stereo", "joint stereo", "dual channel", "mono"};

}  // namespace

// The position in the list is ID3v2's picture type number, so the order must stay. Numbers outside
// 0 to 20 give "other".
const char* pictureTypeName(int type) {
  static const char* const kNames[] = {"other",
                                       "file icon",
                                       "other file icon",
                                       "front cover",
                                       "back cover",
                                       "leaflet page",
                                       "media",
                                       "lead artist",
                                       "artist",
                                       "conductor",
                                       "band",
                                       "composer",
                                       "lyricist",
                                       "recording location",
                                       "during recording",
                                       "during performance",
                                       "video screen capture",
                                       "bright coloured fish",
                                       "illustration",
                                       "band logotype",
                                       "publisher logotype"};
  return type >= 0 && type < static_cast<int>(sizeof kNames / sizeof kNames[0]) ? kNames[type]
                                                                                : "other";
}

// False means that the file could not be opened or examined. A file without a recognised frame
// still returns true, with the facts of its tags and size; found tells the difference.
bool readFileFacts(const std::string& path, FileFacts* facts, std::string* error) {
  *facts = FileFacts{};
  File file(path);
  struct stat status {};
  if (!file.isOpen() || ::fstat(file.fd(), &status) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  facts->fileSize = static_cast<uint64_t>(status.st_size);

  uint64_t audioStart = 0;
  uint64_t audioEnd = facts->fileSize;
  uint8_t head[10];
  uint32_t tagSize = 0;
  // Any other version or a size that is not syncsafe means no tag, and the audio search starts at
  // 0.
  if (file.read(0, head, 10) == 10 && std::memcmp(head, "ID3", 3) == 0 && head[3] >= 2 &&
      head[3] <= 4 && head[4] == 0 && syncsafe(head + 6, &tagSize)) {
    facts->id3v2Version = "2." + std::to_string(head[3]) + ".0";
    // The stored size counts neither the header nor the footer that v2.4 may add, 10 bytes each:
    // 1000 with a footer makes 1020.
    facts->id3v2Bytes = 10 + uint64_t{tagSize} + ((head[3] == 4 && (head[5] & 0x10)) ? 10 : 0);
    audioStart = facts->id3v2Bytes;
    // audioStart has already moved, so a tag that is too large or cut short is skipped without
    // being read.
    if (10 + uint64_t{tagSize} <= facts->fileSize && tagSize <= kMaxTagBytes) {
      std::vector<uint8_t> tag(10 + size_t{tagSize});
      if (file.read(0, tag.data(), tag.size()) == tag.size())
        readTagPictures(std::move(tag), facts);
    }
  }
  // At the end: an ID3v1 block, an APE footer before it or in its place.
  uint8_t tail[32];
  // The ID3v1 block comes off first, since it is the last thing in the file; the APE footer is
  // then looked for directly before it. Both conditions on audioStart keep the search out of the
  // leading tag.
  if (audioEnd >= audioStart + 128 && file.read(audioEnd - 128, tail, 3) == 3 &&
      std::memcmp(tail, "TAG", 3) == 0) {
    facts->id3v1 = true;
    audioEnd -= 128;
  }
  if (audioEnd >= audioStart + 32 && file.read(audioEnd - 32, tail, 32) == 32 &&
      std::memcmp(tail, "APETAGEX", 8) == 0) {
    facts->ape = true;
    const uint32_t size = uint32_t{tail[12]} | (uint32_t{tail[13]} << 8) |
                          (uint32_t{tail[14]} << 16) | (uint32_t{tail[15]} << 24);
    // A size larger than the audio itself is not believed and moves nothing.
    if (size <= audioEnd - audioStart) audioEnd -= size;
  }
  facts->audioBytes = audioEnd > audioStart ? audioEnd - audioStart : 0;

  // The first frame: a header whose next frame starts where its length says (or the file ends).
  const uint64_t left = audioStart < facts->fileSize ? facts->fileSize - audioStart : 0;
  // The room for two more frames lets a header found near the search limit be checked against its
  // successor.
  std::vector<uint8_t> window(
      static_cast<size_t>(std::min<uint64_t>(kFrameSearchBytes + 2 * kMaxFrameBytes, left)));
  const size_t got = file.read(audioStart, window.data(), window.size());
  // The audio's end within the window, for a free-format stream's last frames.
  const size_t audioInWindow = static_cast<size_t>(
      std::min<uint64_t>(got, audioEnd > audioStart ? audioEnd - audioStart : 0));
  for (size_t at = 0; at + 4 <= got && at < kFrameSearchBytes; ++at) {
    Header h;
    if (!parseHeader(window.data() + at, &h)) continue;
    size_t freeBytes = 0;
    if (h.freeFormat) {
      // The measuring is confined to the audio, so a header that begins in the tags behind it is
      // passed over.
      if (at + 4 > audioInWindow) continue;
      freeBytes = measureFreeFormatBytes(window.data() + at, audioInWindow - at,
                                         audioStart + audioInWindow == audioEnd);
      if (freeBytes == 0) continue;
      h.length = freeBytes + (((window[at + 2] >> 1) & 1) ? (h.layer == 1 ? 4 : 1) : 0);
      // The length formula turned round: 417 bytes at 44100 Hz and 1152 samples give 127.7,
      // rounded to 128 kbit/s.
      h.bitrateKbps = static_cast<int>(std::lround(static_cast<double>(freeBytes) * 8.0 *
                                                   h.sampleRate / h.samplesPerFrame / 1000.0));
    }
    const size_t next = at + h.length;
    Header following;
    // A frame that stops exactly where the audio does needs no successor, so a file of a single
    // frame is accepted.
    const bool endsFile = audioStart + next == audioEnd;
    if (!endsFile && (next + 4 > got || !parseHeader(window.data() + next, &following) ||
                      !sameStream(h, following))) {
      continue;
    }
    // parseHeader left this at 0 for free format, and the audio bitrate may be taken from it
    // below.
    if (h.freeFormat) following.bitrateKbps = h.bitrateKbps;
    facts->found = true;
    facts->freeFormatBytes = static_cast<int>(freeBytes);
    facts->firstFrameOffset = audioStart + at;
    facts->mpegVersion = h.version == 25 ? "2.5" : std::to_string(h.version);
    facts->layer = h.layer;
    facts->sampleRate = h.sampleRate;
    facts->samplesPerFrame = h.samplesPerFrame;
    facts->channelMode = kModeNames[h.mode];
    facts->crc = h.crc;
    facts->firstBitrateKbps = h.bitrateKbps;
    facts->audioBitrateKbps = h.bitrateKbps;
    readEncoderTag(window.data() + at, std::min(h.length, got - at), h, facts);
    // A frame with an encoder tag holds no music and may have a bitrate of its own, so the next
    // frame's is reported. When the tagged frame ends the audio, there is no next one and its own
    // stays.
    if (facts->encoderTag && !endsFile) facts->audioBitrateKbps = following.bitrateKbps;
    break;
  }
  return true;
}

}  // namespace morbex::host
