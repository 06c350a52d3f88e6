#pragma once
// The module's 32-bit millisecond tick. It wraps every 49.7 days, so ages and reservations are
// always differences taken in unsigned 32-bit arithmetic.

#include <cstdint>

namespace morbex {

// [any thread] Milliseconds since an arbitrary origin, modulo 2^32.
uint32_t tickCount();

// [any thread] now - then, correct across a wrap of the counter.
constexpr uint32_t tickDifference(uint32_t now, uint32_t then) { return now - then; }

}  // namespace morbex
