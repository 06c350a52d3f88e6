#pragma once
// The index side file ("NAME.morbindex", or where the host's "GetPeakFileNameEx2" puts it):
//   0  "MIDX"
//   4  modification time of the MPEG file, seconds (32 bits)
//   8  size of the MPEG file (low 32 bits)
//   12 frame count n (0 until the scan has finished)
//   16 n frame offsets
//   16 + 4n encoder delay, 20 + 4n encoder padding
// All little-endian 32-bit; 24 + 4n bytes in all.

#include <cstdint>
#include <memory>
#include <string>

#include "fileio/file_writer.h"
#include "fileio/frame_index.h"

namespace morbex {

constexpr int kSideFileHeaderSize = 16;
constexpr const char* kSideFileExtension = ".morbindex";

// [any thread] The side-file name for mpegFileName; empty when there is none (the host gave
// an empty name, or the name is too long to extend safely).
std::string sideFileName(const char* mpegFileName, bool forWrite);

// Writes a side file while a scan runs; the scan appends every offset as it finds it.
class IndexSideFileWriter {
 public:
  // [one owner] Creates the side file of mpegFileName and writes its header with count 0.
  explicit IndexSideFileWriter(const char* mpegFileName);
  // Closes without completing: the count stays 0 and the file is rejected when read.
  ~IndexSideFileWriter() = default;

  // [one owner] False when the side file could not be created.
  bool isOpen() const { return writer_ && writer_->isOpen(); }
  // [one owner] Appends one frame offset.
  void append(uint32_t offset);
  // [one owner] Appends delay and padding, fills in the frame count and closes. When any
  // write failed the count is left 0, so that a damaged side file is never taken as valid.
  // Returns whether the file is complete.
  bool finish(int frameCount, int encoderDelay, int encoderPadding);

 private:
  std::unique_ptr<FileWriter> writer_;
  uint32_t pending_[2048];
  int pendingCount_ = 0;
  void flushPending();
};

// [one owner] The cache lock's holder, or the index's only user: 0 when the side file of
// mpegFileName is valid and now serves index's offsets; 1 when the MPEG file or the side file
// cannot be examined or opened; -1 when the side file is not valid for the file.
int ReadIndexSideFile(FrameIndex* index, const char* mpegFileName);

}  // namespace morbex
