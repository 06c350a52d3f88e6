#include "fileio/frame_index.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace morbex {

uint32_t FrameIndex::frameOffset(int f) const {
  if (f < 0 || f >= frameCount || f >= offsetsHeld()) return 0;
  uint32_t value = 0;
  std::memcpy(&value, offsets.readPointer() + 4 * size_t(f), 4);
  return value;
}

bool FrameIndex::isComplete() const {
  return offsetsHeld() == frameCount;
}

namespace {

// How far back a layer III frame's main data may begin: main_data_begin has 9 bits in MPEG-1,
// 8 in MPEG-2 and 2.5.
constexpr int64_t kReservoirReachMpeg1 = 511;
constexpr int64_t kReservoirReachLsf = 255;
// Bounds the walk back over an index of very short frames.
constexpr int64_t kMaxExtraLeadFrames = 1024;
// The frames before the target whose samples the target's depend on: their overlap and
// synthesis history feed it, so they must decode in full.
constexpr int64_t kHistoryFrames = 2;
// Header and CRC (counted whether a frame has one or not) ahead of the side information.
constexpr int64_t kHeaderAndCrcBytes = 4 + 2;

// The main data of frame f: the bytes of it the decoder puts into its bit reservoir. Read from
// the frame's own header when the file is at hand; otherwise, or when the header cannot be
// read, the distance to the next frame less header, CRC and side information stands in for it,
// which counts a damaged stretch or a tag after the frame as main data too.
int64_t mainDataOf(FrameIndex& index, int64_t f, const SeekStream& stream, FileReader* audio) {
  const uint32_t offset = index.frameOffset(static_cast<int>(f));
  if (audio != nullptr) {
    uint8_t bytes[4];
    MpegFrameHeader header;
    if (audio->setPosition(offset) && audio->read(bytes, 4) == 4 &&
        header.parse(readHeaderWord(bytes)) && header.layer == 3) {
      return header.frameBodySize - header.sideInfoLength(true);
    }
  }
  const int64_t overhead = kHeaderAndCrcBytes + stream.sideInfoLength;
  return int64_t(index.frameOffset(static_cast<int>(f + 1))) - int64_t(offset) - overhead;
}

}  // namespace

SeekStream seekStreamOf(const MpegFrameHeader& header) {
  return SeekStream{header.samplesPerFrame(), header.layer, header.isLsf != 0,
                    header.sideInfoLength(false)};
}

// Ten frames are enough for ordinary bitrates. Short frames (8 or 16 kbit/s at the MPEG-2
// rates, or the silences of a VBR stream) hold so little main data that the bit reservoir
// of the frames the target depends on reaches further back than that: main_data_begin
// points up to 511 bytes (MPEG-1) or 255 bytes (MPEG-2 and 2.5) of main data back from the
// frame. The walk goes back until the main data between the start and the first of those
// frames covers that reach, so that every frame from there on finds its reservoir filled with
// the bytes a linear read gives it. It is summed from that frame back, so that the file is read
// only as far as needed.
SeekStart byteOffsetForSample(FrameIndex& index, int64_t targetSample, const SeekStream& stream,
                              FileReader* audio) {
  const int64_t perFrame = std::max(1, stream.samplesPerFrame);
  const int64_t targetFrame = targetSample / perFrame;
  const int64_t last = int64_t(index.frameCount) - 1;
  int64_t frame = targetFrame < kSeekLeadFrames ? 0 : targetFrame - kSeekLeadFrames;
  frame = std::max<int64_t>(0, std::min(frame, last));
  if (stream.layer == 3 && frame > 0 && targetFrame <= last) {
    const int64_t anchor = targetFrame - kHistoryFrames;
    const int64_t reach = stream.isLsf ? kReservoirReachLsf : kReservoirReachMpeg1;
    int64_t mainData = 0;
    int64_t counted = anchor;  // the main data of frames [counted, anchor) is summed
    for (int64_t extra = 0;; ++extra) {
      while (counted > frame && mainData < reach) mainData += mainDataOf(index, --counted, stream, audio);
      if (mainData >= reach || frame == 0 || extra >= kMaxExtraLeadFrames) break;
      --frame;
    }
  }
  SeekStart start;
  start.frame = frame;
  start.skip = targetSample - frame * perFrame;
  start.byteOffset = index.frameOffset(static_cast<int>(frame));
  return start;
}

}  // namespace morbex
