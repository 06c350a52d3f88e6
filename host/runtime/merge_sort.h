#pragma once

#include <cstddef>

namespace morbex::host {

// [any thread] The "__mergesort" host function: a stable sort of count records of itemSize
// bytes each. scratch, when not null, must hold count x itemSize bytes; otherwise the sort
// allocates its own and, when that fails, falls back to a stable in-place insertion sort.
void hostMergeSort(void* items, size_t count, size_t itemSize,
                   int (*compare)(const void*, const void*), void* scratch);

}  // namespace morbex::host
