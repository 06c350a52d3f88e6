#pragma once
// One block of samples read from a source, as every reader in the host asks for it: at the
// source's own rate and channel count, 64-bit interleaved, each block either following the one
// before or a jump.

#include <morbex/host_abi.h>

namespace morbex::host {

// The frames of a host-sized block: what the host reads from a source, or pushes to a sink, a
// block at a time, as a playing or rendering host does.
inline constexpr int kHostBlockFrames = 4096;

// [the thread that reads source] Reads up to frames frames of channels interleaved values,
// starting startTime seconds into the source at rate, into samples; jump marks the block as not
// following the one read before. Returns the frames written, within [0, frames].
int readSourceBlock(AudioSource& source, double startTime, double rate, int channels, int frames,
                    double* samples, bool jump);

}  // namespace morbex::host
