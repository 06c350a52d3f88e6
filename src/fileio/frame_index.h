#pragma once
// The byte position of every frame of one MPEG file, with its encoder information. Shared and
// reference-counted through the frame-index cache (frame_index_cache.h), which finds it by the
// identity of the file it describes. The offsets are held in memory; for files of 12 MiB and
// more they are also kept in the index side file, from which a later opening loads them
// instead of scanning. Once handed out an index does not change, so it is read without a lock.
// Built, the offsets move into a compact table: for each group of 32 frames the offset of
// its first one and the steps from frame to frame, each in as few bits as the group's range
// of frame lengths needs (frame_index.cpp): about half a byte a frame at a constant bit rate
// and under two at a variable one, instead of 4. The side file keeps its table of plain offsets. An
// index taken from a side file leaves the table there until an entry is first asked for
// (side_file_table.h).

#include <cstdint>
#include <memory>
#include <string>

#include "base/byte_queue.h"
#include "base/heap_buffer.h"
#include "fileio/encoder_tag_info.h"
#include "fileio/file_reader.h"
#include "mpeg/mpeg_frame_header.h"
#include "platform/file_status.h"

namespace morbex {

// Offsets are 32-bit: files of this size or more are not indexed.
constexpr int64_t kMaxIndexedFileSize = int64_t(1) << 32;

class SideFileTable;

struct FrameIndex {
  explicit FrameIndex(const char* name);
  ~FrameIndex();
  FrameIndex(const FrameIndex&) = delete;
  FrameIndex& operator=(const FrameIndex&) = delete;

  // [any thread] Entry f of the index (the offset of frame f's header); 0 when f is out of
  // range or the entry cannot be read.
  uint32_t frameOffset(int f) const;
  // [any thread] Entry 0: where the audio starts.
  uint32_t firstFrameOffset() const { return frameOffset(0); }
  // [any thread] True when the offsets held number frameCount.
  bool isComplete() const;
  // [any thread] Offsets the index serves: held in memory, or all of them while they are in
  // the side file.
  int offsetsHeld() const {
    if (sideTable) return frameCount;
    return compactHeld > 0 ? compactHeld : static_cast<int>(offsets.available() / 4);
  }
  // [one owner] Moves the offsets held into the compact table, before the index is handed
  // out; keeps them as they are when the table cannot be allocated.
  void compactOffsets();
  // [any thread] The encoder delay, padding and kind.
  EncoderTagInfo encoderTagInfo() const { return {encoderDelay, encoderPadding, encodingKind}; }

  int refCount = 0;
  std::string fileName;   // the name it was built for; the side file's name derives from it
  std::string cacheKey;   // what the cache finds it by (frame_index_cache.h)
  FileIdentity identity;  // of the file the offsets were taken from
  int frameCount = 0;
  bool fromSideFile = false;  // loaded from a valid side file rather than scanned
  ByteQueue offsets;          // uint32 values in host order, while the index is built
  HeapBuffer compact;         // the offsets once built (frame_index.cpp)
  int compactHeld = 0;        // offsets in compact
  // The offsets while they are still in the side file, which then serves them all; set before
  // the index is handed out.
  std::unique_ptr<SideFileTable> sideTable;
  int encoderDelay = 0;
  int encoderPadding = 0;
  int encodingKind = -1;
  // The frame length of a free-format stream (MpegFrameHeader::parse), 0 for any other:
  // measured by the scan, or taken from the first two entries of a side file.
  int freeFormatLength = 0;
  // What the first frame's encoder tag is (ParsedEncoderTag): an encoder-tag frame, one
  // whose LAME extension states the delay and padding. Read with the kind for a side file.
  bool encoderTagFrame = false;
  bool lameDelay = false;
  // The frames the encoder tag declares, its own frame included; -1 when it declares none. A
  // file with fewer was cut short, and the padding the tag names is gone with its end.
  int declaredFrameCount = -1;
};

// What the seek needs to know of the stream, from its first frame header.
struct SeekStream {
  int samplesPerFrame = 0;  // 1152, 576 or 384; below 1 counts as 1
  int layer = 0;            // only layer III has a bit reservoir
  bool isLsf = false;       // MPEG-2 and 2.5
  int sideInfoLength = 0;   // layer III side-information bytes, without the CRC
};

// [any thread] The stream description of the header of a stream's first frame.
SeekStream seekStreamOf(const MpegFrameHeader& header);

// [any thread] How many frames before the one holding a sample that sample depends on, for the
// sample sampleInFrame samples into its frame: through the synthesis history for every layer,
// through the overlap of the layer III filter bank too.
int seekHistoryFrames(const SeekStream& stream, int64_t sampleInFrame);

// Bounds the frames a seek walks back over to fill the bit reservoir (an index of frames
// with hardly any main data).
inline constexpr int64_t kMaxSeekReservoirFrames = 1024;

// Where decoding restarts for a target sample.
struct SeekStart {
  int64_t frame = 0;        // the index entry decoding restarts at
  uint32_t byteOffset = 0;  // that frame's offset; 0 when the entry cannot be read
  // Decoded samples from that frame's first sample to the target; negative for a target
  // before the start. 64-bit: a target far before or after the audio does not fit 32.
  int64_t skip = 0;
  // The frames from `frame` on that are read only for their main data, which fills the bit
  // reservoir: nothing else of theirs reaches the target, so they need no decoding.
  int reservoirFrames = 0;
};

// [any thread] The seek computation: where to restart decoding so that targetSample, a
// sample of the decoded stream, comes out exact: seekHistoryFrames before the frame holding
// it, clamped to the index; for layer III further back, by the frames whose main data the
// bit reservoir of that frame and the ones after it may reach into. An empty index gives frame
// 0 at offset 0. audio, when given, is the indexed file (its position is moved): the main data
// is then measured from the frames' headers, exactly, also where damaged bytes lie between
// frames; without it the offsets stand in for the frames' lengths.
SeekStart byteOffsetForSample(FrameIndex& index, int64_t targetSample, const SeekStream& stream,
                              FileReader* audio = nullptr);

}  // namespace morbex
