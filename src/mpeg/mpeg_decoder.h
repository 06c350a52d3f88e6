#pragma once
// The buffered decoder: stream bytes go into the input queue, each decode step synchronises
// on and decodes at most one frame, and the decoded samples collect in the output queue as
// interleaved doubles.

#include <cstdint>

#include "base/byte_queue.h"
#include "base/heap_buffer.h"
#include "mpeg/mpeg_decoder_state.h"
#include "mpeg/mpeg_frame_header.h"

namespace morbex {

class MpegDecoder {
 public:
  static constexpr int kRequiredSyncCount = 2;
  // Bytes the search may skip between resets before every step fails.
  static constexpr int kSkipLimit = 262144;

  MpegDecoder();
  MpegDecoder(const MpegDecoder&) = delete;
  MpegDecoder& operator=(const MpegDecoder&) = delete;

  // [one owner] Finds, checks and decodes at most one frame from the input queue and
  // appends its samples (silence when the frame could not be decoded) to the output queue.
  // Returns 0, or -1 once more than kSkipLimit bytes were skipped since the last reset.
  int decodeStep();

  // [one owner] Empties both queues and re-initialises the decoding state; with full also
  // forgets the stream identity (the reference header and the sync count).
  void reset(bool full);

  // [one owner] Lets the search go on past kSkipLimit, for an owner that knows frames lie
  // ahead (a complete frame index); the queues and the decoding state are kept.
  void forgetSkippedBytes() { skippedBytes_ = 0; }

  // [one owner] True once a frame was accepted with a matching successor (or none yet).
  bool isSynchronised() const { return syncCount_ >= requiredSyncCount_; }

  ByteQueue& outputQueue() { return outputQueue_; }
  ByteQueue& inputQueue() { return inputQueue_; }
  MpegFrameHeader& header() { return header_; }
  const MpegFrameHeader& header() const { return header_; }
  uint32_t referenceHeader() const { return referenceHeader_; }
  int skippedBytes() const { return skippedBytes_; }
  int syncCount() const { return syncCount_; }

 private:
  ByteQueue outputQueue_;
  ByteQueue inputQueue_;
  MpegFrameHeader header_;
  MpegDecoderState state_;
  HeapBuffer frameBuffer_;
  int requiredSyncCount_ = kRequiredSyncCount;
  int skippedBytes_ = 0;
  uint32_t referenceHeader_ = 0;
  int syncCount_ = 0;
};

}  // namespace morbex
