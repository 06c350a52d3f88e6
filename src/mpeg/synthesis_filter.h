#pragma once
// The polyphase synthesis filter bank of one channel, shared by layers II and III: 32
// subband samples in, 32 PCM samples out at full scale 1.0 (nothing is clipped).

#include <cstdint>

namespace morbex {

class SynthesisFilter {
 public:
  SynthesisFilter() { reset(); }

  // [one owner] Clears the filter history (the next output starts from silence).
  void reset();

  // [one owner] Filters one time slot: subbands[0..31] in, 32 samples written to out[0],
  // out[stride], ... out[31 * stride]. Allocation-free.
  void synthesize(const double subbands[32], double* out, int stride);

  // [one owner of each filter] Filters `slots` time slots of `channels` (1 or 2) channels,
  // channel c through filters[c]: subbands[c] holds 32 subband samples a slot, slot after
  // slot. Writes 32 samples a slot and channel to out, interleaved by channel. The same
  // results as one synthesize call a slot and channel, at any SIMD level. Allocation-free.
  static void synthesizeBlock(SynthesisFilter* filters, int channels,
                              const double* const subbands[2], int slots, double* out);

  // Moves to the slot of V that the next time slot fills and returns it.
  double* nextSlot();
  // The rows the window sums read: the 16 most recent slots, alternately their first and
  // second halves.
  void recentRows(const double* rows[16]) const;

 private:

  // The V vector as 16 slots of 64 values; slot_ is the most recent one.
  alignas(64) double v_[16][64];
  int slot_ = 0;
};

}  // namespace morbex
