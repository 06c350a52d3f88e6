/*
 * Sorts fixed-size records of unknown type stably, copying them as raw bytes and ordering them
 * only through compare. With a second area as large as the input, from the caller or allocated
 * here, it merges runs that double in length, reading one area and writing the other. Without one
 * it sorts by insertion, holding a single record aside.
 */
#include "runtime/merge_sort.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace morbex::host {
namespace {

using Compare = int (*)(const void*, const void*);

// Finds the slot first and moves only then, so record i stays in place for the comparisons. With
// keys 2 5 7 3 and i = 3, j ends at 1: 5 and 7 shift up one and 3 goes into slot 1.
void insertionSort(unsigned char* base, size_t count, size_t size, Compare compare,
                   unsigned char* hold) {
  for (size_t i = 1; i < count; ++i) {
    size_t j = i;
    // Moving only past strictly greater records keeps equal ones in their order.
    while (j > 0 && compare(base + (j - 1) * size, base + i * size) > 0) --j;
    if (j == i) continue;
    std::memcpy(hold, base + i * size, size);
    std::memmove(base + (j + 1) * size, base + j * size, (i - j) * size);
    std::memcpy(base + j * size, hold, size);
  }
}

}  // namespace

void hostMergeSort(void* items, size_t count, size_t itemSize, Compare compare, void* scratch) {
  if (items == nullptr || compare == nullptr || itemSize == 0 || count < 2) return;
  // A byte count that would overflow leaves the items in their given order.
  if (count > SIZE_MAX / itemSize) return;
  auto* base = static_cast<unsigned char*>(items);
  const size_t bytes = count * itemSize;
  unsigned char* owned = nullptr;
  auto* work = static_cast<unsigned char*>(scratch);
  if (work == nullptr) {
    owned = new (std::nothrow) unsigned char[bytes];
    work = owned;
  }
  if (work == nullptr) {
    unsigned char* hold = new (std::nothrow) unsigned char[itemSize];
    if (hold != nullptr) insertionSort(base, count, itemSize, compare, hold);
    delete[] hold;
    return;
  }
  // Bottom-up merging between the two areas; the left run wins ties, which keeps it stable.
  unsigned char* from = base;
  unsigned char* to = work;
  // Five records take passes of width 1, 2 and 4. In the second pass the fifth has no partner run
  // (mid = right = 5) and is just copied.
  for (size_t width = 1; width < count; width *= 2) {
    for (size_t left = 0; left < count; left += 2 * width) {
      const size_t mid = std::min(left + width, count);
      const size_t right = std::min(left + 2 * width, count);
      size_t i = left;
      size_t j = mid;
      size_t k = left;
      while (i < mid && j < right) {
        if (compare(from + j * itemSize, from + i * itemSize) < 0) {
          std::memcpy(to + k++ * itemSize, from + j++ * itemSize, itemSize);
        } else {
          std::memcpy(to + k++ * itemSize, from + i++ * itemSize, itemSize);
        }
      }
      if (i < mid) {
        std::memcpy(to + k * itemSize, from + i * itemSize, (mid - i) * itemSize);
        k += mid - i;
      }
      if (j < right) std::memcpy(to + k * itemSize, from + j * itemSize, (right - j) * itemSize);
    }
    std::swap(from, to);
  }
  // After an odd number of passes the result lies in the work area.
  if (from != base) std::memcpy(base, from, bytes);
  delete[] owned;
}

}  // namespace morbex::host
