#include "fileio/frame_index.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/byte_order.h"
#include "fileio/side_file_table.h"

namespace morbex {

namespace {

// The compact table: the 16-bit distances of every frame (padded to a multiple of 4 bytes),
// then two words a group (the offset of its first frame, and where its whole offsets start
// among the words that follow, or kNarrowGroup), then the whole offsets of the wide groups.
constexpr int kGroupShift = 5;
constexpr int kGroupFrames = 1 << kGroupShift;
constexpr uint32_t kNarrowGroup = UINT32_MAX;

size_t distanceBytes(size_t count) { return (2 * count + 3) / 4 * 4; }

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
    const uint8_t* group = table + distanceBytes(size_t(compactHeld)) + 8 * (size_t(f) >> kGroupShift);
    uint32_t wide = 0;
    std::memcpy(&value, group, 4);
    std::memcpy(&wide, group + 4, 4);
    if (wide == kNarrowGroup) {
      uint16_t distance = 0;
      std::memcpy(&distance, table + 2 * size_t(f), 2);
      return value + distance;
    }
    const uint8_t* whole = table + distanceBytes(size_t(compactHeld)) + 8 * groups;
    std::memcpy(&value, whole + 4 * (size_t(wide) + (size_t(f) & (kGroupFrames - 1))), 4);
    return value;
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
  // A group is narrow when every frame of it lies within 16 bits after its first.
  const auto narrow = [&](size_t g) {
    const uint32_t base = entry(g << kGroupShift);
    const size_t end = std::min(count, (g + 1) << kGroupShift);
    for (size_t f = g << kGroupShift; f < end; ++f) {
      const uint32_t value = entry(f);
      if (value < base || value - base > UINT16_MAX) return false;
    }
    return true;
  };
  size_t wideGroups = 0;
  for (size_t g = 0; g < groups; ++g) wideGroups += narrow(g) ? 0 : 1;
  const size_t groupStart = distanceBytes(count);
  const size_t wholeStart = groupStart + 8 * groups;
  const size_t bytes = wholeStart + 4 * kGroupFrames * wideGroups;
  if (!compact.reserve(bytes) || !compact.resize(bytes)) {
    compact.clear(true);
    return;
  }
  uint8_t* table = compact.data();
  std::memset(table, 0, bytes);
  uint32_t wideUsed = 0;
  for (size_t g = 0; g < groups; ++g) {
    const size_t first = g << kGroupShift;
    const size_t end = std::min(count, first + kGroupFrames);
    const uint32_t base = entry(first);
    uint32_t where = kNarrowGroup;
    if (narrow(g)) {
      for (size_t f = first; f < end; ++f) {
        const auto distance = static_cast<uint16_t>(entry(f) - base);
        std::memcpy(table + 2 * f, &distance, 2);
      }
    } else {
      where = wideUsed;
      std::memcpy(table + wholeStart + 4 * size_t(wideUsed), plain + 4 * first, 4 * (end - first));
      wideUsed += kGroupFrames;
    }
    std::memcpy(table + groupStart + 8 * g, &base, 4);
    std::memcpy(table + groupStart + 8 * g + 4, &where, 4);
  }
  compactHeld = static_cast<int>(count);
  offsets = ByteQueue();
}

bool FrameIndex::isComplete() const {
  return offsetsHeld() == frameCount;
}

namespace {

// How far back a layer III frame's main data may begin: main_data_begin has 9 bits in MPEG-1,
// 8 in MPEG-2 and 2.5.
constexpr int64_t kReservoirReachMpeg1 = 511;
constexpr int64_t kReservoirReachLsf = 255;
// A time slot's 32 samples are windowed over its own slot of the synthesis history and the 15
// before it: from this sample on, a layer II frame or a layer III granule needs no history
// from before it.
constexpr int64_t kSamplesBeforeOwnHistory = 15 * 32;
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
    if (word != nullptr && header.parse(readHeaderWord(word)) && header.layer == 3) {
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
  if (stream.layer != 3) return sampleInFrame >= kSamplesBeforeOwnHistory ? 0 : 1;
  // The granule before the sample's own is decoded for its overlap, and the one before that
  // too when the sample's window reaches back into the history the granule before made.
  const int64_t granulesPerFrame = stream.isLsf ? 1 : 2;
  const int64_t granule = std::clamp<int64_t>(sampleInFrame / kGranuleSamples, 0, granulesPerFrame - 1);
  const bool ownHistory = sampleInFrame - granule * kGranuleSamples >= kSamplesBeforeOwnHistory;
  const int64_t granulesBack = ownHistory ? 1 : 2;
  return static_cast<int>((granulesBack - granule + granulesPerFrame - 1) / granulesPerFrame);
}

// A frame's samples depend on the frames before it through three things, and the seek starts
// where all three are what a linear read has, so that every sample from the target on is the
// same, bit for bit; decoding further ahead would buy nothing but time.
//   - Synthesis history: a time slot's 32 samples are windowed over its own slot of V and
//     the 15 before it. A layer II frame has 36 slots and a layer III granule 18, so the
//     first 15 slots of a frame or granule reach into the one before, the later ones do not.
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
    const int64_t guess = walkBack([&](int64_t f) { return mainDataBetweenOffsets(index, f, stream); });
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
