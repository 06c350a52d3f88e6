/*
 * Manages one realloc block whose used size stays within its allocated size. Appending goes
 * through grow and resize, which reallocates only when the new size no longer fits and then asks
 * allocationFor for a reserve, while reserve and shrinkToFit set exact sizes. Growth can move the
 * block, so pointers into it must be taken again afterwards. The failure hook is shared by all
 * buffers and is therefore atomic.
 */
#include "base/heap_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace morbex {

namespace {
std::atomic<AllocationFailureHook> gAllocationFailureHook{nullptr};
}

void setAllocationFailureHook(AllocationFailureHook hook) {
  gAllocationFailureHook.store(hook, std::memory_order_release);
}

HeapBuffer::HeapBuffer(size_t granularity)
    : granularity_(granularity ? granularity : kDefaultGranularity) {}

HeapBuffer::~HeapBuffer() { std::free(data_); }

HeapBuffer::HeapBuffer(HeapBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      allocated_(std::exchange(other.allocated_, 0)),
      granularity_(other.granularity_) {}

HeapBuffer& HeapBuffer::operator=(HeapBuffer&& other) noexcept {
  // Without this test a self-assignment would free the block and then lose its contents.
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    allocated_ = std::exchange(other.allocated_, 0);
    granularity_ = other.granularity_;
  }
  return *this;
}

// For 10000 bytes at granularity 4096 the reserve is 5000, cut to 4096; the total of 14096 plus 96
// rounds up to 16384, and 16288 is returned.
size_t HeapBuffer::allocationFor(size_t newSize, size_t granularity) {
  size_t reserve = std::max(newSize / 2, granularity);
  reserve -= reserve % 4096;
  reserve = std::clamp(reserve, kMinReserve, kMaxReserve);
  size_t total = newSize + reserve;
  // Round so that the block plus the allocator's bookkeeping fills whole pages.
  size_t withOverhead = total + kAllocationOverhead;
  withOverhead = (withOverhead + 4095) / 4096 * 4096;
  return withOverhead - kAllocationOverhead;
}

void HeapBuffer::reportFailure(size_t bytes) {
  // The host takes an int; a larger request is reported as the largest it can hear of.
  if (AllocationFailureHook fail = gAllocationFailureHook.load(std::memory_order_acquire)) {
    fail(bytes > static_cast<size_t>(std::numeric_limits<int>::max())
             ? std::numeric_limits<int>::max()
             : static_cast<int>(bytes));
  }
}

bool HeapBuffer::reallocate(size_t bytes) {
  // A size of zero could make realloc free the block and return null, which would read as a
  // failure. On a real failure the old block stays valid, so data_ is replaced only after the
  // check.
  void* block = std::realloc(data_, bytes ? bytes : 1);
  if (!block) {
    reportFailure(bytes);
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
      reportFailure(newSize);
      return false;
    }
    if (!reallocate(allocationFor(newSize, granularity_))) return false;
  } else if (giveBack && allocated_ > 0) {
    // Memory goes back only when the new size is below half the allocation and more than four
    // granules under it. With granularity 4096, an allocation of 100000 shrinks below 50000, one
    // of 20000 below 3616, and one of 16384 or less never.
    size_t threshold = std::min(
        allocated_ / 2, allocated_ > 4 * granularity_ ? allocated_ - 4 * granularity_ : size_t{0});
    if (newSize < threshold) {
      // Giving memory back is only a saving: when even that fails the block stays as it is.
      void* block = std::realloc(data_, std::max<size_t>(newSize, 1));
      if (block) {
        data_ = static_cast<uint8_t*>(block);
        allocated_ = std::max<size_t>(newSize, 1);
      }
    }
  }
  size_ = newSize;
  return true;
}

bool HeapBuffer::reserve(size_t bytes) {
  if (bytes <= allocated_) return true;
  if (bytes > std::numeric_limits<size_t>::max() / 4) {
    reportFailure(bytes);
    return false;
  }
  return reallocate(bytes);
}

void HeapBuffer::shrinkToFit() {
  // At least one byte is kept, so an empty buffer retains a block and realloc is never asked for
  // zero.
  if (allocated_ <= std::max<size_t>(size_, 1)) return;
  if (void* block = std::realloc(data_, std::max<size_t>(size_, 1))) {
    data_ = static_cast<uint8_t*>(block);
    allocated_ = std::max<size_t>(size_, 1);
  }
}

uint8_t* HeapBuffer::grow(size_t count) {
  size_t old = size_;
  // A wrapped sum would look like a small size that fits, and the caller would write past the
  // block.
  if (count > std::numeric_limits<size_t>::max() - old) {
    reportFailure(count);
    return nullptr;
  }
  if (!resize(old + count)) return nullptr;
  return data_ + old;
}

uint8_t* HeapBuffer::append(const void* bytes, size_t count) {
  // Bytes taken from this buffer itself move when it grows: remember them by offset.
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  uintptr_t address = reinterpret_cast<uintptr_t>(from);
  uintptr_t start = reinterpret_cast<uintptr_t>(data_);
  // Only the start of the source is tested, and as integers, because ordering pointers into
  // unrelated blocks is not defined in C++.
  bool inside = data_ && address >= start && address < start + size_;
  size_t offset = inside ? address - start : 0;
  uint8_t* at = grow(count);
  if (!at || !count) return at;
  std::memmove(at, inside ? data_ + offset : from, count);
  return at;
}

}  // namespace morbex
