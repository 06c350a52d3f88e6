#pragma once
// The frame kinds behind id3v2_frames.h, one group per file, and the field helpers they share.
// Each parse stores what a frame of its kind holds under key ("ID3:" and the frame's
// identifier, which a kind may extend with a language, description or owner); each render
// fills a new frame's identifier and content; each match looks at a frame of an existing tag in
// its v2.4 form (two flag bytes, then the content).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/id3v2_frames.h"

namespace morbex {

// Field helpers (id3v2_frames.cpp).

// Decodes the string of encoding at *offset, up to its terminator or the end of the frame, and
// moves *offset past it and its terminator; empty when *offset is at or past the end.
std::string NextId3v2String(int encoding, const Id3v2FrameContent& frame, int* offset);
// How the text after a description is read.
enum class Id3v2TextField {
  kSingle,  // one string of the frame's encoding (comments, lyrics)
  kValues,  // strings of the frame's encoding, joined with kId3ValueSeparator (user texts)
  kLatin1,  // one ISO-8859-1 string whatever the frame's encoding (a user link's address)
};
// A description at offset of the encoding in the frame's first byte, then a text to the end of
// the frame: stores the text (the binary-data marker when it decodes to nothing) under key,
// extended by ":" and the description when there is one. A frame that ends before its text
// stores nothing.
void StoreDescribedText(const Id3v2FrameContent& frame, int offset, std::string key,
                        Id3v2FrameParser* parser, Id3v2TextField field = Id3v2TextField::kSingle);
// The encoding byte of UTF-8 and the value as UTF-8 text (see Id3TextForWriting).
std::string Utf8TextField(std::string_view value);
void SetNewFrameId(Id3v2NewFrame* frame, std::string_view id);
// The content of frame, after skip bytes, begins with name and a 0 byte.
bool Id3v2FrameFieldIs(const Id3v2Frame& frame, size_t skip, std::string_view name);
// No format flag is set: the content stands as it is (no group byte, compression or the like).
bool Id3v2FrameIsPlain(const Id3v2Frame& frame);

// Text frames: every T*** identifier but TXXX (id3v2_text_frames.cpp). Matched on the
// identifier alone.
void ParseTextFrame(const Id3v2FrameContent& frame, const std::string& key,
                    Id3v2FrameParser* parser);
// name: the key after "ID3:", beginning with "T". False when it is no identifier a reader takes
// or when a "TIME" value is not of four digits.
bool RenderTextFrame(std::string_view name, std::string_view value, Id3v2NewFrame* out);

// User texts: TXXX (id3v2_text_frames.cpp).
void ParseUserTextFrame(const Id3v2FrameContent& frame, const std::string& key,
                        Id3v2FrameParser* parser);
// name: the key after "ID3:", beginning with "TXXX".
void RenderUserTextFrame(std::string_view name, std::string_view value, Id3v2NewFrame* out);
bool UserTextFrameHasDescription(const Id3v2Frame& frame, std::string_view description);

// Comments and lyrics: COMM, USLT (id3v2_comment_frames.cpp).
void ParseCommentFrame(const Id3v2FrameContent& frame, const std::string& key,
                       Id3v2FrameParser* parser);
void RenderCommentFrame(std::string_view language, std::string_view text, Id3v2NewFrame* out);
// A readable comment frame without description.
bool CommentFrameIsPlain(const Id3v2Frame& frame);
// The three language bytes, empty when the frame is too short to hold them.
std::string CommentFrameLanguage(const Id3v2Frame& frame);

// Links: W*** and WXXX (id3v2_url_frames.cpp). Not written from keys; matched on the
// identifier alone.
void ParseUrlFrame(const Id3v2FrameContent& frame, const std::string& key,
                   Id3v2FrameParser* parser);
void ParseUserUrlFrame(const Id3v2FrameContent& frame, const std::string& key,
                       Id3v2FrameParser* parser);

// Private frames and unique file identifiers: PRIV, UFID (id3v2_owner_frames.cpp); the
// documents of RenderDocumentFrame.
void ParseOwnerFrame(const Id3v2FrameContent& frame, const std::string& key,
                     Id3v2FrameParser* parser);
bool OwnerFrameHasOwner(const Id3v2Frame& frame, std::string_view owner);

// Pictures: APIC, and PIC of v2.2 (id3v2_picture_frames.cpp); BuildId3v2PictureContent,
// Id3v2PictureType and Id3v2PictureFrameHasType.
void ParsePictureFrame(const Id3v2FrameContent& frame, const std::string& key,
                       Id3v2FrameParser* parser);

// Chapters, their table of contents and event timings: CHAP, CTOC, ETCO
// (id3v2_timeline_frames.cpp). Matched on the identifier alone.
inline constexpr int kMaxId3v2Chapters = 255;  // a table of contents counts them in one byte
void ParseChapterFrame(const Id3v2FrameContent& frame, Id3v2FrameParser* parser);
// elementId: the key after "ID3:" ("CHAP001"). False when value has no ":" between the times.
bool RenderChapterFrame(std::string_view elementId, std::string_view value, Id3v2NewFrame* out);
void ParseTableOfContentsFrame(const Id3v2FrameContent& frame, const std::string& key,
                               Id3v2FrameParser* parser);
void RenderTableOfContentsFrame(const std::vector<std::string>& children, Id3v2NewFrame* out);
void ParseEventTimingFrame(const Id3v2FrameContent& frame, const std::string& key,
                           Id3v2FrameParser* parser);

}  // namespace morbex
