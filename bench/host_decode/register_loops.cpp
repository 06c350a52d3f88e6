/*
 * Runs fixed arithmetic in registers and works out how many steps of it fill a given time. One
 * macro body serves three vector widths, and the processor is asked at run time which of them it
 * can execute. Calibration times a loop through a plain function pointer, so the integer and
 * vector loops are measured alike.
 */
#include "bench/host_decode/register_loops.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>

namespace morbex::bench {

namespace {

// Results land here so that the loops cannot be removed.
volatile unsigned long gIntegerSink;
volatile double gVectorSink;

// The body of the vector loops: eight chains of multiply-adds in registers of one width.
#define MORBEX_CHAINS(Vector, set1, mul, add, store, lanes)                          \
  constexpr int kChains = 8;                                                          \
  const Vector scale = set1(1.0000001);                                               \
  const Vector offset = set1(0.9999999);                                              \
  Vector chain[kChains];                                                              \
  for (int k = 0; k < kChains; ++k) chain[k] = set1(double(k));                       \
  for (long i = 0; i < steps; ++i) {                                                  \
    for (int k = 0; k < kChains; ++k) chain[k] = add(mul(chain[k], scale), offset);   \
  }                                                                                   \
  Vector sum = chain[0];                                                              \
  for (int k = 1; k < kChains; ++k) sum = add(sum, chain[k]);                         \
  double out[lanes];                                                                  \
  store(out, sum);                                                                    \
  gVectorSink = out[0];

// The target attribute permits AVX2 instructions in this function alone; call it only once the
// processor is known to have them, or it dies on an illegal instruction.
__attribute__((target("avx2"))) void avx2Arithmetic(long steps) {
  MORBEX_CHAINS(__m256d, _mm256_set1_pd, _mm256_mul_pd, _mm256_add_pd, _mm256_storeu_pd, 4)
}

__attribute__((target("avx512f"))) void avx512Arithmetic(long steps) {
  MORBEX_CHAINS(__m512d, _mm512_set1_pd, _mm512_mul_pd, _mm512_add_pd, _mm512_storeu_pd, 8)
}

double secondsOf(void (*loop)(long), long steps) {
  const auto start = std::chrono::steady_clock::now();
  loop(steps);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void integerChain(long steps) {
  unsigned long x = 1;
  // Unsigned arithmetic wraps on overflow, so any step count is well defined.
  for (long i = 0; i < steps; ++i) x = x * 6364136223846793005ul + 1442695040888963407ul;
  gIntegerSink = x;
}

void vectorArithmetic(long steps) {
  MORBEX_CHAINS(__m128d, _mm_set1_pd, _mm_mul_pd, _mm_add_pd, _mm_storeu_pd, 2)
}

#undef MORBEX_CHAINS

int widestVectorWidth() {
  __builtin_cpu_init();
  // Widest first: a processor with AVX-512F has AVX2 too, so the reverse order would never return
  // 8.
  if (__builtin_cpu_supports("avx512f")) return 8;
  if (__builtin_cpu_supports("avx2")) return 4;
  return 2;
}

void widestVectorArithmetic(long steps) {
  // Detected on the first call only; threads arriving together wait for that one initialisation.
  static const int width = widestVectorWidth();
  if (width == 8) avx512Arithmetic(steps);
  else if (width == 4) avx2Arithmetic(steps);
  else vectorArithmetic(steps);
}

long stepsLasting(void (*loop)(long), double seconds) {
  long steps = 1 << 20;
  double took = secondsOf(loop, steps);
  while (took < 0.05) {  // long enough for the clock and the scale below to be steady
    steps *= 4;
    took = secondsOf(loop, steps);
  }
  // Scales linearly from the last run: 4194304 steps in 0.08 s, with 2 s wanted, give 104857600.
  // The loop above leaves took at 0.05 or more, so the division is sound, and a tiny request still
  // yields one step.
  return std::max(1L, long(double(steps) * seconds / took));
}

}  // namespace morbex::bench
