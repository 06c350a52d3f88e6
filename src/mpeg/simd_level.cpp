#include "mpeg/simd_level.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>

namespace morbex {

namespace {

SimdLevel detectSimdLevel() {
  // Not an ifunc: a resolver runs while the program is still being relocated, before a
  // sanitizer runtime is ready, and ThreadSanitizer builds crash there.
  __builtin_cpu_init();
  // libgcc's answers include the operating system's consent (the saved register state).
  if (__builtin_cpu_supports("avx512f")) return SimdLevel::kAvx512;
  if (__builtin_cpu_supports("avx2")) return SimdLevel::kAvx2;
  return SimdLevel::kSse2;
}

// -1 until first asked; then the level in use. A plain atomic: no teardown.
std::atomic<int> gActiveLevel{-1};

}  // namespace

SimdLevel supportedSimdLevel() {
  static const SimdLevel supported = detectSimdLevel();  // thread-safe one-time detection
  return supported;
}

SimdLevel activeSimdLevel() {
  const int level = gActiveLevel.load(std::memory_order_relaxed);
  if (level >= 0) return SimdLevel(level);
  // Read once, at the first frame any decoder decodes.
  const SimdLevel chosen = cappedSimdLevel(supportedSimdLevel(), std::getenv("MORBEX_SIMD"));
  int expected = -1;
  gActiveLevel.compare_exchange_strong(expected, int(chosen), std::memory_order_relaxed);
  return SimdLevel(gActiveLevel.load(std::memory_order_relaxed));
}

SimdLevel cappedSimdLevel(SimdLevel supported, const char* setting) {
  if (setting == nullptr) return supported;
  struct Named {
    const char* name;
    SimdLevel level;
  };
  static constexpr Named kNames[] = {{"scalar", SimdLevel::kScalar},
                                     {"sse2", SimdLevel::kSse2},
                                     {"avx2", SimdLevel::kAvx2},
                                     {"avx512", SimdLevel::kAvx512}};
  for (const Named& named : kNames) {
    if (::strcasecmp(setting, named.name) == 0) {
      return named.level < supported ? named.level : supported;
    }
  }
  return supported;
}

void setSimdLevel(SimdLevel level) {
  const SimdLevel supported = supportedSimdLevel();
  gActiveLevel.store(int(level > supported ? supported : level), std::memory_order_relaxed);
}

const char* simdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::kScalar:
      return "scalar";
    case SimdLevel::kSse2:
      return "SSE2";
    case SimdLevel::kAvx2:
      return "AVX2";
    case SimdLevel::kAvx512:
      return "AVX-512";
  }
  return "?";
}

}  // namespace morbex
