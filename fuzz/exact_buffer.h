#pragma once
// A buffer of exactly the size asked for as far as the address sanitizer is concerned, kept
// from one use to the next: what lies beyond the size asked for is poisoned, so that a write
// past it trips the sanitizer as a fresh allocation of that size would, without the cost of
// allocating, clearing and freeing a large block on every read of every run.

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <memory>

namespace fuzz {

class ExactBuffer {
 public:
  ExactBuffer() = default;
  ExactBuffer(const ExactBuffer&) = delete;
  ExactBuffer& operator=(const ExactBuffer&) = delete;
  ~ExactBuffer() { ASAN_UNPOISON_MEMORY_REGION(data_.get(), capacity_ * sizeof(double)); }

  // count doubles, their values left from earlier uses (null for none).
  double* get(size_t count) {
    if (count > capacity_) {
      ASAN_UNPOISON_MEMORY_REGION(data_.get(), capacity_ * sizeof(double));
      data_.reset(new double[count]);
      capacity_ = count;
    }
    ASAN_UNPOISON_MEMORY_REGION(data_.get(), count * sizeof(double));
    ASAN_POISON_MEMORY_REGION(data_.get() + count, (capacity_ - count) * sizeof(double));
    return count == 0 ? nullptr : data_.get();
  }

 private:
  std::unique_ptr<double[]> data_;
  size_t capacity_ = 0;
};

}  // namespace fuzz
