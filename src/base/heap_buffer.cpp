#include "base/heap_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "entry/host_api.h"

namespace morbex {

HeapBuffer::HeapBuffer(size_t granularity)
    : granularity_(granularity ? granularity : kDefaultGranularity) {}

HeapBuffer::~HeapBuffer() { std::free(data_); }

HeapBuffer::HeapBuffer(HeapBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      allocated_(std::exchange(other.allocated_, 0)),
      granularity_(other.granularity_) {}

HeapBuffer& HeapBuffer::operator=(HeapBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    allocated_ = std::exchange(other.allocated_, 0);
    granularity_ = other.granularity_;
  }
  return *this;
}

size_t HeapBuffer::allocationFor(size_t newSize) {
  size_t reserve = std::max(newSize / 2, kDefaultGranularity);
  reserve -= reserve % 4096;
  reserve = std::clamp(reserve, kMinReserve, kMaxReserve);
  size_t total = newSize + reserve;
  // Round so that the block plus the allocator's bookkeeping fills whole pages.
  size_t withOverhead = total + kAllocationOverhead;
  withOverhead = (withOverhead + 4095) / 4096 * 4096;
  return withOverhead - kAllocationOverhead;
}

bool HeapBuffer::reallocate(size_t bytes) {
  void* block = std::realloc(data_, bytes ? bytes : 1);
  if (!block) {
    if (OnMallocFailFn fail = hostApi().onMallocFail) {
      fail(bytes > static_cast<size_t>(std::numeric_limits<int>::max())
               ? std::numeric_limits<int>::max()
               : static_cast<int>(bytes));
    }
    return false;
  }
  data_ = static_cast<uint8_t*>(block);
  allocated_ = bytes;
  return true;
}

bool HeapBuffer::resize(size_t newSize, bool giveBack) {
  if (newSize > allocated_) {
    // Requests beyond what any buffer of the module may hold fail like a refused allocation.
    if (newSize > std::numeric_limits<size_t>::max() / 4) {
      if (OnMallocFailFn fail = hostApi().onMallocFail) fail(std::numeric_limits<int>::max());
      return false;
    }
    if (!reallocate(allocationFor(newSize))) return false;
  } else if (giveBack && allocated_ > 0) {
    size_t threshold = std::min(allocated_ / 2, allocated_ > 4 * granularity_
                                                    ? allocated_ - 4 * granularity_
                                                    : size_t{0});
    if (newSize < threshold) {
      size_t target = std::max<size_t>(newSize, 1);
      if (!reallocate(target)) return false;
    }
  }
  size_ = newSize;
  return true;
}

uint8_t* HeapBuffer::grow(size_t count) {
  size_t old = size_;
  if (count > std::numeric_limits<size_t>::max() - old) return nullptr;
  if (!resize(old + count)) return nullptr;
  return data_ + old;
}

uint8_t* HeapBuffer::append(const void* bytes, size_t count) {
  uint8_t* at = grow(count);
  if (at && count) std::memcpy(at, bytes, count);
  return at;
}

}  // namespace morbex
