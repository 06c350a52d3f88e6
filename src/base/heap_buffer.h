#pragma once
// A growable heap block with the module's growth rule: a used size, an allocated size and a
// reserve chosen so that allocations come in page-friendly sizes. Failed allocations are
// reported to the host and leave the buffer as it was.

#include <cstddef>
#include <cstdint>

namespace morbex {

// Where a failed allocation is reported, with the bytes asked for (capped to what an int
// holds). Base knows nothing of the host: the entry points this at the host's handler.
using AllocationFailureHook = void (*)(int bytes);
// [any thread] Sets the hook; null reports nothing.
void setAllocationFailureHook(AllocationFailureHook hook);

class HeapBuffer {
 public:
  static constexpr size_t kDefaultGranularity = 4096;
  static constexpr size_t kMinReserve = 4096;
  static constexpr size_t kMaxReserve = 4194304;
  static constexpr size_t kAllocationOverhead = 96;

  explicit HeapBuffer(size_t granularity = kDefaultGranularity);
  ~HeapBuffer();
  HeapBuffer(HeapBuffer&& other) noexcept;
  HeapBuffer& operator=(HeapBuffer&& other) noexcept;
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t allocated() const { return allocated_; }
  bool empty() const { return size_ == 0; }

  // [one owner] Sets the used size. Growing past the allocation reallocates with the reserve;
  // with giveBack a shrink may hand memory back. Returns false (contents and size unchanged)
  // when the allocation fails.
  bool resize(size_t newSize, bool giveBack = false);

  // [one owner] Appends bytes; returns the start of the new bytes, or null on failure.
  uint8_t* append(const void* bytes, size_t count);
  // [one owner] Grows by count uninitialised bytes; returns their start, or null on failure.
  uint8_t* grow(size_t count);

  void clear(bool giveBack = false) { resize(0, giveBack); }

  // [one owner] Makes the allocation hold at least bytes, exactly that many when it grows, so
  // that a buffer whose largest use is known needs no growth reserve. Returns false (buffer
  // unchanged) when the allocation fails.
  bool reserve(size_t bytes);
  // [one owner] Hands back the allocation beyond the used size (a buffer that no longer
  // grows). Keeps the block when the allocator cannot shrink it.
  void shrinkToFit();

  template <typename T>
  T* as() {
    return reinterpret_cast<T*>(data_);
  }
  template <typename T>
  const T* as() const {
    return reinterpret_cast<const T*>(data_);
  }

  // The allocation the growth rule picks for a used size that no longer fits.
  static size_t allocationFor(size_t newSize, size_t granularity = kDefaultGranularity);

  // [any thread] Reports a failed allocation of bytes as a HeapBuffer does, for the blocks of
  // fixed size that are allocated outside one.
  static void reportFailure(size_t bytes);

 private:
  bool reallocate(size_t bytes);

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t allocated_ = 0;
  size_t granularity_;
};

}  // namespace morbex
