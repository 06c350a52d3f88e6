#pragma once
// The update of an existing ID3v2 tag, for a copy of a file that keeps its tags: the frames of
// its version 2.3 or 2.4 tag are read as they stand, the frames of a fixed set of fields are
// replaced from a metadata map, and the frames are written out as a version 2.4.0 tag. Frames
// the module does not manage (pictures, chapters, lyrics, other comments and user texts,
// private frames) pass through with their content unchanged.
//
// Reading brings every frame to its version 2.4 form, so that nothing written misleads a
// reader: un-synchronisation is undone (over the whole tag for 2.3, frame by frame for 2.4),
// a 2.4 data-length indicator that only served un-synchronisation is dropped, the 2.3 frame
// flags are moved to the bits 2.4 gives them, and the extra bytes of a compressed or encrypted
// 2.3 frame are put in 2.4's order.
//
// An edit touches only what it changes: a managed field whose frames read as the map's value
// keeps them byte for byte, and so do the iXML and XMP frames when the documents built from the
// map read as theirs do. New frames go before the chapters.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/heap_buffer.h"

namespace morbex {

class FileReader;
class FileWriter;
class MetadataMap;

// One frame held in memory.
struct Id3v2Frame {
  char frameId[4] = {};  // the identifier, not terminated
  HeapBuffer data;       // the two version 2.4 flag bytes, then the content

  const uint8_t* content() const { return data.data() + 2; }
  size_t contentSize() const { return data.size() >= 2 ? data.size() - 2 : 0; }
};

// The frames of a tag in file order; destroying the list destroys its frames.
using Id3v2FrameList = std::vector<std::unique_ptr<Id3v2Frame>>;

// The fields whose frames MergeId3v2Frames replaces, in the order it replaces them. The frame
// identifier is the four characters after "ID3:"; for "TXXX" and "PRIV" the text after the
// second ":" is the description or owner a frame must carry to belong to the key.
inline constexpr int kManagedFrameKeyCount = 15;
extern const char* const ManagedFrameKeys[kManagedFrameKeyCount];

// [one owner] Reads the version 2.3 or 2.4 tag at the start of the reader's file into frames
// (appended in file order) and returns the tag's length in bytes (10 + the header's size, a
// v2.4 footer not counted; 10 for a tag of size 0). Returns 0 when no such tag could be read
// completely: no tag, another version (2.2), a frame identifier that begins with a byte
// outside A-Z and 0-9 before the tag ends, a frame running past the tag, a short read, or a
// v2.3 frame too short for its extra bytes. Padding ends the frames.
int64_t ReadId3v2Frames(FileReader* reader, Id3v2FrameList* frames);

// [any thread] The same over a whole tag held in memory: tag holds tagSize bytes beginning with
// the 10-byte header (0 when fewer than 10 + the header's size). The bytes are modified in place
// (un-synchronisation).
int64_t ReadId3v2FramesFromTag(uint8_t* tag, size_t tagSize, Id3v2FrameList* frames);

// [one owner] While nothing writes the map: for each of ManagedFrameKeys in order, the frames
// that belong to the key are left as they are when they read as the map's value, else removed,
// and a new UTF-8 frame is made from the map's value (the iXML and XMP frames from the
// documents their writers build from the map, kept instead when they read as the old ones do)
// and put before the first CHAP or CTOC frame. "ID3:TXXX:TIME_REFERENCE" is left alone when
// the map lacks it, and so is every key whose map value is the binary-data marker (the map
// stands for content it does not hold). The comment frames of "ID3:COMM" are those without
// description, in any language; they are rewritten only when the map's comments differ from
// theirs and the map holds no comment but "ID3:COMM" (the comment field set or cleared;
// comments under language keys are those keys' edits), the new one in the language
// Id3v2CommentLanguage gives with the first of them. When the map names a picture file
// ("ID3:APIC_FILE"), its "APIC" frame is appended in place of the pictures of the same picture
// type. A frame of a managed field that the reader cannot read (encrypted, a flag v2.4 does not
// define, data that does not inflate) is replaced when the map has a value and kept otherwise.
// False when memory ran out (frames are then in between).
bool MergeId3v2Frames(const MetadataMap* map, Id3v2FrameList* frames);

// [one owner] Appends to out the version 2.4.0 tag of the frames (header, then each frame's
// identifier, syncsafe size and data; no padding). Returns the size of the frames (the tag
// less its header), 0 for an empty list (nothing appended), -1 when the frames would not fit
// the 28-bit size or memory runs out (out as it was).
int64_t RenderId3v2Frames(const Id3v2FrameList& frames, HeapBuffer* out);

// [one owner] Writes the tag of RenderId3v2Frames at the writer's position. Returns the size of
// the frames written, 0 when the writer is not open or the list is empty (nothing written),
// -1 when the tag cannot be made or the writer did not take all of it.
int64_t WriteId3v2Frames(FileWriter* writer, const Id3v2FrameList& frames);

}  // namespace morbex
