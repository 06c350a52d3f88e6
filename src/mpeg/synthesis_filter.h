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

  // [any thread] Whether the active SIMD level reads two channels' subband samples in the
  // layout of slot pairs straight into its transforms (SSE2, AVX2), which then saves their
  // transposes; at the other levels synthesizePairedSlots goes through synthesizeBlock.
  static bool takesPairedSlots();

  // [one owner of each filter] synthesizeBlock for two channels whose subband samples lie in
  // pairs of slots: subband k of slot s in channel c at lanes[128 (s / 2) + 4 k + 2 (s % 2) + c]
  // (the four transforms of two slots side by side); slots is even, at most 12. The same
  // results as synthesizeBlock.
  static void synthesizePairedSlots(SynthesisFilter* filters, const double* lanes, int slots,
                                    double* out);

  // Internals of the block functions (synthesis_filter.cpp): the slot the next time slot
  // fills, and the history laid out for the window sums.
  static constexpr int kPositions = 17;
  int advance();
  int newest() const { return slot_; }
  double* slotRow(int position) { return ring_[position]; }
  double* slotMiddle(int position) { return &middle_[position]; }

 private:
  // The V vector of the 17 most recent slots (one more than a slot's window sums read, so
  // that two slots can be filled before the sums of both). Of each slot's 64 values only 33
  // are kept: its first half is antisymmetric about value 16 (which is 0) and its second half
  // symmetric about value 48, so values 0..15 and 32..47 (ring_[s][0..15] and [16..31]) and
  // value 48 (middle_[s]) give the rest; values 32..48 are kept negated (the window carries
  // their sign). Each slot is stored twice, at s and s + 17, so that the 17 most recent ones
  // lie at ring_[slot_ .. slot_ + 16], the most recent first: the window sums read them at
  // fixed offsets.
  alignas(64) double ring_[2 * kPositions][32];
  alignas(64) double middle_[2 * kPositions];
  int slot_ = 0;
};

}  // namespace morbex
