#include "fileio/index_side_file.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "base/id3v2_header.h"
#include "hostapi/host_api.h"
#include "mpeg/mpeg_frame_header.h"

namespace morbex {

namespace {

constexpr int kNameBufferSize = 2016;
constexpr int kHourSeconds = 3600;
constexpr int kTimeTolerance = 4;
constexpr int kTailSize = 8;
constexpr int kHeaderWordSize = 4;
// The shortest frame of any stream this module decodes (8 kbit/s layer III at 24000 Hz).
constexpr int64_t kShortestFrame = 24;
// Offsets are read from the side file this many at a time.
constexpr size_t kTableBatch = 2048;
constexpr int kTemporaryNameAttempts = 16;
constexpr char kMagic[] = "MID2";
constexpr char kMagicV1[] = "MIDX";

// Tells apart the temporary files of the scans one process runs at the same time.
std::atomic<unsigned> gTemporaryCounter{0};

constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

int64_t absolute(int64_t value) { return value < 0 ? -value : value; }

// A time stamp one hour off (within the tolerance) still counts as unchanged: a file system
// that stores local time shows that shift between summer and winter time.
bool sameTime(uint32_t stored, int64_t modified) {
  int64_t d = static_cast<int32_t>(stored - static_cast<uint32_t>(modified));
  return absolute(d) <= kTimeTolerance || absolute(d - kHourSeconds) <= kTimeTolerance ||
         absolute(d + kHourSeconds) <= kTimeTolerance;
}

// The shortest frame of the stream that header word opens: its lowest bitrate, unpadded.
// Consecutive frames of the stream lie at least that far apart.
int64_t shortestFrameOf(uint32_t word) {
  constexpr uint32_t kBitrateAndPadding = 0x0000F200u;
  constexpr uint32_t kLowestBitrate = 0x00001000u;
  MpegFrameHeader lowest;
  if (!lowest.parse((word & ~kBitrateAndPadding) | kLowestBitrate)) return kShortestFrame;
  return std::max<int64_t>(lowest.frameLength(), kShortestFrame);
}

// Where the scan starts looking for frames: behind one leading ID3v2 tag.
int64_t audioFloor(FileReader* mpeg, int64_t fileSize) {
  uint8_t bytes[kId3v2HeaderSize];
  Id3v2Header tag;
  if (!mpeg->setPosition(0) || mpeg->read(bytes, sizeof bytes) != int64_t(sizeof bytes) ||
      !tag.parse(bytes, sizeof bytes)) {
    return 0;
  }
  return std::min(tag.totalSize(), fileSize);
}

// The frame header at offset, parsed; false when it cannot be read or does not parse.
bool headerAt(FileReader* mpeg, uint32_t offset, uint32_t* word, MpegFrameHeader* header) {
  uint8_t bytes[kHeaderWordSize];
  if (!mpeg->setPosition(offset) || mpeg->read(bytes, sizeof bytes) != kHeaderWordSize) return false;
  *word = readHeaderWord(bytes);
  return header->parse(*word);
}

// What the header of a side file says.
struct SideFileHeader {
  int size = 0;  // kSideFileHeaderSize or kSideFileHeaderSizeV1
  uint32_t modified = 0;
  uint32_t fileSize = 0;
  uint32_t count = 0;
  uint32_t firstFrame = 0;  // version 2 only
  uint32_t checksum = 0;    // version 2 only
};

bool readHeader(FileReader* side, SideFileHeader* header) {
  uint8_t bytes[kSideFileHeaderSize] = {};
  const int64_t got = side->read(bytes, sizeof bytes);
  if (got >= kSideFileHeaderSize && std::memcmp(bytes, kMagic, 4) == 0) {
    header->size = kSideFileHeaderSize;
    header->firstFrame = readLittleEndian32(bytes + 16);
    header->checksum = readLittleEndian32(bytes + 20);
  } else if (got >= kSideFileHeaderSizeV1 && std::memcmp(bytes, kMagicV1, 4) == 0) {
    header->size = kSideFileHeaderSizeV1;
  } else {
    return false;
  }
  header->modified = readLittleEndian32(bytes + 4);
  header->fileSize = readLittleEndian32(bytes + 8);
  header->count = readLittleEndian32(bytes + 12);
  return true;
}

// Reads count offsets from the side file's position into table, in host order.
bool readTable(FileReader* side, uint32_t count, ByteQueue* table) {
  uint8_t bytes[4 * kTableBatch];
  for (uint32_t done = 0; done < count;) {
    const size_t batch = std::min<size_t>(kTableBatch, count - done);
    if (side->read(bytes, int64_t(4 * batch)) != int64_t(4 * batch)) return false;
    uint8_t* out = table->appendSpace(4 * batch);
    if (!out) return false;
    for (size_t i = 0; i < batch; ++i) {
      const uint32_t value = readLittleEndian32(bytes + 4 * i);
      std::memcpy(out + 4 * i, &value, 4);
    }
    done += static_cast<uint32_t>(batch);
  }
  return true;
}

uint32_t entryOf(const ByteQueue& table, size_t f) {
  uint32_t value = 0;
  std::memcpy(&value, table.readPointer() + 4 * f, 4);
  return value;
}

// Whether the table fits the MPEG file: the offsets ascend by at least the stream's shortest
// frame from behind the leading tag, the first, middle and last of them hold headers of one
// stream, and the last frame ends inside the file. A version 2 header also names the first
// frame and the checksum of the audio from there.
bool tableFitsFile(const ByteQueue& table, uint32_t count, const SideFileHeader& header,
                   FileReader* mpeg, int64_t fileSize) {
  const uint32_t first = entryOf(table, 0);
  if (first < audioFloor(mpeg, fileSize)) return false;
  // The places checked below are asked for together, so that from a cold cache the device
  // fetches them at once rather than one after another.
  mpeg->prefetch(first, kSideFileChecksumSpan);
  if (count > 1) {
    mpeg->prefetch(entryOf(table, count / 2), kHeaderWordSize);
    mpeg->prefetch(entryOf(table, count - 1), kHeaderWordSize);
  }
  uint32_t firstWord = 0;
  MpegFrameHeader firstHeader;
  if (!headerAt(mpeg, first, &firstWord, &firstHeader)) return false;
  if (header.size == kSideFileHeaderSize &&
      (header.firstFrame != first || header.checksum != sideFileChecksum(mpeg, first))) {
    return false;
  }
  const int64_t gap = shortestFrameOf(firstWord);
  for (uint32_t f = 1; f < count; ++f) {
    if (int64_t(entryOf(table, f)) - int64_t(entryOf(table, f - 1)) < gap) return false;
  }
  MpegFrameHeader lastHeader = firstHeader;
  for (uint32_t f : {count / 2, count - 1}) {
    if (f == 0) continue;
    uint32_t word = 0;
    MpegFrameHeader frame;
    if (!headerAt(mpeg, entryOf(table, f), &word, &frame) || !mpegHeadersCompatible(firstWord, word)) {
      return false;
    }
    lastHeader = frame;
  }
  return int64_t(entryOf(table, count - 1)) + lastHeader.frameLength() <= fileSize;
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

uint32_t sideFileChecksum(FileReader* reader, uint32_t offset) {
  uint32_t crc = 0xFFFFFFFFu;
  if (reader && reader->setPosition(offset)) {
    uint8_t bytes[8192];
    for (int64_t left = kSideFileChecksumSpan; left > 0;) {
      const int64_t got = reader->read(bytes, std::min<int64_t>(left, sizeof bytes));
      if (got <= 0) break;
      for (int64_t i = 0; i < got; ++i) crc = kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
      left -= got;
    }
  }
  return ~crc;
}

IndexSideFileWriter::IndexSideFileWriter(const char* mpegFileName, const FileIdentity* mpegFile) {
  FileIdentity file;
  if (mpegFile) {
    file = *mpegFile;
  } else if (FileStatus status; statUtf8(mpegFileName, &status)) {
    file = status.identity;
  }
  try {
    finalName_ = sideFileName(mpegFileName, true);
    if (finalName_.empty()) return;
    const std::string stem = finalName_ + ".tmp-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < kTemporaryNameAttempts && !writer_; ++attempt) {
      std::string candidate = stem + std::to_string(gTemporaryCounter++);
      writer_.reset(new (std::nothrow) FileWriter(candidate.c_str(), 1, 8192, 16, 16, FileWriter::Create::kNew));
      if (!writer_) return;
      if (writer_->isOpen()) {
        temporaryName_ = std::move(candidate);
      } else {
        writer_.reset();
      }
    }
  } catch (const std::bad_alloc&) {
    abandon();
    return;
  }
  if (!writer_) return;
  uint8_t header[kSideFileHeaderSize] = {};
  std::memcpy(header, kMagic, 4);
  if (file.known()) {
    writeLittleEndian32(header + 4, static_cast<uint32_t>(file.modifiedSeconds()));
    writeLittleEndian32(header + 8, static_cast<uint32_t>(file.size));
  }
  // The count, the first frame and the checksum are filled in at the end.
  writer_->write(header, sizeof header);
}

IndexSideFileWriter::~IndexSideFileWriter() { abandon(); }

void IndexSideFileWriter::abandon() {
  writer_.reset();
  if (!temporaryName_.empty()) deleteFileUtf8(temporaryName_.c_str());
  temporaryName_.clear();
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

bool IndexSideFileWriter::finish(int frameCount, uint32_t firstFrameOffset, uint32_t checksum,
                                 int encoderDelay, int encoderPadding) {
  if (!writer_) return false;
  flushPending();
  uint8_t tail[kTailSize];
  writeLittleEndian32(tail, static_cast<uint32_t>(encoderDelay));
  writeLittleEndian32(tail + 4, static_cast<uint32_t>(encoderPadding));
  writer_->write(tail, sizeof tail);
  bool complete = writer_->flush(true) && frameCount > 0;
  if (complete) {
    uint8_t fields[12];
    writeLittleEndian32(fields, static_cast<uint32_t>(frameCount));
    writeLittleEndian32(fields + 4, firstFrameOffset);
    writeLittleEndian32(fields + 8, checksum);
    complete = writer_->setPosition(12) && writer_->write(fields, sizeof fields) == 12 &&
               writer_->flush(true) && !writer_->hadError();
  }
  writer_.reset();
  // Whatever stands at the final name is replaced only when it is a file or a link; the
  // rename puts the complete file there at once, so no reader ever sees a partial one.
  if (complete) {
    complete = mayBeReplacedByRename(finalName_.c_str()) &&
               renameFileUtf8(temporaryName_.c_str(), finalName_.c_str());
  }
  if (complete) temporaryName_.clear();
  abandon();
  return complete;
}

int ReadIndexSideFile(FrameIndex* index, const char* mpegFileName, FileReader* mpegReader) {
  if (!index) return 1;
  std::string name = sideFileName(mpegFileName, false);
  if (name.empty()) return 1;
  std::unique_ptr<FileReader> own;
  if (!mpegReader || !mpegReader->isOpen()) {
    own.reset(new (std::nothrow) FileReader(mpegFileName, 0, 8192, 1));
    mpegReader = own.get();
    if (!mpegReader || !mpegReader->isOpen()) return 1;
  }
  const FileIdentity file = mpegReader->identity();
  // Offsets are 32-bit; a larger file is never indexed, whatever its low 32 size bits say.
  if (!file.known() || file.size >= kMaxIndexedFileSize) return 1;

  std::unique_ptr<FileReader> side(new (std::nothrow) FileReader(name.c_str(), 0, 512, 1, 0, 0));
  if (!side || !side->isOpen()) return 1;
  // All of it is read, in small steps: from a cold cache, one request for the whole file.
  side->prefetch(0, side->size());
  SideFileHeader header;
  if (!readHeader(side.get(), &header)) return -1;
  const uint32_t count = header.count;
  // Every frame takes at least the shortest frame of any stream, and the whole table with
  // its tail must really be there before anything is sized from the count.
  if (count == 0 || count > static_cast<uint64_t>(file.size) / kShortestFrame ||
      side->size() < header.size + 4 * int64_t(count) + kTailSize ||
      header.fileSize != static_cast<uint32_t>(file.size) ||
      !sameTime(header.modified, file.modifiedSeconds())) {
    return -1;
  }
  uint8_t tail[kTailSize];
  if (!side->setPosition(header.size + 4 * int64_t(count)) || side->read(tail, kTailSize) != kTailSize) {
    return -1;
  }
  const int32_t delay = static_cast<int32_t>(readLittleEndian32(tail));
  const int32_t padding = static_cast<int32_t>(readLittleEndian32(tail + 4));
  if (delay < 0 || delay > kMaxEncoderDelay || padding < 0 || padding > kMaxEncoderPadding) return -1;

  index->offsets.clear();
  if (!side->setPosition(header.size) || !readTable(side.get(), count, &index->offsets) ||
      !tableFitsFile(index->offsets, count, header, mpegReader, file.size)) {
    index->offsets.clear(true);
    return -1;
  }
  index->frameCount = static_cast<int>(count);
  index->encoderDelay = delay;
  index->encoderPadding = padding;
  index->identity = file;
  index->fromSideFile = true;
  return 0;
}

}  // namespace morbex
