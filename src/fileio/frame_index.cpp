#include "fileio/frame_index.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/byte_order.h"

namespace morbex {

uint32_t FrameIndex::frameOffset(int f) {
  if (f < 0 || f >= frameCount) return 0;
  LockGuard guard(lock);
  if (sideFileReader) {
    uint8_t bytes[4];
    int64_t at = int64_t(tablePos) + 4 * int64_t(f);
    if (!sideFileReader->setPosition(at) || sideFileReader->read(bytes, 4) != 4) return 0;
    return readLittleEndian32(bytes);
  }
  if (f >= offsetsHeld()) return 0;
  uint32_t value = 0;
  std::memcpy(&value, offsets.readPointer() + 4 * size_t(f), 4);
  return value;
}

bool FrameIndex::isComplete() const {
  return sideFileReader != nullptr || offsetsHeld() == frameCount;
}

uint32_t byteOffsetForSample(FrameIndex* index, int64_t targetSample, int samplesPerFrame,
                             int* skip) {
  if (skip) *skip = 0;
  if (!index || samplesPerFrame <= 0) return 0;
  // Decoding starts ten frames early so that the bit reservoir and the synthesis filter bank
  // have settled when the target frame is reached.
  int64_t f = targetSample / samplesPerFrame - 10;
  if (f >= index->frameCount) f = int64_t(index->frameCount) - 1;
  if (f < 0) f = 0;
  int64_t within = targetSample - f * samplesPerFrame;
  if (skip) *skip = static_cast<int>(std::clamp<int64_t>(within, INT_MIN, INT_MAX));
  return index->frameOffset(static_cast<int>(f));
}

}  // namespace morbex
