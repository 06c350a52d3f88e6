#include "fileio/frame_scanner.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/heap_buffer.h"
#include "fileio/frame_index_cache.h"
#include "fileio/index_side_file.h"
#include "mpeg/mpeg_frame_header.h"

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
constexpr int kLayer2Delay = 482;
// Without a tag: the encoder's usual 576 samples plus the decoder's 529 + 1.
constexpr int kDefaultDelay = 576 + 530;
constexpr int kDecoderDelay = 530;
constexpr int kMaxTagDelay = 3200;

uint32_t readBigEndian(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Length of a leading ID3v2 tag in the first block, or 0 when it does not start with one.
int64_t leadingTagLength(const uint8_t* p, size_t available) {
  if (available < 11 || std::memcmp(p, "ID3", 3) != 0) return 0;
  if (p[3] == 0xFF || p[4] == 0xFF) return 0;
  if ((p[6] | p[7] | p[8] | p[9]) & 0x80) return 0;
  int64_t size = (int64_t(p[6]) << 21) | (int64_t(p[7]) << 14) | (int64_t(p[8]) << 7) | p[9];
  int64_t length = 10 + size;
  if (p[3] == 4 && (p[5] & 0x10)) length += 10;  // footer
  return length;
}

struct FirstFrameResult {
  int samplesPerFrame = 0;
  int64_t tagFrameCount = -1;  // from the Xing/Info frame-count field, when present
};

// Reads the encoder information of the first frame (frame points at its header, frameLength
// bytes of it are buffered) into index.
FirstFrameResult firstFrameStep(FrameIndex* index, const MpegFrameHeader& header,
                                const uint8_t* frame, size_t frameLength) {
  FirstFrameResult result;
  index->encodingKind = -1;
  index->encoderPadding = 0;
  if (header.layer == 2) {
    index->encoderDelay = kLayer2Delay;
    result.samplesPerFrame = 1152;
    return result;
  }
  result.samplesPerFrame = header.isLsf ? 576 : 1152;
  index->encoderDelay = kDefaultDelay;

  size_t tag = 4 + static_cast<size_t>(header.sideInfoLength(false));
  auto has = [&](size_t at, size_t count) { return at + count <= frameLength; };
  if (!has(tag, 8)) return result;
  const uint8_t* t = frame + tag;
  bool isInfo = std::memcmp(t, "Info", 4) == 0;
  if (!isInfo && std::memcmp(t, "Xing", 4) != 0) return result;
  if (isInfo) index->encodingKind = 2;

  const uint8_t flags = t[7];
  size_t field = 8;
  if (flags & 1) {
    if (has(tag + field, 4)) result.tagFrameCount = readBigEndian(t + field);
    field += 4;
  }
  if (flags & 2) field += 4;
  if (flags & 4) field += 100;
  if (flags & 8) field += 4;
  const size_t extension = tag + field;
  const uint8_t* ext = frame + extension;

  if (!isInfo && has(extension, 10) && ext[5] == '.') {
    switch (ext[9] & 0x0F) {
      case 1: case 8: index->encodingKind = 2; break;
      case 2: case 9: index->encodingKind = 1; break;
      case 3: case 4: case 5: case 6: index->encodingKind = 0; break;
      default: break;
    }
  }
  int delay = 0;
  int padding = 0;
  if (has(extension, 24)) {
    delay = (int(ext[21]) << 4) | (ext[22] >> 4);
    padding = ((ext[22] & 0x0F) << 8) | ext[23];
    if (delay > kMaxTagDelay) {
      delay = 0;
      padding = 0;
    } else if (padding > kMaxTagDelay) {
      padding = 0;
    }
  }
  // The tag frame itself is dropped with the delay.
  index->encoderDelay = result.samplesPerFrame + delay + kDecoderDelay;
  index->encoderPadding = padding - kDecoderDelay > 0 ? padding - kDecoderDelay : 0;
  return result;
}

}  // namespace

void scanFrames(FrameIndex* index, FileReader* reader, QuickMpegInfo* quick) {
  if (!index) return;
  index->encoderDelay = 0;
  index->encoderPadding = 0;
  if (!reader || !reader->isOpen()) return;
  const int64_t fileSize = reader->size();

  std::unique_ptr<IndexSideFileWriter> sideFile;
  if (quick) {
    *quick = QuickMpegInfo{};
  } else {
    // Offsets are 32-bit: recording them for a larger file would wrap into wrong positions.
    if (fileSize >= kMaxIndexedFileSize) {
      index->offsets.clear(true);
      index->frameCount = 0;
      return;
    }
    if (fileSize >= kSideFileThreshold) {
      sideFile.reset(new (std::nothrow) IndexSideFileWriter(index->fileName.c_str()));
      if (sideFile && !sideFile->isOpen()) sideFile.reset();
    }
  }

  index->offsets.clear();
  reader->setPosition(0);

  // The unread bytes are window[begin, end). Whenever fewer than one step of them is left,
  // the tail moves to the front (once half the window is used) and as many whole steps as fit
  // are read straight into it, so that the reader can hand them over without copying them
  // through its own buffer. Which candidates can be examined is the same as with one step at
  // a time: while not at the end at least one step is buffered, more than any frame needs.
  HeapBuffer window;
  if (!window.resize(kWindowSize)) return;
  uint8_t* const data = window.data();
  size_t begin = 0;
  size_t end = 0;
  bool atEnd = false;
  bool firstBlock = true;
  int64_t offset = 0;  // file offset of the candidate at begin
  int frames = 0;
  uint32_t previous = 0;
  MpegFrameHeader header;
  bool failed = false;
  uint32_t knownWord[kKnownSlots] = {};
  uint32_t knownLength[kKnownSlots] = {};
  // Offsets go out in batches: to the side file when one is written, and to memory as well,
  // so that the index survives a side file that cannot be completed.
  uint32_t pending[kPendingOffsets];
  size_t pendingCount = 0;
  auto flushOffsets = [&]() {
    if (sideFile) {
      for (size_t i = 0; i < pendingCount; ++i) sideFile->append(pending[i]);
    }
    bool ok = pendingCount == 0 || index->offsets.append(pending, 4 * pendingCount);
    pendingCount = 0;
    return ok;
  };

  for (;;) {
    while (!atEnd && end - begin < kScanStep) {
      if (kWindowSize - end < kWindowSize / 2) {
        std::memmove(data, data + begin, end - begin);
        end -= begin;
        begin = 0;
      }
      const size_t steps = (kWindowSize - end) / kScanStep;
      int64_t got = reader->read(data + end, static_cast<int64_t>(steps * kScanStep));
      if (got <= 0) {
        atEnd = true;
        break;
      }
      end += static_cast<size_t>(got);
      if (firstBlock) {
        firstBlock = false;
        int64_t tagLength = leadingTagLength(data, end);
        if (tagLength > 0) {
          begin = end = 0;
          int64_t skipTo = tagLength < fileSize ? tagLength : fileSize;
          reader->setPosition(skipTo);
          offset = skipTo;
        }
      }
    }
    size_t available = end - begin;
    if (atEnd ? available <= kTailMinimum : available < kScanStep) break;

    const uint8_t* p = data + begin;
    if (p[0] != 0xFF) {
      // No header starts before the next 0xFF byte.
      const void* next = std::memchr(p + 1, 0xFF, available - 1);
      size_t skip = next ? static_cast<size_t>(static_cast<const uint8_t*>(next) - p) : available;
      begin += skip;
      offset += static_cast<int64_t>(skip);
      continue;
    }
    const uint32_t h = readBigEndian(p);
    if (frames > 0) {
      // Every accepted header belongs to the first one's stream, so a word accepted before
      // is accepted again with the same length.
      const unsigned slot = (h >> 9) & (kKnownSlots - 1);
      size_t length = knownLength[slot];
      if (knownWord[slot] != h || length == 0) {
        length = 0;
        if (mpegHeadersCompatible(previous, h) && header.parse(h)) {
          length = static_cast<size_t>(header.frameBodySize) + 4;
          knownWord[slot] = h;
          knownLength[slot] = static_cast<uint32_t>(length);
        }
      }
      if (length == 0 || available < length) {
        ++begin;
        ++offset;
        continue;
      }
      pending[pendingCount++] = static_cast<uint32_t>(offset);
      if (pendingCount == kPendingOffsets && !flushOffsets()) {
        failed = true;
        break;
      }
      ++frames;
      previous = h;
      begin += length;
      offset += static_cast<int64_t>(length);
      continue;
    }
    bool accepted = false;
    if (header.parse(h)) {
      size_t body = static_cast<size_t>(header.frameBodySize);
      if (available >= body + 8) {
        uint32_t next = readBigEndian(p + body + 4);
        MpegFrameHeader nextHeader;
        accepted = mpegHeadersCompatible(h, next) && nextHeader.parse(next);
      }
    }
    if (!accepted) {
      ++begin;
      ++offset;
      continue;
    }
    const size_t frameLength = static_cast<size_t>(header.frameBodySize) + 4;
    if (frames == 0) {
      FirstFrameResult first = firstFrameStep(index, header, p, frameLength);
      if (quick) {
        int64_t count = 0;
        if (first.tagFrameCount >= 0) {
          count = first.tagFrameCount + 1;
        } else if (header.frameBodySize != 0) {
          count = (fileSize - offset) / int64_t(frameLength);
        }
        const int rate = header.sampleRate();
        quick->sampleRate = rate;
        quick->channels = header.channels;
        if (rate > 0) {
          quick->lengthSeconds =
              double(count * first.samplesPerFrame - index->encoderDelay -
                     index->encoderPadding) / rate;
        }
        return;
      }
    }
    pending[pendingCount++] = static_cast<uint32_t>(offset);
    ++frames;
    previous = h;
    begin += frameLength;
    offset += static_cast<int64_t>(frameLength);
  }
  if (!failed && !flushOffsets()) failed = true;

  if (quick) return;
  index->frameCount = failed ? 0 : frames;
  if (failed) {
    index->offsets.clear(true);
    return;
  }
  if (sideFile) {
    bool complete = sideFile->finish(frames, index->encoderDelay, index->encoderPadding);
    sideFile.reset();
    if (complete && ReadIndexSideFile(index, index->fileName.c_str()) == 0 &&
        index->sideFileReader) {
      index->offsets.clear(true);
    } else {
      index->sideFileReader.reset();
      index->frameCount = frames;
    }
  }
}

void readEncodingKind(FrameIndex* index, FileReader* reader) {
  if (!index || !reader || !reader->isOpen() || index->frameCount < 1) return;
  // Larger than any frame the parse accepts.
  uint8_t frame[4096];
  if (!reader->setPosition(index->firstFrameOffset())) return;
  const int64_t got = reader->read(frame, sizeof frame);
  MpegFrameHeader header;
  if (got < 4 || !header.parse(readBigEndian(frame))) return;
  const size_t length = std::min(static_cast<size_t>(got), static_cast<size_t>(header.frameLength()));
  // Only the kind is taken: the delay and padding stay those of the side file.
  FrameIndex scratch("");
  firstFrameStep(&scratch, header, frame, length);
  index->encodingKind = scratch.encodingKind;
}

bool probeMpegFile(const char* fileName, FileReader* reader, QuickMpegInfo* info) {
  QuickMpegInfo local;
  if (!info) info = &local;
  *info = QuickMpegInfo{};
  FrameIndex index(fileName);
  std::unique_ptr<FileReader> own;
  if (!reader) {
    own.reset(new (std::nothrow) FileReader(fileName, 0, 65536, 4, 0, 0));
    reader = own.get();
  }
  if (!reader) return false;
  scanFrames(&index, reader, info);
  return info->lengthSeconds > 0;
}

}  // namespace morbex
