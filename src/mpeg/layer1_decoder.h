#pragma once
// Layer I subband decoding of one frame (ISO/IEC 11172-3 clause 2.4.3.2, also for the half
// sample rates of ISO/IEC 13818-3): the allocation and scale factor of each subband, then
// twelve time slots of one sample a subband, requantised and filtered in one block of twelve
// synthesis rows.

#include <cstddef>
#include <cstdint>

#include "mpeg/mpeg_frame_header.h"
#include "mpeg/synthesis_filter.h"

namespace morbex {

class Layer1Decoder {
 public:
  static constexpr int kSamplesPerFrame = 384;

  // [any thread] The first subband whose samples both channels share: 4 x (modeExtension + 1)
  // for joint stereo, 32 (none shared) otherwise.
  static int jointStereoBound(const MpegFrameHeader& header);

  // [one owner of the filters] Decodes the bytes after the 4 header bytes (CRC word
  // included) of one layer I frame: writes 384 x channels interleaved values to output
  // through filters (one per channel) and returns 384, or returns 0 with output and filters
  // untouched when an allocation holds the forbidden code 15. The CRC word is skipped unread;
  // fields beyond bodySize read as zeros; the reserved scale factor 63 silences its subband.
  static int decodeBody(const MpegFrameHeader& header, const uint8_t* body, size_t bodySize,
                        SynthesisFilter* filters, double* output);
};

}  // namespace morbex
