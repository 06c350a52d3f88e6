#include "mpeg/bit_reservoir.h"

#include <cstring>

namespace morbex {

void BitReservoir::append(const uint8_t* bytes, size_t count) {
  if (count >= kCapacity) {
    bytes += count - kCapacity;
    count = kCapacity;
  }
  // At most two runs: up to the end of the ring, then from its start.
  const size_t first = count < kCapacity - write_ ? count : kCapacity - write_;
  std::memcpy(bytes_ + write_, bytes, first);
  std::memcpy(bytes_, bytes + first, count - first);
  write_ = (write_ + count) % kCapacity;
  fill_ = fill_ + count > kCapacity ? kCapacity : fill_ + count;
}

void BitReservoir::copyNewest(uint8_t* destination, size_t count) const {
  const size_t start = (write_ + kCapacity - count) % kCapacity;
  const size_t first = count < kCapacity - start ? count : kCapacity - start;
  std::memcpy(destination, bytes_ + start, first);
  std::memcpy(destination + first, bytes_, count - first);
}

}  // namespace morbex
