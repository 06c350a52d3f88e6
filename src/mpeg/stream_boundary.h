#pragma once
// What lies between the frames of a stream, judged alike by the decoder and by the frame
// scanner, so that the frame index counts exactly the frames the decoder plays: tags that sit
// inside the audio (files joined with their tags, a tag appended behind the audio) are stepped
// over by their declared size, so nothing inside a tag is ever taken for a frame; and a frame
// found after bytes were skipped counts only when what follows it confirms it.

#include <cstddef>
#include <cstdint>

namespace morbex {

// Enough bytes to tell any tag at a position: the APE tag's 32-byte header.
inline constexpr size_t kInlineTagProbeBytes = 32;
inline constexpr int64_t kId3v1TagSize = 128;

// [any thread] The length of the tag that starts at bytes (available of them there), 0 when
// none does, or -1 when a tag's marker is there but fewer bytes than its header needs (the
// caller waits for more, or at the end of its data takes it as no tag). ID3v2 (versions 2 to 4
// as tags are written, by the declared size, footer included) and APE (a header by the size it
// declares, a footer alone by its 32 bytes) are told anywhere; an ID3v1 tag only where a frame
// header is expected, right behind a frame or a tag: "TAG" alone is too common in damaged data
// to end a search.
int64_t inlineTagLength(const uint8_t* bytes, size_t available, bool headerExpected);

// [any thread] Whether next (available bytes there) opens with a header of the stream of
// frameWord that parses; freeFormatLength is the stream's free-format frame length, 0 when
// it is not free format (MpegFrameHeader::parse).
bool isStreamHeader(uint32_t frameWord, int freeFormatLength, const uint8_t* next,
                    size_t available);

enum class Successor {
  kConfirms,   // a header of the same stream that parses, a tag, or the end of the data
  kDenies,     // anything else
  kUndecided,  // not enough bytes to tell yet
};

// [any thread] What the bytes right behind a frame say of it, for a frame whose header word is
// frameWord, found after bytes were skipped. atEnd: the bytes given are all that follow, so a
// frame that ends exactly at the end is confirmed and an undecided successor denies it.
// freeFormatLength as for isStreamHeader.
Successor judgeSuccessor(uint32_t frameWord, int freeFormatLength, const uint8_t* next,
                         size_t available, bool atEnd);

}  // namespace morbex
