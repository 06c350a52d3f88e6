#pragma once
// Which vector instructions the decoder core's transforms use, chosen at run time. Every
// level computes each output value with the same operations in the same order as the scalar
// code (lanes are independent transforms, never a reordered sum, and the core is built
// without fused multiply-add), so all of them give bit-identical samples; they differ only
// in speed.

namespace morbex {

enum class SimdLevel : int {
  kScalar = 0,  // one value at a time: the reference the others are held against
  kSse2 = 1,    // two doubles a register: every x86-64 processor
  kAvx2 = 2,    // four
  kAvx512 = 3,  // eight
};

// [any thread] The widest level this processor and its operating system support.
SimdLevel supportedSimdLevel();

// [any thread] The level the transforms use now: the supported one, or the lower one that the
// environment variable MORBEX_SIMD names (scalar, sse2, avx2 or avx512: a cap, for bug reports
// and measurements), unless setSimdLevel chose another.
SimdLevel activeSimdLevel();

// [any thread] The level a MORBEX_SIMD value caps supported to: the lower of the two. Null, an
// empty or an unknown value caps nothing. Case does not matter.
SimdLevel cappedSimdLevel(SimdLevel supported, const char* setting);

// [any thread] For tests and benchmarks: use `level` from now on, or the supported level
// when `level` is above it. Decoders in use pick the change up at their next frame.
void setSimdLevel(SimdLevel level);

const char* simdLevelName(SimdLevel level);

}  // namespace morbex
