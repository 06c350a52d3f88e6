#pragma once
// The per-stream decoding state: frame set-up, the layer III bit reservoir, the layer lock,
// and the per-channel synthesis filters shared by layers II and III.

#include <cstddef>
#include <cstdint>

#include "mpeg/bit_reader.h"
#include "mpeg/layer2_decoder.h"
#include "mpeg/layer3_decoder.h"
#include "mpeg/mpeg_frame_header.h"
#include "mpeg/synthesis_filter.h"

namespace morbex {

class MpegDecoderState {
 public:
  // main_data_begin counts back at most 511 bytes (9 bits; 8 in MPEG-2 and 2.5): older bytes
  // are never read, so a ring of 512 holds all a frame can ask for.
  static constexpr size_t kReservoirSize = 512;

  MpegDecoderState();
  MpegDecoderState(const MpegDecoderState&) = delete;
  MpegDecoderState& operator=(const MpegDecoderState&) = delete;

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
  size_t reservoirFill() const { return reservoirFill_; }

 private:
  int decodeFrameBody(const MpegFrameHeader& header, const uint8_t* body, int bodySize,
                      double* output, bool reservoirOnly, int* outputCount);
  void appendToReservoir(const uint8_t* bytes, size_t count);
  // Copies the newest `count` reservoir bytes to dest (count <= reservoirFill_).
  void copyFromReservoir(uint8_t* dest, size_t count) const;

  MpegFrameHeader header_;
  int sideInfoLength_ = 0;
  int mainDataLength_ = 0;
  int layerLock_ = 0;
  int reservoirOnlyFrames_ = 0;
  size_t reservoirWrite_ = 0;
  size_t reservoirFill_ = 0;
  Layer3Decoder layer3_;
  Layer2Decoder layer2_;
  SynthesisFilter synthesis_[2];
  // The granules' main data made contiguous (reservoir bytes, then the rest of the frame) in
  // a block on the stack of the decoding call: a source keeps no room for it between frames.
  static constexpr size_t kMainDataCapacity = 512 + 4096;
  uint8_t reservoir_[kReservoirSize];
};

}  // namespace morbex
