#pragma once
// Double vectors of the decoder core's transforms (GCC and Clang vector extension) and the
// few moves between them. A lane holds one independent transform, so a vector computes in
// each lane exactly what the scalar code computes. Code on these types is written once and
// compiled into functions with a target attribute per level (simd_level.h); a type wider
// than the level's registers is carried in several of them.
//
// Everything here is inlined into its caller: a function taking or returning a vector by
// value would pass it differently under each target.

#include <cstring>

namespace morbex::simd {

typedef double V2 __attribute__((vector_size(16)));
typedef double V4 __attribute__((vector_size(32)));
typedef double V8 __attribute__((vector_size(64)));

template <typename V>
constexpr int kLanes = int(sizeof(V) / sizeof(double));

#define MORBEX_SIMD_INLINE inline __attribute__((always_inline))

// Unaligned load and store (a double is its own one-lane vector).
template <typename V>
MORBEX_SIMD_INLINE void load(V& v, const double* p) {
  __builtin_memcpy(&v, p, sizeof(V));
}
template <typename V>
MORBEX_SIMD_INLINE void store(double* p, const V& v) {
  __builtin_memcpy(p, &v, sizeof(V));
}

// A constant in eight copies: a vector of any width loads it whole, where a single double
// would be loaded and then spread across the lanes (two instructions under SSE2).
struct alignas(64) Splat {
  double lanes[8];
  void set(double value) {
    for (double& lane : lanes) lane = value;
  }
};

// Returned by value, unlike the other helpers: held in a reference first, the IMDCT's
// constants cost AVX2 a tenth of its speed. GCC's note that a vector returned without the
// caller's target changes the calling convention is off for the core (its CMakeLists.txt):
// always inlined, the function is never called.
template <typename V>
MORBEX_SIMD_INLINE V broadcast(const Splat& s) {
  if constexpr (kLanes<V> == 1) {
    return s.lanes[0];
  } else {
    V v;
    load(v, s.lanes);
    return v;
  }
}

// Makes the compiler hold v in a register from here on (no instruction). Left to itself,
// GCC reloads a window value for every product it feeds (SSE2, AVX2: 16 registers), which
// makes the window sums wait on loads. Not for AVX-512 vectors ("x" names only the first
// 16 registers; with 32 the question does not arise). Clang checks the constraint against
// this function's own target, where a four-lane vector has no register: there only two.
template <typename V>
MORBEX_SIMD_INLINE void inRegister(V& v) {
#if defined(__clang__)
  if constexpr (kLanes<V> <= 2) asm("" : "+x"(v));
#else
  if constexpr (kLanes<V> <= 4) asm("" : "+x"(v));
#endif
}

// rows[r] holds lanes of row r; afterwards rows[c] holds column c: an in-register transpose
// of a kLanes x kLanes block.
template <typename V>
MORBEX_SIMD_INLINE void transpose(V* rows) {
  if constexpr (kLanes<V> == 1) {
    (void)rows;
  } else if constexpr (kLanes<V> == 2) {
    const V a = __builtin_shufflevector(rows[0], rows[1], 0, 2);
    const V b = __builtin_shufflevector(rows[0], rows[1], 1, 3);
    rows[0] = a;
    rows[1] = b;
  } else if constexpr (kLanes<V> == 4) {
    const V t0 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 2, 6);
    const V t1 = __builtin_shufflevector(rows[0], rows[1], 1, 5, 3, 7);
    const V t2 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 2, 6);
    const V t3 = __builtin_shufflevector(rows[2], rows[3], 1, 5, 3, 7);
    rows[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    rows[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    rows[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    rows[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
  } else {
    static_assert(kLanes<V> == 8);
    V a[8], b[8];
    for (int i = 0; i < 4; ++i) {
      a[2 * i] = __builtin_shufflevector(rows[2 * i], rows[2 * i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
      a[2 * i + 1] =
          __builtin_shufflevector(rows[2 * i], rows[2 * i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    for (int h = 0; h < 8; h += 4) {
      b[h + 0] = __builtin_shufflevector(a[h + 0], a[h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
      b[h + 2] = __builtin_shufflevector(a[h + 0], a[h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
      b[h + 1] = __builtin_shufflevector(a[h + 1], a[h + 3], 0, 1, 8, 9, 4, 5, 12, 13);
      b[h + 3] = __builtin_shufflevector(a[h + 1], a[h + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int c = 0; c < 4; ++c) {
      rows[c] = __builtin_shufflevector(b[c], b[c + 4], 0, 1, 2, 3, 8, 9, 10, 11);
      rows[c + 4] = __builtin_shufflevector(b[c], b[c + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
  }
}

// Puts the lanes of v in the opposite order.
template <typename V>
MORBEX_SIMD_INLINE void reverse(V& v) {
  if constexpr (kLanes<V> == 2)
    v = __builtin_shufflevector(v, v, 1, 0);
  else if constexpr (kLanes<V> == 4)
    v = __builtin_shufflevector(v, v, 3, 2, 1, 0);
  else if constexpr (kLanes<V> == 8)
    v = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
}

// Stores a and b interleaved: p[2i] = a[i], p[2i + 1] = b[i].
template <typename V>
MORBEX_SIMD_INLINE void storeInterleaved(double* p, const V& a, const V& b) {
  if constexpr (kLanes<V> == 1) {
    p[0] = a;
    p[1] = b;
  } else if constexpr (kLanes<V> == 2) {
    store(p, V(__builtin_shufflevector(a, b, 0, 2)));
    store(p + 2, V(__builtin_shufflevector(a, b, 1, 3)));
  } else if constexpr (kLanes<V> == 4) {
    // Pairs within each half, then the halves: four shuffles for the two vectors.
    const V low = __builtin_shufflevector(a, b, 0, 4, 2, 6);   // a0 b0 a2 b2
    const V high = __builtin_shufflevector(a, b, 1, 5, 3, 7);  // a1 b1 a3 b3
    store(p, V(__builtin_shufflevector(low, high, 0, 1, 4, 5)));
    store(p + 4, V(__builtin_shufflevector(low, high, 2, 3, 6, 7)));
  } else {
    store(p, V(__builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11)));
    store(p + 8, V(__builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15)));
  }
}

// Stores a and b interleaved, their lanes in the opposite order: p[2i] = a[W-1-i],
// p[2i + 1] = b[W-1-i]; with `count` below 2W only the first `count` values.
template <typename V>
MORBEX_SIMD_INLINE void storeInterleavedReversed(double* p, V a, V b, int count = 2 * kLanes<V>) {
  if constexpr (kLanes<V> == 4) {
    const V low = __builtin_shufflevector(a, b, 0, 4, 2, 6);        // a0 b0 a2 b2
    const V high = __builtin_shufflevector(a, b, 1, 5, 3, 7);       // a1 b1 a3 b3
    store(p, V(__builtin_shufflevector(high, low, 2, 3, 6, 7)));    // a3 b3 a2 b2
    const V rest = __builtin_shufflevector(high, low, 0, 1, 4, 5);  // a1 b1 a0 b0
    if (count == 8) {
      store(p + 4, rest);
    } else {
      std::memcpy(p + 4, &rest, sizeof(double) * size_t(count - 4));
    }
  } else {
    reverse(a);
    reverse(b);
    if (count == 2 * kLanes<V>) {
      storeInterleaved(p, a, b);
    } else {
      double pair[2 * kLanes<V>];
      storeInterleaved(pair, a, b);
      std::memcpy(p, pair, sizeof(double) * size_t(count));
    }
  }
}

}  // namespace morbex::simd
