#pragma once
// The layer III IMDCT with its window and overlap-add, one granule and channel at a time: the
// 18 lines of each subband become its 18 samples of the granule, one independent transform
// per vector lane at the SIMD level in use (simd_level.h). A file of its own, apart from the
// decoder's parsing, because its loops are pure arithmetic: the fuzz build compiles them
// without coverage counters, which cost more there than the work itself and guard no branch on
// the input.

namespace morbex {

// The subbands below `limit` of one granule and channel: long ones below `longSubbands`
// (subbands 0 and 1 with the window `lowWindowType`, the others with `windowType`: 0 normal,
// 1 start, 2 none, 3 stop), short ones from there up. x holds the granule's 576 lines, 18 a
// subband; out and overlap are [time slot][subband].
struct HybridRun {
  const double* x;
  int limit;
  int longSubbands;
  int lowWindowType;
  int windowType;
  double (*overlap)[32];
  double (*out)[32];
};

// [any thread] For each subband below run.limit: out gets the first half of the windowed
// outputs plus the overlap, the overlap keeps the second half. Subbands from limit up are
// left as they are.
void transformHybridGranule(const HybridRun& run);

}  // namespace morbex
