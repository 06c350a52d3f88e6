/*
 * Packs the arguments into a zeroed transfer record, has the source fill it, and clamps the count
 * it reports, so a negative or oversized answer never reaches the caller.
 */
#include "runtime/source_block.h"

#include <algorithm>

namespace morbex::host {

int readSourceBlock(AudioSource& source, double startTime, double rate, int channels, int frames,
                    double* samples, bool jump) {
  SampleTransfer transfer{};
  transfer.startTime = startTime;
  transfer.sampleRate = rate;
  transfer.channels = channels;
  transfer.frames = frames;
  transfer.samples = samples;
  transfer.continuityMarker = jump ? kDiscontinuousBlock : 0.0;
  source.readSamples(&transfer);
  return std::clamp(transfer.framesWritten, 0, frames);
}

}  // namespace morbex::host
