#pragma once
// One home per ID3v2 frame kind: its file holds how its frames are read into metadata keys
// (parse), made from keys (render) and recognised by the tag update (match). Text T*** and TXXX:
// id3v2_text_frames.cpp; COMM, USLT: id3v2_comment_frames.cpp; W***, WXXX: id3v2_url_frames.cpp;
// PRIV, UFID: id3v2_owner_frames.cpp; APIC: id3v2_picture_frames.cpp; CHAP, CTOC, ETCO:
// id3v2_timeline_frames.cpp. id3v2_frames.cpp sends each identifier and key to its kind. To
// alter a kind, change its file and its rows in tests/metadata/id3v2_frames_test.cpp.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morbex {

class HeapBuffer;
class MetadataMap;
struct Id3v2Frame;

// A frame as the reader hands it to its kind: the content after a group byte, with
// un-synchronisation and a data-length indicator undone.
struct Id3v2FrameContent {
  const char* id;       // 3 (v2.2) or 4 characters
  const uint8_t* data;  // the content
  int size;             // bytes of content, at least 1
  int version;          // 2 to 4
};

// Frames in, map entries out: the reader's side of the kinds.
class Id3v2FrameParser {
 public:
  explicit Id3v2FrameParser(MetadataMap* map) : map_(map) {}

  // [one owner] Stores the entries of one frame by the rule of its kind; a frame of no kind
  // known here is stored under "ID3:" and its identifier with the binary-data marker. May throw
  // std::bad_alloc; what was stored stays.
  void parse(const Id3v2FrameContent& frame);
  // Whether some entry was stored.
  bool storedAny() const { return stored_; }

  // For the kinds: stores value under key unless it is empty.
  void store(const std::string& key, const std::string& value);
  MetadataMap* map() const { return map_; }
  // Chapters are numbered in the order they are read, from 1.
  int nextChapterNumber() { return ++chapterCount_; }

 private:
  MetadataMap* map_;
  int chapterCount_ = 0;
  bool stored_ = false;
};

// A frame made from map keys: its identifier and content, without header or flags.
struct Id3v2NewFrame {
  char id[4] = {};
  std::string content;
};

// Map keys in, frames out: the writers' side of the kinds, one key at a time (the builder
// goes through the map in its order, the update through its managed keys).
class Id3v2FrameRenderer {
 public:
  // commentLanguage: the three characters a new comment carries (Id3v2CommentLanguage).
  explicit Id3v2FrameRenderer(std::string commentLanguage)
      : commentLanguage_(std::move(commentLanguage)) {}

  // [one owner] The frame of one key and its value. False when the key makes no frame: not
  // "ID3:" and an identifier, a kind that is not written from keys, a value the kind refuses,
  // or a chapter beyond what a table of contents can list.
  bool render(std::string_view key, std::string_view value, Id3v2NewFrame* out);
  // [one owner] The table of contents of the chapters rendered so far; false when there were
  // none.
  bool renderTableOfContents(Id3v2NewFrame* out) const;

 private:
  std::string commentLanguage_;
  std::vector<std::string> chapters_;  // element identifiers, in the order rendered
};

// [one owner] While nothing writes the map: the content of the private frame of owner "iXML"
// (any case) or else "XMP", holding the document the iXML or XMP writer builds from the map.
// False, content as it was, when the writer builds none.
bool RenderDocumentFrame(std::string_view owner, const MetadataMap* map, std::string* content);

// The comment: the comment frames without description, in any language (id3v2_comment_frames.cpp).
// [any thread] Whether key is one the reader gives such a frame: "ID3:COMM" (no language),
// "ID3:COMM:" and a language, and the same of v2.2's "ID3:COM".
bool IsId3CommentKey(std::string_view key);
// [any thread] While nothing writes the map: the comment it holds, that of "ID3:COMM" when not
// empty, else the first other comment key's in map order (v2.2's last); null when none.
const char* FindId3Comment(const MetadataMap* map);
// [one owner] Removes every comment key (described comments stay); false when there was none.
bool RemoveId3Comments(MetadataMap* map);
// The language the map's comment is written in: "ID3:COMM_LANG" lowered when its first three
// characters are letters; else replaced, the language of the comment it takes the place of,
// when that is three printable characters; else "XXX".
std::string Id3v2CommentLanguage(const MetadataMap* map, std::string_view replaced);

// [any thread] Whether a frame of an existing tag (in its v2.4 form) is one that key stands for
// in the tag update: the frame has the identifier of the four characters after "ID3:", and
// - TXXX: its description, after the encoding byte, is the text after the key's second ":",
//   byte for byte with a terminating 0 byte, or decoded in the frame's encoding (plain content);
// - PRIV, UFID: its owner is that text in the same way;
// - COMM, USLT: its content is plain and it has no description, whatever its language;
// - any other identifier: nothing more.
bool Id3v2FrameStandsForKey(const Id3v2Frame& frame, std::string_view key);

// [any thread] The content a reader takes from a frame's bytes in their v2.4 form (un-
// synchronisation undone) with the frame's v2.4 format flags: after a group byte and a
// data-length indicator, inflated into *inflated when compressed (zlib_inflate.h). False for
// encrypted content, a flag v2.4 does not define, or compressed data that does not inflate to
// the indicated length.
bool Id3v2ContentToRead(uint8_t formatFlags, const uint8_t* data, size_t size,
                        std::string* inflated, const uint8_t** content, size_t* contentSize);
// [any thread] Whether the reader can read frame (in its v2.4 form): Id3v2ContentToRead.
bool Id3v2FrameReadable(const Id3v2Frame& frame);

// [one owner] The entries the reader stores for frame (in its v2.4 form, as the tag update
// holds it), added to map; a frame the reader skips (encrypted, a flag v2.4 does not define,
// compressed data that does not inflate) adds nothing. May throw std::bad_alloc.
void ParseId3v2Frame(const Id3v2Frame& frame, MetadataMap* map);

// [one owner] Whether the documents of two private frames' contents (owner, 0, document) read
// as the same entries, the iXML or XMP reader's by the owner.
bool DocumentFramesReadAlike(std::string_view owner, const uint8_t* a, size_t aSize,
                             const uint8_t* b, size_t bSize);

// [one owner] While nothing writes the map: the content of the "APIC" frame the map asks for
// ("ID3:APIC_FILE" names a .jpg, .jpeg or .png file, "ID3:APIC_TYPE" and "ID3:APIC_DESC"),
// appended to content. The image file is read once, whole. False, content as it was, when
// there is no such picture: no name, another extension, a missing or empty file, a short read,
// or content that would exceed maxContent bytes.
bool BuildId3v2PictureContent(const MetadataMap* map, size_t maxContent, HeapBuffer* content);

// [any thread] The picture type byte of an "APIC" frame's content (after its flag bytes), or
// -1 when the content is too short to hold one.
int Id3v2PictureType(const uint8_t* content, size_t size);

// [any thread] Whether frame is an "APIC" frame with plain content and picture type type: the
// picture a new one of that type replaces in the tag update.
bool Id3v2PictureFrameHasType(const Id3v2Frame& frame, int type);

}  // namespace morbex
