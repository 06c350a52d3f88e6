#include "fileio/frame_index.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/byte_order.h"
#include "fileio/side_file_table.h"

namespace morbex {

namespace {

// The compact table. Frames go in groups of 32; a group is told by its first frame's offset
// and the 31 steps from each frame to the next, each step stored as its excess over the
// group's smallest step in as many bits as the largest excess needs (none when all steps are
// equal, one bit for the padding of a constant bit rate). The steps are taken modulo 2^32, so
// any offsets, a large tag between frames or offsets out of order included, read back exactly,
// if in more bits. The table: a record a group (kGroupRecordBytes: the first offset, where its
// bits start among the bytes that follow the records, the smallest step up to 16 bits, the
// width), then each group's bits from a byte of its own, then kBitsSlack bytes so that a field
// is read in one 8-byte load. A lookup sums the excesses of the frames before it in its group.
constexpr int kGroupShift = 5;
constexpr int kGroupFrames = 1 << kGroupShift;
constexpr size_t kGroupRecordBytes = 12;
constexpr size_t kBitsSlack = 8;

struct GroupRecord {
  uint32_t first = 0;      // the offset of the group's first frame
  uint32_t bitsStart = 0;  // where its steps start in the bits area
  uint16_t minStep = 0;    // subtracted from every step; at most 16 bits, any step still fits
  uint8_t width = 0;       // bits a step, 0 to 32
};

GroupRecord readRecord(const uint8_t* p) {
  GroupRecord r;
  std::memcpy(&r.first, p, 4);
  std::memcpy(&r.bitsStart, p + 4, 4);
  std::memcpy(&r.minStep, p + 8, 2);
  r.width = p[10];
  return r;
}

void writeRecord(uint8_t* p, const GroupRecord& r) {
  std::memcpy(p, &r.first, 4);
  std::memcpy(p + 4, &r.bitsStart, 4);
  std::memcpy(p + 8, &r.minStep, 2);
  p[10] = r.width;
  p[11] = 0;
}

// The bits of a group are numbered from the lowest of its first byte on; a little-endian word
// loaded at the byte of a field's first bit holds it whole (width 32 and 7 bits in at most).
static_assert(std::endian::native == std::endian::little,
              "the step bits assume little-endian words");

uint64_t loadWord(const uint8_t* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, 8);
  return v;
}

void orWord(uint8_t* p, uint64_t bits) {
  uint64_t v = loadWord(p) | bits;
  std::memcpy(p, &v, 8);
}

size_t stepBytes(int width) { return (size_t(kGroupFrames - 1) * size_t(width) + 7) / 8; }

}  // namespace

FrameIndex::FrameIndex(const char* name) : fileName(name ? name : "") {}

FrameIndex::~FrameIndex() = default;

uint32_t FrameIndex::frameOffset(int f) const {
  if (f < 0 || f >= frameCount || f >= offsetsHeld()) return 0;
  if (sideTable) return sideTable->entry(f);
  uint32_t value = 0;
  if (compactHeld > 0) {
    const uint8_t* table = compact.data();
    const size_t groups = (size_t(compactHeld) + kGroupFrames - 1) >> kGroupShift;
    const GroupRecord r = readRecord(table + kGroupRecordBytes * (size_t(f) >> kGroupShift));
    const uint32_t steps = uint32_t(f) & (kGroupFrames - 1);
    uint32_t excess = 0;
    if (r.width > 0) {
      const uint8_t* bits = table + kGroupRecordBytes * groups + r.bitsStart;
      const uint64_t mask = (uint64_t(1) << r.width) - 1;
      for (uint32_t k = 0, bit = 0; k < steps; ++k, bit += r.width) {
        excess += uint32_t((loadWord(bits + (bit >> 3)) >> (bit & 7)) & mask);
      }
    }
    return r.first + steps * uint32_t(r.minStep) + excess;
  }
  std::memcpy(&value, offsets.readPointer() + 4 * size_t(f), 4);
  return value;
}

void FrameIndex::compactOffsets() {
  const size_t count = offsets.available() / 4;
  if (count == 0 || compactHeld > 0 || count > size_t(INT32_MAX)) return;
  const uint8_t* plain = offsets.readPointer();
  const auto entry = [plain](size_t f) {
    uint32_t value = 0;
    std::memcpy(&value, plain + 4 * f, 4);
    return value;
  };
  const size_t groups = (count + kGroupFrames - 1) >> kGroupShift;
  // Room for the widest steps, handed back once the table is written.
  if (groups > (UINT32_MAX - kBitsSlack) / (kGroupRecordBytes + stepBytes(32))) return;
  const size_t bitsArea = kGroupRecordBytes * groups;
  const size_t most = bitsArea + groups * stepBytes(32) + kBitsSlack;
  if (!compact.reserve(most) || !compact.resize(most)) {
    compact.clear(true);
    return;
  }
  uint8_t* table = compact.data();
  size_t bitsBytes = 0;
  for (size_t g = 0; g < groups; ++g) {
    const size_t first = g << kGroupShift;
    const size_t end = std::min(count, first + kGroupFrames);
    // Steps are differences modulo 2^32: the smallest (up to 16 bits) goes into the record,
    // each step's excess over it into the bits.
    uint32_t minStep = end - first > 1 ? UINT16_MAX : 0;
    uint32_t maxStep = 0;
    for (size_t f = first + 1; f < end; ++f) {
      const uint32_t step = entry(f) - entry(f - 1);
      minStep = std::min(minStep, step);
      maxStep = std::max(maxStep, step);
    }
    GroupRecord r;
    r.first = entry(first);
    r.bitsStart = static_cast<uint32_t>(bitsBytes);
    r.minStep = static_cast<uint16_t>(minStep);
    r.width = static_cast<uint8_t>(std::bit_width(maxStep - minStep));  // of the largest excess
    writeRecord(table + kGroupRecordBytes * g, r);
    uint8_t* bits = table + bitsArea + bitsBytes;
    std::memset(bits, 0, stepBytes(r.width) + kBitsSlack);
    size_t bit = 0;
    for (size_t f = first + 1; f < end && r.width > 0; ++f, bit += r.width) {
      const uint64_t excess = entry(f) - entry(f - 1) - r.minStep;
      orWord(bits + (bit >> 3), excess << (bit & 7));
    }
    bitsBytes += stepBytes(r.width);
  }
  compact.resize(bitsArea + bitsBytes + kBitsSlack);
  compact.shrinkToFit();
  compactHeld = static_cast<int>(count);
  offsets = ByteQueue();
}

bool FrameIndex::isComplete() const { return offsetsHeld() == frameCount; }

namespace {

// How far back a layer III frame's main data may begin: main_data_begin has 9 bits in MPEG-1,
// 8 in MPEG-2 and 2.5.
constexpr int64_t kReservoirReachMpeg1 = 511;
constexpr int64_t kReservoirReachLsf = 255;
// A time slot's 32 samples are windowed over its own slot of the synthesis history and the 15
// before it: from this sample on, a layer II frame or a layer III granule needs no history
// from before it.
constexpr int64_t kSamplesBeforeOwnHistory = 15 * 32;
constexpr int64_t kLayer1FrameSamples = 12 * 32;
// Samples in a layer III granule: two granules to an MPEG-1 frame, one to an MPEG-2 or 2.5
// frame.
constexpr int64_t kGranuleSamples = 576;
// Header and CRC (counted whether a frame has one or not) ahead of the side information.
constexpr int64_t kHeaderAndCrcBytes = 4 + 2;

// The main data of frame f as the offsets tell it: the distance to the next frame less header,
// CRC and side information, which counts a damaged stretch or a tag after the frame as main
// data too.
int64_t mainDataBetweenOffsets(FrameIndex& index, int64_t f, const SeekStream& stream) {
  const int64_t overhead = kHeaderAndCrcBytes + stream.sideInfoLength;
  return int64_t(index.frameOffset(static_cast<int>(f + 1))) -
         int64_t(index.frameOffset(static_cast<int>(f))) - overhead;
}

// The main data of frames as their headers tell it: the bytes of each that the decoder puts
// into its bit reservoir. The headers nearest the frame decoding starts at are read from the
// file in one piece, so that the walk back costs one read, and the reader is left holding the
// bytes the decoder is about to read; a header outside that piece is read on its own. Without
// the file, or where a header cannot be read, the offsets stand in.
class FrameHeaders {
 public:
  FrameHeaders(FrameIndex& index, const SeekStream& stream, FileReader* audio)
      : index_(index), stream_(stream), audio_(audio) {}

  // Reads the bytes from frame first up to frame end (at most kWindowBytes, those nearest end).
  void readAhead(int64_t first, int64_t end) {
    if (audio_ == nullptr) return;
    const uint32_t to = index_.frameOffset(static_cast<int>(end));
    uint32_t from = index_.frameOffset(static_cast<int>(first));
    if (to <= from) return;
    if (to - from > kWindowBytes) from = to - kWindowBytes;
    if (!audio_->setPosition(from)) return;
    const int64_t got = audio_->read(window_, to - from);
    windowStart_ = from;
    windowSize_ = got > 0 ? static_cast<uint32_t>(got) : 0;
  }

  int64_t mainDataOf(int64_t f) {
    const uint32_t offset = index_.frameOffset(static_cast<int>(f));
    uint8_t bytes[4];
    const uint8_t* word = nullptr;
    if (offset >= windowStart_ && offset - windowStart_ + 4 <= windowSize_) {
      word = window_ + (offset - windowStart_);
    } else if (audio_ != nullptr && audio_->setPosition(offset) && audio_->read(bytes, 4) == 4) {
      word = bytes;
    }
    MpegFrameHeader header;
    if (word != nullptr && header.parse(readHeaderWord(word), index_.freeFormatLength) &&
        header.layer == 3) {
      return header.frameBodySize - header.sideInfoLength(true);
    }
    return mainDataBetweenOffsets(index_, f, stream_);
  }

 private:
  // Covers the reservoir's reach of the frames of any bitrate, and short frames by the dozen.
  static constexpr uint32_t kWindowBytes = 8192;

  FrameIndex& index_;
  const SeekStream& stream_;
  FileReader* audio_;
  uint32_t windowStart_ = 0;
  uint32_t windowSize_ = 0;
  uint8_t window_[kWindowBytes];
};

}  // namespace

SeekStream seekStreamOf(const MpegFrameHeader& header) {
  return SeekStream{header.samplesPerFrame(), header.layer, header.isLsf != 0,
                    header.sideInfoLength(false)};
}

int seekHistoryFrames(const SeekStream& stream, int64_t sampleInFrame) {
  if (stream.layer == 1) {
    // A layer I frame has 12 slots: the 15 before a slot reach into the frame before, and from
    // the first 3 slots into the one before that too.
    return sampleInFrame < kSamplesBeforeOwnHistory - kLayer1FrameSamples ? 2 : 1;
  }
  if (stream.layer != 3) return sampleInFrame >= kSamplesBeforeOwnHistory ? 0 : 1;
  // The granule before the sample's own is decoded for its overlap, and the one before that
  // too when the sample's window reaches back into the history the granule before made.
  const int64_t granulesPerFrame = stream.isLsf ? 1 : 2;
  const int64_t granule =
      std::clamp<int64_t>(sampleInFrame / kGranuleSamples, 0, granulesPerFrame - 1);
  const bool ownHistory = sampleInFrame - granule * kGranuleSamples >= kSamplesBeforeOwnHistory;
  const int64_t granulesBack = ownHistory ? 1 : 2;
  return static_cast<int>((granulesBack - granule + granulesPerFrame - 1) / granulesPerFrame);
}

// A frame's samples depend on the frames before it through three things, and the seek starts
// where all three are what a linear read has, so that every sample from the target on is the
// same, bit for bit; decoding further ahead would buy nothing but time.
//   - Synthesis history: a time slot's 32 samples are windowed over its own slot of V and
//     the 15 before it. A layer II frame has 36 slots and a layer III granule 18, so the
//     first 15 slots of a frame or granule reach into the one before, the later ones do not;
//     a layer I frame has 12, so every slot reaches into the frame before, and the first 3
//     into the one before that.
//   - Filter-bank overlap (layer III): a granule adds the second half of the previous
//     granule's inverse MDCT to its own first half, and that half depends only on the previous
//     granule's spectrum. A granule's samples thus need the granule before decoded, and for
//     their first 15 slots, whose history that granule made out of its own overlap, the one
//     before that too: one frame back for MPEG-1 (two granules a frame; none for the last
//     three slots of the second granule), up to two for MPEG-2 and 2.5 (one granule a frame).
//     Layer II needs one frame for the first 15 slots, none for the rest. Nothing else carries
//     from frame to frame: scale factors are reused only between the granules of one frame.
//   - Bit reservoir (layer III): main_data_begin points up to 511 bytes (MPEG-1) or 255
//     bytes (MPEG-2 and 2.5) of main data back from the frame, and a damaged frame may point
//     further back than the frame before it did. Frames are added in front of the first
//     decoded one until their main data covers that reach, so that it and every frame after
//     it find the bytes a linear read gives them. Those frames only fill the reservoir: their
//     samples and the state they would leave are overwritten before the target.
// Short frames (8 or 16 kbit/s at the MPEG-2 rates, the silences of a VBR stream) hold so
// little main data that the reservoir walk goes back many frames. The sum is taken from the
// first decoded frame back; the offsets tell how far that goes before any header is read, so
// that the headers come from the file in one read, which the decoder's reading then continues.
SeekStart byteOffsetForSample(FrameIndex& index, int64_t targetSample, const SeekStream& stream,
                              FileReader* audio) {
  const int64_t perFrame = std::max(1, stream.samplesPerFrame);
  const int64_t targetFrame = targetSample / perFrame;
  const int64_t last = int64_t(index.frameCount) - 1;
  const int64_t history = seekHistoryFrames(stream, targetSample - targetFrame * perFrame);
  // Compared before subtracting: the smallest target has no frame number below it.
  const int64_t decodeFrom =
      targetFrame < history ? 0 : std::max<int64_t>(0, std::min(targetFrame - history, last));
  int64_t frame = decodeFrom;
  if (stream.layer == 3 && targetFrame <= last && decodeFrom > 0) {
    const int64_t reach = stream.isLsf ? kReservoirReachLsf : kReservoirReachMpeg1;
    auto walkBack = [&](auto mainDataOf) {
      int64_t at = decodeFrom;
      int64_t mainData = 0;
      while (mainData < reach && at > 0 && decodeFrom - at < kMaxSeekReservoirFrames) {
        --at;
        mainData += mainDataOf(at);
      }
      return at;
    };
    // The offsets give the first guess, which needs no reading; the headers from a frame
    // before it on are read at once (the offsets count two bytes less a frame where there
    // is no CRC, and the gaps between frames as main data).
    const int64_t guess =
        walkBack([&](int64_t f) { return mainDataBetweenOffsets(index, f, stream); });
    FrameHeaders headers(index, stream, audio);
    headers.readAhead(std::max<int64_t>(0, guess - 1), decodeFrom);
    frame = walkBack([&](int64_t f) { return headers.mainDataOf(f); });
  }
  SeekStart start;
  start.frame = frame;
  start.skip = targetSample - frame * perFrame;
  start.byteOffset = index.frameOffset(static_cast<int>(frame));
  start.reservoirFrames = static_cast<int>(decodeFrom - frame);
  return start;
}

}  // namespace morbex
