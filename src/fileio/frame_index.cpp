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
// frames covers that reach, so that every frame from there on finds its reservoir filled.
SeekStart byteOffsetForSample(const FrameIndex& index, int64_t targetSample, const SeekStream& stream) {
  const int64_t perFrame = std::max(1, stream.samplesPerFrame);
  const int64_t targetFrame = targetSample / perFrame;
  const int64_t last = int64_t(index.frameCount) - 1;
  int64_t frame = targetFrame < kSeekLeadFrames ? 0 : targetFrame - kSeekLeadFrames;
  frame = std::max<int64_t>(0, std::min(frame, last));
  if (stream.layer == 3 && frame > 0 && targetFrame <= last) {
    const int64_t anchor = targetFrame - kHistoryFrames;
    const int64_t reach = stream.isLsf ? kReservoirReachLsf : kReservoirReachMpeg1;
    // The rest of a frame after header, CRC and side information is main data.
    const int64_t overhead = kHeaderAndCrcBytes + stream.sideInfoLength;
    const int64_t anchorOffset = index.frameOffset(static_cast<int>(anchor));
    for (int64_t extra = 0; frame > 0 && extra < kMaxExtraLeadFrames; ++extra) {
      const int64_t span = anchorOffset - int64_t(index.frameOffset(static_cast<int>(frame)));
      if (span - overhead * (anchor - frame) >= reach) break;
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
