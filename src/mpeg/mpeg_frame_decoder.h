#pragma once
// The frame decoder: the one call from a frame's bytes to its samples. It keeps what a stream's
// frames carry over from one to the next (the layer III bit reservoir and overlap, the layer
// lock, the per-channel synthesis filters shared by every layer) and knows nothing of
// where the frames come from: finding them in a byte stream is MpegDecoder's part.

#include <cstddef>
#include <cstdint>

#include "mpeg/bit_reader.h"
#include "mpeg/bit_reservoir.h"
#include "mpeg/layer1_decoder.h"
#include "mpeg/layer2_decoder.h"
#include "mpeg/layer3_decoder.h"
#include "mpeg/mpeg_frame_header.h"
#include "mpeg/synthesis_filter.h"

namespace morbex {

class MpegFrameDecoder {
 public:
  MpegFrameDecoder();
  MpegFrameDecoder(const MpegFrameDecoder&) = delete;
  MpegFrameDecoder& operator=(const MpegFrameDecoder&) = delete;

  // [one owner] Empties the reservoir, the overlap and synthesis history and the layer lock;
  // builds the process-wide tables on first use.
  void init();

  // [one owner] The next `frames` frames only put their main data into the bit reservoir and
  // produce no samples (decodeFrame returns 1), leaving the rest of the state as it is: for a
  // seek, whose first frames serve only to fill the reservoir. init() cancels it.
  void fillReservoirOnly(int frames) { reservoirOnlyFrames_ = frames > 0 ? frames : 0; }

  // [one owner] Decodes one frame whose header was accepted. body/bodySize is the frame
  // after its 4 header bytes; output receives samplesPerFrame x channels interleaved
  // doubles. Returns 0 when samples were produced, 1 when the frame produced none (output
  // untouched, e.g. a short reservoir), -1 when the frame is rejected (another layer than the
  // first decoded, or damaged Huffman data). outputCount receives the values written. After a
  // frame without samples the overlap and synthesis history are cleared.
  int decodeFrame(uint32_t headerWord, const MpegFrameHeader& header, const uint8_t* body,
                  int bodySize, double* output, int samplesPerFrame, int* outputCount);

  // [one owner] The synthesis filter bank of a channel (0 or 1).
  SynthesisFilter& synthesisFilter(int channel) { return synthesis_[channel & 1]; }
  const MpegFrameHeader& header() const { return header_; }
  int layerLock() const { return layerLock_; }
  size_t reservoirFill() const { return reservoir_.fill(); }

 private:
  int decodeFrameBody(const MpegFrameHeader& header, const uint8_t* body, int bodySize,
                      double* output, bool reservoirOnly, int* outputCount);

  MpegFrameHeader header_;
  int sideInfoLength_ = 0;
  int mainDataLength_ = 0;
  int layerLock_ = 0;
  int reservoirOnlyFrames_ = 0;
  Layer3Decoder layer3_;
  Layer2Decoder layer2_;
  SynthesisFilter synthesis_[2];
  // The granules' main data made contiguous (reservoir bytes, then the rest of the frame) in
  // a block on the stack of the decoding call: a source keeps no room for it between frames.
  static constexpr size_t kMainDataCapacity = BitReservoir::kCapacity + 4096;

  BitReservoir reservoir_;
};

}  // namespace morbex
