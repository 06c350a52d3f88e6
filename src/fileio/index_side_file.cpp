#include "fileio/index_side_file.h"

#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "hostapi/host_api.h"
#include "platform/file_status.h"

namespace morbex {

namespace {

constexpr int kNameBufferSize = 2016;
constexpr int kHourSeconds = 3600;
constexpr int kTimeTolerance = 4;

int absolute(int64_t value) { return static_cast<int>(value < 0 ? -value : value); }

// A time stamp one hour off (within the tolerance) still counts as unchanged: a file system
// that stores local time shows that shift between summer and winter time.
bool sameTime(uint32_t stored, int64_t modified) {
  int64_t d = static_cast<int32_t>(stored - static_cast<uint32_t>(modified));
  return absolute(d) <= kTimeTolerance || absolute(d - kHourSeconds) <= kTimeTolerance ||
         absolute(d + kHourSeconds) <= kTimeTolerance;
}

}  // namespace

std::string sideFileName(const char* mpegFileName, bool forWrite) {
  if (!mpegFileName || !*mpegFileName) return {};
  try {
    if (GetPeakFileNameEx2Fn peakName = hostApi().getPeakFileNameEx2) {
      char buffer[kNameBufferSize] = {};
      peakName(mpegFileName, buffer, kNameBufferSize, forWrite, kSideFileExtension);
      buffer[kNameBufferSize - 1] = 0;
      return buffer;
    }
    // A name cut short would point at some other file; such a file simply has no side file.
    size_t length = std::strlen(mpegFileName);
    if (length > kNameBufferSize - 1) return {};
    return std::string(mpegFileName) + kSideFileExtension;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

IndexSideFileWriter::IndexSideFileWriter(const char* mpegFileName) {
  std::string name = sideFileName(mpegFileName, true);
  if (name.empty()) return;
  writer_.reset(new (std::nothrow) FileWriter(name.c_str(), 1, 8192, 16, 16));
  if (!writer_ || !writer_->isOpen()) {
    writer_.reset();
    return;
  }
  FileStatus status;
  if (!statUtf8(mpegFileName, &status)) status = FileStatus{};
  uint8_t header[kSideFileHeaderSize];
  std::memcpy(header, "MIDX", 4);
  writeLittleEndian32(header + 4, static_cast<uint32_t>(status.modifiedSeconds));
  writeLittleEndian32(header + 8, static_cast<uint32_t>(status.size));
  writeLittleEndian32(header + 12, 0);
  writer_->write(header, sizeof header);
}

void IndexSideFileWriter::flushPending() {
  if (pendingCount_ == 0 || !writer_) return;
  uint8_t bytes[sizeof pending_];
  for (int i = 0; i < pendingCount_; ++i) writeLittleEndian32(bytes + 4 * i, pending_[i]);
  writer_->write(bytes, 4 * int64_t(pendingCount_));
  pendingCount_ = 0;
}

void IndexSideFileWriter::append(uint32_t offset) {
  if (!writer_) return;
  pending_[pendingCount_++] = offset;
  if (pendingCount_ == static_cast<int>(sizeof pending_ / sizeof pending_[0])) flushPending();
}

bool IndexSideFileWriter::finish(int frameCount, int encoderDelay, int encoderPadding) {
  if (!writer_) return false;
  flushPending();
  uint8_t tail[8];
  writeLittleEndian32(tail, static_cast<uint32_t>(encoderDelay));
  writeLittleEndian32(tail + 4, static_cast<uint32_t>(encoderPadding));
  writer_->write(tail, sizeof tail);
  bool complete = false;
  // Only a file whose every write arrived gets its count; otherwise it stays 0 and is rejected.
  if (writer_->flush(true) && frameCount > 0) {
    uint8_t count[4];
    writeLittleEndian32(count, static_cast<uint32_t>(frameCount));
    writer_->setPosition(12);
    complete = writer_->write(count, 4) == 4 && writer_->flush(true);
  }
  writer_.reset();
  return complete;
}

int ReadIndexSideFile(FrameIndex* index, const char* mpegFileName) {
  if (!index) return 1;
  std::string name = sideFileName(mpegFileName, false);
  if (name.empty()) return 1;
  FileStatus status;
  if (!statUtf8(mpegFileName, &status)) return 1;
  // Offsets are 32-bit; a larger file is never indexed, whatever its low 32 size bits say.
  if (status.size >= kMaxIndexedFileSize) return 1;

  index->sideFileReader.reset();
  std::unique_ptr<FileReader> reader(new (std::nothrow) FileReader(name.c_str(), 0, 512, 1, 0, 0));
  if (!reader || !reader->isOpen()) return 1;

  uint8_t header[kSideFileHeaderSize];
  const bool complete = reader->read(header, sizeof header) == kSideFileHeaderSize;
  const uint32_t count = complete ? readLittleEndian32(header + 12) : 0;
  const bool valid =
      complete && std::memcmp(header, "MIDX", 4) == 0 && count != 0 &&
      // Every frame takes at least one byte of the file, and the count must fit the index.
      count <= static_cast<uint64_t>(status.size) && count <= 0x7FFFFFFFu &&
      reader->size() >= 24 + 4 * int64_t(count) &&
      readLittleEndian32(header + 8) == static_cast<uint32_t>(status.size) &&
      sameTime(readLittleEndian32(header + 4), status.modifiedSeconds);
  if (!valid) return -1;

  uint8_t tail[8];
  if (reader->setPosition(kSideFileHeaderSize + 4 * int64_t(count)) &&
      reader->read(tail, sizeof tail) == 8) {
    index->encoderDelay = static_cast<int32_t>(readLittleEndian32(tail));
    index->encoderPadding = static_cast<int32_t>(readLittleEndian32(tail + 4));
  }
  index->frameCount = static_cast<int>(count);
  index->tablePos = kSideFileHeaderSize;
  // A single frame is not worth a side file kept open; the index then counts as incomplete.
  if (count >= 2) index->sideFileReader = std::move(reader);
  return 0;
}

}  // namespace morbex
