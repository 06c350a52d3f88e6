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

int seekHistoryFrames(const SeekStream& stream) {
  return stream.layer == 3 && stream.isLsf ? 2 : 1;
}

// A frame's samples depend on the frames before it through three things, and the seek starts
// where all three are what a linear read has, so that every sample from the target on is the
// same, bit for bit; decoding further ahead would buy nothing but time.
//   - Synthesis history: a time slot's 32 samples are windowed over the 16 most recent slots
//     of V. A layer II frame has 36 slots and a layer III granule 18, so the history at the
//     start of a frame comes from the frame before alone.
//   - Filter-bank overlap (layer III): a granule adds the second half of the previous
//     granule's inverse MDCT to its own first half, and that half depends only on the previous
//     granule's spectrum. The history at the start of frame F is thus made by F - 1's last
//     granule out of its own spectrum and the overlap of the granule before: for MPEG-1,
//     whose frames have two granules, F - 1 decoded from any state gives it; for MPEG-2 and
//     2.5, one granule a frame, F - 2 must be decoded too. Nothing else carries from frame
//     to frame: scale factors are reused only between the granules of one frame.
//   - Bit reservoir (layer III): main_data_begin points up to 511 bytes (MPEG-1) or 255
//     bytes (MPEG-2 and 2.5) of main data back from the frame, and a damaged frame may point
//     further back than the frame before it did. Frames are added in front of the first
//     decoded one until their main data covers that reach, so that it and every frame after
//     it find the bytes a linear read gives them. Those frames only fill the reservoir: their
//     samples and the state they would leave are overwritten before the target.
// Short frames (8 or 16 kbit/s at the MPEG-2 rates, the silences of a VBR stream) hold so
// little main data that the reservoir walk goes back many frames; the sum is taken from the
// first decoded frame back, so that the file is read only as far as needed.
SeekStart byteOffsetForSample(FrameIndex& index, int64_t targetSample, const SeekStream& stream,
                              FileReader* audio) {
  const int64_t perFrame = std::max(1, stream.samplesPerFrame);
  const int64_t targetFrame = targetSample / perFrame;
  const int64_t last = int64_t(index.frameCount) - 1;
  const int64_t history = seekHistoryFrames(stream);
  // Compared before subtracting: the smallest target has no frame number below it.
  const int64_t decodeFrom =
      targetFrame < history ? 0 : std::max<int64_t>(0, std::min(targetFrame - history, last));
  int64_t frame = decodeFrom;
  if (stream.layer == 3 && targetFrame <= last) {
    const int64_t reach = stream.isLsf ? kReservoirReachLsf : kReservoirReachMpeg1;
    int64_t mainData = 0;
    while (mainData < reach && frame > 0 && decodeFrom - frame < kMaxSeekReservoirFrames) {
      --frame;
      mainData += mainDataOf(index, frame, stream, audio);
    }
  }
  SeekStart start;
  start.frame = frame;
  start.skip = targetSample - frame * perFrame;
  start.byteOffset = index.frameOffset(static_cast<int>(frame));
  start.reservoirFrames = static_cast<int>(decodeFrom - frame);
  return start;
}

}  // namespace morbex
