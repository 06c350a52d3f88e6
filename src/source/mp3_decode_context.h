#pragma once
// One open view of an MPEG file: a file reader and a decoder positioned somewhere in it. A
// context is either idle in its shared file's list or owned outright by one read.

#include <morbex/host_abi.h>

#include <cstdint>
#include <memory>

#include "fileio/file_reader.h"
#include "mpeg/mpeg_decoder.h"

namespace morbex {

class Mp3Source;

struct Mp3DecodeContext {
  static constexpr int64_t kPositionNew = -10000000;
  static constexpr int64_t kPositionOtherOwner = -1000;
  static constexpr int64_t kPositionDiscontinuous = -100000;

  uint32_t holdUntil = 0;            // tick; 0 = free for anyone at once
  const Mp3Source* owner = nullptr;  // released it last; only compared, never followed
  Mp3DecodeContext* next = nullptr;
  std::unique_ptr<Resampler> resampler;  // the host's, destroyed through its interface
  bool resamplerTried = false;
  int64_t position = kPositionNew;  // source sample of the next sample leaving the decoder
  int64_t outputPosition = 0;       // samples delivered since the last seek, from its target
  MpegDecoder decoder;
  uint32_t bytePos = 0;  // file offset of the next byte to read, as the description counts
  // What to add to a description's offset for the reader's file: not 0 when the reader is on
  // a file that replaced the one described, with the same audio behind a tag of another size.
  int64_t byteShift = 0;
  int64_t skip = 0;      // decoded samples to drop (negative: silence to deliver)
  bool delayPending = true;
  // Set by a seek, cleared with every reason to reposition: a context whose position is only a
  // marker value must never pass for positioned, whatever the block time.
  bool positioned = false;
  uint32_t seekCount = 0;  // diagnostics: repositionings so far
  std::unique_ptr<FileReader> reader;

  Mp3DecodeContext() = default;
  Mp3DecodeContext(const Mp3DecodeContext&) = delete;
  Mp3DecodeContext& operator=(const Mp3DecodeContext&) = delete;
};

}  // namespace morbex
