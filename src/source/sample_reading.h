#pragma once
// Turning the host's block requests into decoding: continue where a context stands or seek
// ahead of the target through the frame index (byteOffsetForSample), drop the surplus and the
// encoder delay, map the channels and resample through the host when the rates differ.

#include <morbex/host_abi.h>

#include <cstdint>

namespace morbex {

class Mp3Source;
struct Mp3DecodeContext;
struct Mp3FileInfo;

// Blocks whose start lies within this many samples of where the context stands continue
// without a seek (absorbs the rounding of block times).
inline constexpr double kContinuityTolerance = 8.0;

// [one owner] Fills transfer from context for source (framesWritten is set).
void readIntoContext(Mp3Source& source, Mp3DecodeContext& context, SampleTransfer& transfer);

// [one owner] Repositions context for the source sample target at the file's rate:
// through the frame index when it is complete, else proportionally. blockTime is the block's
// start time in seconds, which the position is taken from.
void seekContext(const Mp3Source& source, const Mp3FileInfo& info, Mp3DecodeContext& context,
                 int64_t target, double blockTime);

}  // namespace morbex
