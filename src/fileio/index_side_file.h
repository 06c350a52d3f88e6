#pragma once
// The index side file ("NAME.morbindex", or where the host's "GetPeakFileNameEx2" puts it). All
// integers are 32-bit little-endian. Written now, version 2:
//   0  "MID2"
//   4  modification time of the MPEG file, seconds
//   8  size of the MPEG file (low 32 bits)
//   12 frame count n
//   16 offset of the first frame
//   20 CRC-32 of the MPEG file's bytes from the first frame on, at most 64 KiB of them
//   24 n frame offsets
//   24 + 4n encoder delay, 28 + 4n encoder padding
// 32 + 4n bytes in all. Version 1 ("MIDX": time, size and count, the offsets from 16, then
// delay and padding; 24 + 4n bytes) is still read, with the same checks but the checksum.
//
// Size and time alone do not tell one file from another, and the table may be damaged, so a
// side file is taken only when it fits the MPEG file it is read for: a count the file's size
// can hold, first, middle and last offsets inside the audio that hold frame headers of one
// stream with room for the frames between them, a delay and padding the encoder tag can give,
// and (version 2) the checksum. The table itself stays in the side file until the index is
// first asked for another entry; it is then loaded whole and checked (offsets ascending by at
// least the stream's shortest frame), and a table that fails gives way to a scan
// (side_file_table.h). Once loaded, a side file cut or overwritten cannot change what the
// index serves.
//
// A side file is written beside its final name under a temporary name of its own, created
// exclusively (never through a symbolic link or over another file), and renamed into place
// once complete; a side file that could not be completed is removed.

#include <cstdint>
#include <memory>
#include <string>

#include "fileio/file_reader.h"
#include "fileio/file_writer.h"
#include "fileio/frame_index.h"
#include "platform/file_status.h"

namespace morbex {

constexpr int kSideFileHeaderSize = 24;
constexpr int kSideFileHeaderSizeV1 = 16;
constexpr const char* kSideFileExtension = ".morbindex";
// How much of the audio the checksum covers.
constexpr int64_t kSideFileChecksumSpan = 65536;

// [any thread] The side-file name for mpegFileName; empty when there is none (the host gave
// an empty name, or the name is too long to extend safely).
std::string sideFileName(const char* mpegFileName, bool forWrite);

// [any thread] After an edit of mpegFileName that left every byte from its first frame on where
// it was (its tags rewritten in their own space): the side file, when it was made for the file
// as it was (before: size and time), is stamped with the file as it is now (after), so that the
// next opening takes it instead of scanning again. False, nothing changed, when there is no
// such side file.
bool RestampSideFile(const char* mpegFileName, const FileIdentity& before,
                     const FileIdentity& after);

// [any thread] Starts reading into the page cache, without waiting, the places of the side
// file of mpegFileName that an opening reads: its header, its middle entry and its end.
// Harmless when there is none.
void prefetchSideFileChecks(const char* mpegFileName);

// [one owner] CRC-32 of the bytes of reader's file from offset on, at most
// kSideFileChecksumSpan of them (the reader's position is moved).
uint32_t sideFileChecksum(FileReader* reader, uint32_t offset);

// Writes a side file while a scan runs; the scan appends every offset as it finds it.
class IndexSideFileWriter {
 public:
  // [one owner] Creates the temporary file for the side file of mpegFileName and writes its
  // header with count 0. mpegFile is the MPEG file as the scan opened it; without it the file
  // is examined by name.
  explicit IndexSideFileWriter(const char* mpegFileName, const FileIdentity* mpegFile = nullptr);
  // A writer that was not finished removes its temporary file: nothing is left behind.
  ~IndexSideFileWriter();
  IndexSideFileWriter(const IndexSideFileWriter&) = delete;
  IndexSideFileWriter& operator=(const IndexSideFileWriter&) = delete;

  // [one owner] False when the side file could not be created.
  bool isOpen() const { return writer_ && writer_->isOpen(); }
  // [one owner] Appends one frame offset.
  void append(uint32_t offset);
  // [one owner] Appends delay and padding, fills in the count, the first frame's offset and the
  // checksum, closes, and renames the file into place. When a write failed, or frameCount is
  // not above 0, the temporary file is removed instead and no side file changes. Returns
  // whether the side file is in place.
  bool finish(int frameCount, uint32_t firstFrameOffset, uint32_t checksum, int encoderDelay,
              int encoderPadding);

 private:
  void flushPending();
  void abandon();

  std::string finalName_;
  std::string temporaryName_;  // empty once renamed or removed
  std::unique_ptr<FileWriter> writer_;
  uint32_t pending_[2048];
  int pendingCount_ = 0;
};

// [one owner] The cache lock's holder, or the index's only user: 0 when the side file of
// mpegFileName fits the file (read through mpegReader, its position moved; without one a reader
// of its own) and its offsets, delay and padding are now index's (the offsets served from its
// table as they are asked for); 1 when the MPEG file or the side file cannot be examined or
// opened; -1 when the side file does not fit the file.
int ReadIndexSideFile(FrameIndex* index, const char* mpegFileName,
                      FileReader* mpegReader = nullptr);

}  // namespace morbex
