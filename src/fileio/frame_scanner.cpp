#include "fileio/frame_scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "base/heap_buffer.h"
#include "base/id3v2_header.h"
#include "fileio/frame_index_cache.h"
#include "fileio/index_side_file.h"
#include "mpeg/free_format.h"
#include "mpeg/mpeg_frame_header.h"
#include "mpeg/stream_boundary.h"

namespace morbex {

namespace {

constexpr size_t kScanStep = 32768;
constexpr size_t kWindowSize = 16 * kScanStep;
// Header words seen, by bitrate, sample-rate and padding bits.
constexpr unsigned kKnownSlots = 128;
constexpr size_t kPendingOffsets = 1024;
// At the end a candidate needs its header and one byte; whether its whole frame is there is
// tested for each candidate. The shortest frames (8 kbit/s at 22050 and 24000 Hz, 24 to 27
// bytes) often end a low-rate stream: a larger tail minimum would leave that frame out.
constexpr size_t kTailMinimum = 4;

// A leading tag is looked for only in a first block of at least this many bytes.
constexpr size_t kMinTaggedBlock = 11;
// The first frame is looked for this far past the leading tag and no further: a file with no
// audio (a gigabyte of zeros) is refused after reading this much instead of all of it. Far
// more than the lead-in of real files (a 64 KiB run of zeros, a second tag with a picture),
// and far more than the decoder's own search of 256 KiB.
constexpr int64_t kFirstFrameSearchLimit = 4 << 20;

// The delay, padding and kind of the first frame's encoder tag go into the index.
void takeEncoderInformation(FrameIndex* index, const ParsedEncoderTag& tag) {
  index->encoderDelay = tag.info.encoderDelay;
  index->encoderPadding = tag.info.encoderPadding;
  index->encodingKind = tag.info.encodingKind;
  index->encoderTagFrame = tag.tagFrame;
  index->lameDelay = tag.lameDelay;
}

// The scan's view of the file. The unread bytes are window[begin, end). Whenever fewer than
// one step of them is left, the tail moves to the front (once half the window is used) and as
// many whole steps as fit are read straight into it, so that the reader can hand them over
// without copying them through its own buffer. Which candidates can be examined is the same as
// with one step at a time: while not at the end at least one step is buffered, more than any
// frame needs.
class ScanWindow {
 public:
  // A file shorter than the full window gets a window of its own size plus the one free step
  // that lets the read after the last one see the end; never less than two steps, so that a
  // file that grows meanwhile is still read a step at a time. A small file so does not pay
  // for half a megabyte it never fills.
  bool allocate(int64_t fileSize) {
    const int64_t steps = std::max<int64_t>(fileSize, 0) / int64_t(kScanStep) + 2;
    size_ = static_cast<size_t>(std::min(steps * int64_t(kScanStep), int64_t(kWindowSize)));
    if (!buffer_.resize(size_)) return false;
    data_ = buffer_.data();
    return true;
  }

  // One read into the free part of the window; a read that gives nothing marks the end.
  void readMore(FileReader* reader) {
    if (size_ - end_ < size_ / 2) {
      std::memmove(data_, data_ + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    const size_t steps = (size_ - end_) / kScanStep;
    const int64_t got = reader->read(data_ + end_, static_cast<int64_t>(steps * kScanStep));
    if (got <= 0) {
      atEnd_ = true;
      return;
    }
    end_ += static_cast<size_t>(got);
  }

  // Refills and moves to the next 0xFF byte, where a header may start. False when too few
  // bytes are left to examine a candidate (the end of the scan), or when the candidate would
  // lie beyond the file offset limit.
  bool nextCandidate(FileReader* reader, int64_t limit = INT64_MAX) {
    for (;;) {
      if (offset_ > limit) return false;
      while (!atEnd_ && end_ - begin_ < kScanStep) readMore(reader);
      const size_t left = available();
      if (atEnd_ ? left <= kTailMinimum : left < kScanStep) return false;
      const uint8_t* p = front();
      if (p[0] == 0xFF) return true;
      // No header starts before the next 0xFF byte.
      const void* next = std::memchr(p + 1, 0xFF, left - 1);
      advance(next ? static_cast<size_t>(static_cast<const uint8_t*>(next) - p) : left);
    }
  }

  // Refills and, unless at a frame boundary (where a header or a tag is expected), moves to
  // the next byte where a header or a tag the search knows may start. False at the end.
  bool nextPosition(FileReader* reader, bool boundary) {
    for (;;) {
      while (!atEnd_ && end_ - begin_ < kScanStep) readMore(reader);
      const size_t left = available();
      if (atEnd_ ? left <= kTailMinimum : left < kScanStep) return false;
      if (boundary) return true;
      const uint8_t* p = front();
      size_t at = 0;
      while (at < left && p[at] != 0xFF && p[at] != 'I' && p[at] != 'A') ++at;
      if (at < left) {
        advance(at);
        return true;
      }
      advance(left);
    }
  }

  // Steps over count bytes; past what is buffered by moving the reader (at most to the end of
  // the file).
  void skip(FileReader* reader, int64_t count, int64_t fileSize) {
    if (count <= static_cast<int64_t>(available())) {
      advance(static_cast<size_t>(count));
      return;
    }
    const int64_t to = std::min(offset_ + count, fileSize);
    reader->setPosition(to);
    restartAt(to);
  }

  // Drops everything buffered: the next read starts at fileOffset, where the reader was put.
  void restartAt(int64_t fileOffset) {
    begin_ = end_ = 0;
    offset_ = fileOffset;
  }
  void advance(size_t count) {
    begin_ += count;
    offset_ += static_cast<int64_t>(count);
  }

  bool atEnd() const { return atEnd_; }
  const uint8_t* front() const { return data_ + begin_; }
  size_t available() const { return end_ - begin_; }
  // File offset of front().
  int64_t offset() const { return offset_; }

 private:
  HeapBuffer buffer_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool atEnd_ = false;
  int64_t offset_ = 0;
};

// Offsets go out in batches: to the side file when one is written, and to memory as well,
// so that the index survives a side file that cannot be completed.
class OffsetRecorder {
 public:
  OffsetRecorder(FrameIndex* index, IndexSideFileWriter* sideFile)
      : index_(index), sideFile_(sideFile) {}

  // False when a full batch could not be kept in memory.
  bool add(int64_t offset) {
    pending_[count_++] = static_cast<uint32_t>(offset);
    return count_ < kPendingOffsets || flush();
  }
  bool flush() {
    if (sideFile_) {
      for (size_t i = 0; i < count_; ++i) sideFile_->append(pending_[i]);
    }
    const bool ok = count_ == 0 || index_->offsets.append(pending_, 4 * count_);
    count_ = 0;
    return ok;
  }

 private:
  FrameIndex* index_;
  IndexSideFileWriter* sideFile_;
  uint32_t pending_[kPendingOffsets];
  size_t count_ = 0;
};

// Reads the first block; when it opens with an ID3v2 tag, drops the block and puts the reader
// and the window behind the tag (at most at the end of the file). Only one tag is skipped.
void skipLeadingTag(ScanWindow* window, FileReader* reader, int64_t fileSize) {
  window->readMore(reader);
  if (window->atEnd() || window->available() < kMinTaggedBlock) return;
  Id3v2Header tag;
  if (!tag.parse(window->front(), window->available())) return;
  const int64_t skipTo = std::min(tag.totalSize(), fileSize);
  reader->setPosition(skipTo);
  window->restartAt(skipTo);
}

struct FirstFrame {
  MpegFrameHeader header;
  uint32_t word = 0;
  size_t length = 0;         // header included
  int freeFormatLength = 0;  // of a free-format stream, measured on its first frames
};

// Moves the window to the first frame: a header that parses, followed right after its frame
// by a compatible header that parses too. False when there is none within
// kFirstFrameSearchLimit bytes of where the window stands.
bool findFirstFrame(ScanWindow* window, FileReader* reader, FirstFrame* first) {
  const int64_t limit = window->offset() + kFirstFrameSearchLimit;
  while (window->nextCandidate(reader, limit)) {
    const uint8_t* p = window->front();
    const uint32_t h = readHeaderWord(p);
    // A free-format stream's length is measured as the decoder measures it; before the end at
    // least a scan step is buffered, more than the measure needs, so it is always decided.
    const int freeLength =
        isFreeFormatWord(h)
            ? std::max(0, measureFreeFormatLength(p, window->available(), window->atEnd()))
            : 0;
    if (first->header.parse(h, freeLength)) {
      const size_t body = static_cast<size_t>(first->header.frameBodySize);
      if (window->available() >= body + 8) {
        const uint32_t next = readHeaderWord(p + body + 4);
        MpegFrameHeader nextHeader;
        if (mpegHeadersCompatible(h, next) && nextHeader.parse(next, freeLength)) {
          first->word = h;
          first->length = body + 4;
          first->freeFormatLength = freeLength;
          return true;
        }
      }
    }
    window->advance(1);
  }
  return false;
}

// A header that parses but belongs to another stream, with a header of its own stream right
// behind its frame, as a first frame needs: where files of two formats were joined.
bool startsOtherStream(uint32_t streamWord, uint32_t word, const uint8_t* p, size_t available) {
  MpegFrameHeader header;
  if (mpegHeadersCompatible(streamWord, word) || !header.parse(word)) return false;
  const size_t length = static_cast<size_t>(header.frameLength());
  return available >= length && isStreamHeader(word, 0, p + length, available - length);
}

// Records every later frame by the decoder's rule (stream_boundary.h): right behind a frame or
// a tag, a header compatible with the one before that parses and whose whole frame is in the
// file; after skipped bytes, such a header only when what follows its frame confirms it. Tags
// are stepped over by their size. The stream ends where another stream starts: the source has
// one format, and the linear read stops at the same frame. Counts the frames into *frames;
// false when the offsets could not be kept.
bool recordLaterFrames(ScanWindow* window, FileReader* reader, int64_t fileSize,
                       const FirstFrame& first, OffsetRecorder* recorder, int* frames) {
  const int freeLength = first.freeFormatLength;
  // Header words seen, with their frame lengths. Every accepted header belongs to the first
  // one's stream, so a word accepted before is accepted again with the same length.
  uint32_t knownWord[kKnownSlots] = {};
  uint32_t knownLength[kKnownSlots] = {};
  uint32_t previous = first.word;
  MpegFrameHeader header;
  bool boundary = true;
  while (window->nextPosition(reader, boundary)) {
    const uint8_t* p = window->front();
    const size_t available = window->available();
    if (p[0] != 0xFF) {
      // A tag cut short by the end of the file is none.
      const int64_t tag = inlineTagLength(p, available, boundary);
      if (tag > 0) {
        window->skip(reader, tag, fileSize);
        continue;
      }
    } else {
      const uint32_t h = readHeaderWord(p);
      const unsigned slot = (h >> 9) & (kKnownSlots - 1);
      size_t length = knownLength[slot];
      if (knownWord[slot] != h || length == 0) {
        length = 0;
        if (mpegHeadersCompatible(previous, h) && header.parse(h, freeLength)) {
          length = static_cast<size_t>(header.frameBodySize) + 4;
          knownWord[slot] = h;
          knownLength[slot] = static_cast<uint32_t>(length);
        }
      }
      if (length != 0 && available >= length) {
        // Before the end at least a scan step is buffered: the successor is always decided.
        const bool confirmed =
            boundary || judgeSuccessor(h, freeLength, p + length, available - length,
                                       window->atEnd()) == Successor::kConfirms;
        if (confirmed) {
          if (!recorder->add(window->offset())) return false;
          ++*frames;
          previous = h;
          boundary = true;
          window->advance(length);
          continue;
        }
      } else if (length == 0 && startsOtherStream(previous, h, p, available)) {
        break;
      }
    }
    window->advance(1);
    boundary = false;
  }
  return true;
}

// Quick mode: from the first frame alone, the length estimated from the tag's frame count, or
// else from the file size over the first frame's length. Records no offsets.
void estimateFromFirstFrame(FrameIndex* index, FileReader* reader, int64_t fileSize,
                            QuickMpegInfo* quick) {
  *quick = QuickMpegInfo{};
  index->offsets.clear();
  reader->setPosition(0);
  ScanWindow window;
  if (!window.allocate(fileSize)) return;
  skipLeadingTag(&window, reader, fileSize);
  FirstFrame first;
  if (!findFirstFrame(&window, reader, &first)) return;

  const ParsedEncoderTag tag = parseEncoderTag(first.header, window.front(), first.length);
  takeEncoderInformation(index, tag);
  int64_t count = 0;
  if (tag.frameCountField >= 0) {
    count = tag.frameCountField + 1;  // the tag frame counts too
  } else if (tag.tocFrameEstimate >= 0) {
    count = tag.tocFrameEstimate + 1;
  } else if (first.header.frameBodySize != 0) {
    count = (fileSize - window.offset()) / int64_t(first.length);
  }
  const int rate = first.header.sampleRate();
  quick->layer = first.header.layer;
  quick->lameDelay = tag.lameDelay;
  quick->sampleRate = rate;
  quick->channels = first.header.channels;
  if (rate > 0) {
    quick->lengthSeconds =
        double(count * tag.samplesPerFrame - index->encoderDelay - index->encoderPadding) / rate;
  }
}

// The full scan: every frame's offset into index and the encoder information of the first
// frame. A file of 12 MiB or more that holds frames gets its side file as well.
void indexAllFrames(FrameIndex* index, FileReader* reader, int64_t fileSize) {
  // Offsets are 32-bit: recording them for a larger file would wrap into wrong positions.
  if (fileSize >= kMaxIndexedFileSize) {
    index->offsets.clear(true);
    index->frameCount = 0;
    return;
  }
  index->offsets.clear();
  index->frameCount = 0;
  const FileIdentity scanned = reader->identity();
  reader->setPosition(0);
  ScanWindow window;
  if (!window.allocate(fileSize)) return;
  skipLeadingTag(&window, reader, fileSize);
  FirstFrame first;
  if (!findFirstFrame(&window, reader, &first)) return;

  // Only a file with frames gets a side file.
  std::unique_ptr<IndexSideFileWriter> sideFile;
  if (fileSize >= kSideFileThreshold) {
    sideFile.reset(new (std::nothrow) IndexSideFileWriter(index->fileName.c_str(), &scanned));
    if (sideFile && !sideFile->isOpen()) sideFile.reset();
  }
  OffsetRecorder recorder(index, sideFile.get());
  const ParsedEncoderTag tag = parseEncoderTag(first.header, window.front(), first.length);
  takeEncoderInformation(index, tag);
  index->declaredFrameCount = tag.declaredFrameCount();
  index->freeFormatLength = first.freeFormatLength;
  const uint32_t firstOffset = static_cast<uint32_t>(window.offset());
  // One offset never fills a batch.
  recorder.add(window.offset());
  int frames = 1;
  window.advance(first.length);
  const bool failed =
      !recordLaterFrames(&window, reader, fileSize, first, &recorder, &frames) || !recorder.flush();
  if (failed) {
    index->offsets.clear(true);
    return;  // the side file, unfinished, is removed with its writer
  }
  index->frameCount = frames;
  // The offsets stay in memory as well: the index serves them from there.
  if (sideFile) {
    sideFile->finish(frames, firstOffset, sideFileChecksum(reader, firstOffset),
                     index->encoderDelay, index->encoderPadding);
  }
}

}  // namespace

void scanFrames(FrameIndex* index, FileReader* reader, QuickMpegInfo* quick) {
  if (!index) return;
  index->encoderDelay = 0;
  index->encoderPadding = 0;
  index->freeFormatLength = 0;
  if (!reader || !reader->isOpen()) return;
  const int64_t fileSize = reader->size();
  if (quick) {
    estimateFromFirstFrame(index, reader, fileSize, quick);
  } else {
    indexAllFrames(index, reader, fileSize);
  }
}

bool scanFramesByName(FrameIndex* index, const char* fileName, const FileIdentity& identity) {
  // Through the page cache in large reads, with the system reading ahead. A file smaller than
  // the buffer is read whole into a block of its own size instead: the scan reads all of it
  // anyway, and the buffer would be mostly empty.
  constexpr int kBufferSize = 65536;
  constexpr int kBuffers = 4;
  constexpr int64_t kWholeBelow = int64_t(kBufferSize) * kBuffers;
  if (!index || !fileName) return false;
  FileReader reader(fileName, {.bufferSize = kBufferSize,
                               .bufferCount = kBuffers,
                               .mapMinSize = kWholeBelow,
                               .mapMaxSize = kWholeBelow});
  if (!reader.isOpen() || (identity.known() && !(reader.identity() == identity))) return false;
  reader.adviseSequentialReading();
  scanFrames(index, &reader, nullptr);
  return true;
}

void readEncodingKind(FrameIndex* index, FileReader* reader) {
  if (!index || !reader || !reader->isOpen() || index->frameCount < 1) return;
  // Larger than any frame the parse accepts.
  uint8_t frame[4096];
  if (!reader->setPosition(index->firstFrameOffset())) return;
  const int64_t got = reader->read(frame, sizeof frame);
  MpegFrameHeader header;
  if (got < 4 || !header.parse(readHeaderWord(frame), index->freeFormatLength)) return;
  const size_t length =
      std::min(static_cast<size_t>(got), static_cast<size_t>(header.frameLength()));
  // Only the kind and the declared frame count are taken: the delay and padding stay those of
  // the side file.
  const ParsedEncoderTag tag = parseEncoderTag(header, frame, length);
  index->encodingKind = tag.info.encodingKind;
  index->declaredFrameCount = tag.declaredFrameCount();
  index->encoderTagFrame = tag.tagFrame;
  index->lameDelay = tag.lameDelay;
}

bool probeMpegFile(const char* fileName, FileReader* reader, QuickMpegInfo* info) {
  QuickMpegInfo local;
  if (!info) info = &local;
  *info = QuickMpegInfo{};
  FrameIndex index(fileName);
  std::unique_ptr<FileReader> own;
  if (!reader) {
    own.reset(new (std::nothrow) FileReader(fileName, {.bufferSize = 65536, .bufferCount = 4}));
    reader = own.get();
  }
  if (!reader) return false;
  scanFrames(&index, reader, info);
  return info->lengthSeconds > 0;
}

}  // namespace morbex
