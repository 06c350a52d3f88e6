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

  // [one owner] Filters one time slot of two channels at once (the same results as two
  // synthesize calls): 64 samples written to out, interleaved left, right.
  static void synthesizeStereo(SynthesisFilter& left, SynthesisFilter& right,
                               const double leftSubbands[32], const double rightSubbands[32],
                               double* out);

 private:
  // Moves to the slot of V that the next time slot fills and returns it.
  double* nextSlot();
  // The 32 output samples from the 16 most recent slots.
  void windowOutput(double* out, int stride) const;

  // The V vector as 16 slots of 64 values; slot_ is the most recent one.
  alignas(64) double v_[16][64];
  int slot_ = 0;
};

}  // namespace morbex
