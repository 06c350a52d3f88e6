#pragma once
// The byte position of every frame of one MPEG file, with its encoder information. Shared and
// reference-counted through the frame-index cache (frame_index_cache.h). The offsets are held
// in memory, or, for files of 12 MiB and more, read on demand from the index side file.

#include <cstdint>
#include <memory>
#include <string>

#include "base/byte_queue.h"
#include "fileio/encoder_tag_info.h"
#include "fileio/file_reader.h"
#include "platform/recursive_lock.h"

namespace morbex {

// Offsets are 32-bit: files of this size or more are not indexed.
constexpr int64_t kMaxIndexedFileSize = int64_t(1) << 32;

struct FrameIndex {
  explicit FrameIndex(const char* name) : fileName(name ? name : "") {}

  // [any thread] Entry f of the index (the offset of frame f's header); 0 when f is out of
  // range or the entry cannot be read. Takes lock while the side file is read.
  uint32_t frameOffset(int f);
  // [any thread] Entry 0: where the audio starts.
  uint32_t firstFrameOffset() { return frameOffset(0); }
  // [any thread] True when the offsets of all frameCount frames can be served: a side file is
  // in use, or the offsets held in memory number frameCount.
  bool isComplete() const;
  // [any thread] Offsets held in memory.
  int offsetsHeld() const { return static_cast<int>(offsets.available() / 4); }
  // [any thread] The encoder delay, padding and kind.
  EncoderTagInfo encoderTagInfo() const { return {encoderDelay, encoderPadding, encodingKind}; }

  int refCount = 0;
  RecursiveLock lock;
  std::string fileName;
  int frameCount = 0;
  int tablePos = 0;
  std::unique_ptr<FileReader> sideFileReader;
  ByteQueue offsets;  // uint32 values in host order, when no side file is in use
  int encoderDelay = 0;
  int encoderPadding = 0;
  int encodingKind = -1;
};

// [any thread] The seek computation: the byte offset of the frame ten frames before the one
// holding targetSample (clamped to the index), and in *skip the samples from that frame's
// start to the target. samplesPerFrame is the stream's (1152 or 576). Returns 0 when the
// offset cannot be read (and *skip as computed).
uint32_t byteOffsetForSample(FrameIndex* index, int64_t targetSample, int samplesPerFrame,
                             int* skip);

}  // namespace morbex
