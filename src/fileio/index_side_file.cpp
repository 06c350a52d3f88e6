#include "fileio/index_side_file.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/id3v2_header.h"
#include "fileio/side_file_table.h"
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
constexpr int kTemporaryNameAttempts = 16;
constexpr char kMagic[] = "MID2";
constexpr char kMagicV1[] = "MIDX";

// Tells apart the temporary files of the scans one process runs at the same time.
std::atomic<unsigned> gTemporaryCounter{0};

// CRC-32 (the reflected polynomial 0xEDB88320) eight bytes a step: table k gives the CRC of a
// byte followed by k zero bytes, so the eight bytes of a step are looked up independently
// and their parts combined.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables() {
  CrcTables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][i] = c;
  }
  for (size_t k = 1; k < tables.size(); ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t previous = tables[k - 1][i];
      tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}
constexpr CrcTables kCrcTables = makeCrcTables();

uint32_t updateCrc(uint32_t crc, const uint8_t* bytes, size_t count) {
  const auto& t = kCrcTables;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const uint32_t low = readLittleEndian32(bytes + i) ^ crc;
    const uint32_t high = readLittleEndian32(bytes + i + 4);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  for (; i < count; ++i) crc = t[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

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
// A free-format stream's frames all have its one length.
int64_t shortestFrameOf(uint32_t word, int freeFormatLength) {
  constexpr uint32_t kBitrateAndPadding = 0x0000F200u;
  constexpr uint32_t kLowestBitrate = 0x00001000u;
  if (isFreeFormatWord(word)) return std::max<int64_t>(freeFormatLength, kShortestFrame);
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
bool headerAt(FileReader* mpeg, uint32_t offset, int freeFormatLength, uint32_t* word,
              MpegFrameHeader* header) {
  uint8_t bytes[kHeaderWordSize];
  if (!mpeg->setPosition(offset) || mpeg->read(bytes, sizeof bytes) != kHeaderWordSize)
    return false;
  *word = readHeaderWord(bytes);
  return header->parse(*word, freeFormatLength);
}

// The free-format length of the stream whose first header is word, as the scan measured it:
// the second frame stands right behind the first. 0 for any other stream, or with one entry.
int freeFormatLengthOf(uint32_t word, const std::vector<uint32_t>& prefix) {
  if (!isFreeFormatWord(word) || prefix.size() < 2 || prefix[1] <= prefix[0]) return 0;
  MpegFrameHeader first;
  if (!first.parse(word, MpegFrameHeader::kMinFreeFormatLength)) return 0;
  const int64_t distance = int64_t(prefix[1]) - int64_t(prefix[0]);
  const int64_t length = distance - first.padding * first.paddingBytes();
  return length <= MpegFrameHeader::kMaxFreeFormatLength ? int(length) : 0;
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

// The header's fields; bytes receives the header as read (the first header->size of them).
bool readHeader(FileReader* side, SideFileHeader* header, uint8_t (&bytes)[kSideFileHeaderSize]) {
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

// The first count entries of the side file's table, in one read.
bool readPrefix(FileReader* side, const SideFileHeader& header, uint32_t count,
                std::vector<uint32_t>* prefix) {
  uint8_t bytes[4 * kSideFilePrefixEntries];
  if (count > kSideFilePrefixEntries || !side->setPosition(header.size) ||
      side->read(bytes, 4 * int64_t(count)) != 4 * int64_t(count)) {
    return false;
  }
  prefix->resize(count);
  for (uint32_t f = 0; f < count; ++f) (*prefix)[f] = readLittleEndian32(bytes + 4 * f);
  return true;
}

// Entry f of the side file's table, read on its own.
bool readEntry(FileReader* side, const SideFileHeader& header, uint32_t f, uint32_t* value) {
  uint8_t bytes[4];
  if (!side->setPosition(header.size + 4 * int64_t(f)) || side->read(bytes, 4) != 4) return false;
  *value = readLittleEndian32(bytes);
  return true;
}

// Whether the entries an opening read (the first ones, the middle and the last of count) fit
// the MPEG file: the first lies behind the leading tag, the three hold headers of one stream
// and leave room for the frames between them at the stream's shortest frame, which goes into
// entries->shortestGap, and the last frame ends inside the file. A version 2 header also names
// the first frame and the checksum of the audio from there. The rest of the table is checked
// when it is loaded (side_file_table.h).
bool entriesFitFile(SideFileLayout* entries, uint32_t count, const SideFileHeader& header,
                    FileReader* mpeg, int64_t fileSize, int* freeFormatLength) {
  const std::vector<uint32_t>& prefix = entries->prefix;
  const uint32_t first = prefix[0];
  if (first < audioFloor(mpeg, fileSize)) return false;
  // The places checked below are asked for together, so that from a cold cache the device
  // fetches them at once rather than one after another.
  mpeg->prefetch(first, kSideFileChecksumSpan);
  if (count > 1) {
    mpeg->prefetch(entries->middleOffset, kHeaderWordSize);
    mpeg->prefetch(entries->lastOffset, kHeaderWordSize);
  }
  uint32_t firstWord = 0;
  MpegFrameHeader firstHeader;
  uint8_t firstBytes[kHeaderWordSize];
  if (!mpeg->setPosition(first) || mpeg->read(firstBytes, sizeof firstBytes) != kHeaderWordSize)
    return false;
  const int freeLength = freeFormatLengthOf(readHeaderWord(firstBytes), prefix);
  if (!headerAt(mpeg, first, freeLength, &firstWord, &firstHeader)) return false;
  *freeFormatLength = freeLength;
  if (header.size == kSideFileHeaderSize &&
      (header.firstFrame != first || header.checksum != sideFileChecksum(mpeg, first))) {
    return false;
  }
  const int64_t gap = shortestFrameOf(firstWord, freeLength);
  entries->shortestGap = gap;
  // The first entries are served as they are: they ascend.
  for (size_t f = 1; f < prefix.size(); ++f) {
    if (int64_t(prefix[f]) - int64_t(prefix[f - 1]) < gap) return false;
  }
  // The middle and last entries, where they lie past the first ones, follow them in order with
  // room for the frames between; where they lie among them, they are the same.
  int64_t reached = int64_t(prefix.size()) - 1;
  int64_t reachedOffset = prefix.back();
  for (const auto& [f, offset] :
       {std::pair<int64_t, uint32_t>{count / 2, entries->middleOffset},
        std::pair<int64_t, uint32_t>{int64_t(count) - 1, entries->lastOffset}}) {
    if (f < int64_t(prefix.size())) {
      if (offset != prefix[size_t(f)]) return false;
    } else if (f > reached) {
      if (int64_t(offset) - reachedOffset < gap * (f - reached)) return false;
      reached = f;
      reachedOffset = offset;
    } else if (offset != uint32_t(reachedOffset)) {
      return false;
    }
  }
  MpegFrameHeader lastHeader = firstHeader;
  if (count > 1) {
    for (uint32_t offset : {entries->middleOffset, entries->lastOffset}) {
      uint32_t word = 0;
      MpegFrameHeader frame;
      if (!headerAt(mpeg, offset, freeLength, &word, &frame) ||
          !mpegHeadersCompatible(firstWord, word))
        return false;
      lastHeader = frame;
    }
  }
  return int64_t(entries->lastOffset) + lastHeader.frameLength() <= fileSize;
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

bool RestampSideFile(const char* mpegFileName, const FileIdentity& before,
                     const FileIdentity& after) {
  const std::string name = sideFileName(mpegFileName, false);
  if (name.empty() || !before.known() || !after.known()) return false;
  PosixFile side;
  if (!side.openForUpdate(name.c_str())) return false;
  uint8_t header[12];
  if (side.readAt(header, sizeof header, 0) != int64_t(sizeof header)) return false;
  const bool known = std::memcmp(header, "MID2", 4) == 0 || std::memcmp(header, "MIDX", 4) == 0;
  if (!known || readLittleEndian32(header + 4) != static_cast<uint32_t>(before.modifiedSeconds()) ||
      readLittleEndian32(header + 8) != static_cast<uint32_t>(before.size)) {
    return false;
  }
  uint8_t stamp[8];
  writeLittleEndian32(stamp, static_cast<uint32_t>(after.modifiedSeconds()));
  writeLittleEndian32(stamp + 4, static_cast<uint32_t>(after.size));
  int error = 0;
  return side.writeAt(stamp, sizeof stamp, 4, &error) == int64_t(sizeof stamp);
}

void prefetchSideFileChecks(const char* mpegFileName) {
  const std::string name = sideFileName(mpegFileName, false);
  if (name.empty()) return;
  FileReader side(name.c_str(), {});
  const int64_t size = side.size();
  if (!side.isOpen() || size < kSideFileHeaderSize + kTailSize) return;
  // Where a version 2 file of this size holds them; a hint, also for the older layout.
  const int64_t count = (size - kSideFileHeaderSize - kTailSize) / 4;
  side.prefetch(0, kSideFileHeaderSize + 4);
  side.prefetch(kSideFileHeaderSize + 4 * (count / 2), 4);
  side.prefetch(size - kTailSize - 4, kTailSize + 4);
}

uint32_t sideFileChecksum(FileReader* reader, uint32_t offset) {
  uint32_t crc = 0xFFFFFFFFu;
  if (reader && reader->setPosition(offset)) {
    uint8_t bytes[8192];
    for (int64_t left = kSideFileChecksumSpan; left > 0;) {
      const int64_t got = reader->read(bytes, std::min<int64_t>(left, sizeof bytes));
      if (got <= 0) break;
      crc = updateCrc(crc, bytes, size_t(got));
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
      writer_.reset(new (std::nothrow)
                        FileWriter(candidate.c_str(), 1, 8192, 16, 16, FileWriter::Create::kNew));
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
    own.reset(new (std::nothrow) FileReader(mpegFileName, {.bufferSize = 8192, .bufferCount = 1}));
    mpegReader = own.get();
    if (!mpegReader || !mpegReader->isOpen()) return 1;
  }
  const FileIdentity file = mpegReader->identity();
  // Offsets are 32-bit; a larger file is never indexed, whatever its low 32 size bits say.
  if (!file.known() || file.size >= kMaxIndexedFileSize) return 1;

  // Unbuffered: an opening reads a few words here and there, each in one small read.
  std::unique_ptr<FileReader> side(new (std::nothrow) FileReader(name.c_str(), {}));
  if (!side || !side->isOpen()) return 1;
  SideFileHeader header;
  uint8_t headerBytes[kSideFileHeaderSize] = {};
  if (!readHeader(side.get(), &header, headerBytes)) return -1;
  const uint32_t count = header.count;
  // Every frame takes at least the shortest frame of any stream, and the whole table with
  // its tail must really be there before anything is sized from the count.
  const int64_t tailAt = header.size + 4 * int64_t(count);
  if (count == 0 || count > static_cast<uint64_t>(file.size) / kShortestFrame ||
      side->size() < tailAt + kTailSize || header.fileSize != static_cast<uint32_t>(file.size) ||
      !sameTime(header.modified, file.modifiedSeconds())) {
    return -1;
  }
  // The middle entry and the tail, with the last entry, are asked for together.
  side->prefetch(header.size + 4 * int64_t(count / 2), 4);
  side->prefetch(tailAt - 4, 4 + kTailSize);
  uint8_t tail[kTailSize];
  SideFileLayout layout;
  try {
    if (!readPrefix(side.get(), header, std::min(count, kSideFilePrefixEntries), &layout.prefix))
      return -1;
  } catch (const std::bad_alloc&) {
    return 1;
  }
  if (!readEntry(side.get(), header, count / 2, &layout.middleOffset) ||
      !readEntry(side.get(), header, count - 1, &layout.lastOffset) || !side->setPosition(tailAt) ||
      side->read(tail, kTailSize) != kTailSize) {
    return -1;
  }
  const int32_t delay = static_cast<int32_t>(readLittleEndian32(tail));
  const int32_t padding = static_cast<int32_t>(readLittleEndian32(tail + 4));
  if (delay < 0 || delay > kMaxEncoderDelay || padding < 0 || padding > kMaxEncoderPadding)
    return -1;
  int freeFormatLength = 0;
  if (!entriesFitFile(&layout, count, header, mpegReader, file.size, &freeFormatLength)) return -1;

  std::memcpy(layout.header, headerBytes, size_t(header.size));
  layout.headerSize = header.size;
  layout.count = count;
  try {
    layout.sideFileName = std::move(name);
    index->sideTable.reset(new SideFileTable(mpegFileName, file, std::move(layout)));
  } catch (const std::bad_alloc&) {
    return 1;
  }
  // The first seek loads the table: it is on its way by then.
  side->prefetch(header.size, 4 * int64_t(count));
  index->offsets.clear(true);
  index->frameCount = static_cast<int>(count);
  index->encoderDelay = delay;
  index->encoderPadding = padding;
  index->freeFormatLength = freeFormatLength;
  index->identity = file;
  index->fromSideFile = true;
  return 0;
}

}  // namespace morbex
