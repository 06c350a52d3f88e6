#pragma once
// The loop that moves a file's bytes into a decoder, shared by probing and reading: chunks
// read up to a limit into the decoder's input queue, one decode step after each top-up,
// until the caller has what it wants or a stop rule ends it.

#include <cstdint>

#include "fileio/file_reader.h"
#include "mpeg/mpeg_decoder.h"

namespace morbex {

// The size of the file reads fed to the decoder.
inline constexpr int kReadChunkBytes = 4096;

class DecoderFeed {
 public:
  struct StopRules {
    // Stop as soon as a read gives nothing (probing). Otherwise what is queued is still
    // decoded, until a step neither adds output nor passes over any input.
    bool stopAtEndOfData = false;
    // The decoder gives up after MpegDecoder::kSkipLimit bytes without a frame. When the
    // bytes searched so far end before this offset (the end of a complete index's frames: a
    // large tag between two joined files, a long damaged stretch), the search goes on, since
    // the audio does not end there. 0: giving up stops the feed.
    uint32_t searchOnBefore = 0;
  };

  // [one owner] Reads through reader, whose position is bytePos (+ shift: the reader's file
  // may hold the audio at other offsets, mp3_decode_context.h), up to readEnd; bytePos is
  // advanced with every byte queued.
  DecoderFeed(MpegDecoder& decoder, FileReader& reader, uint32_t& bytePos, uint32_t readEnd,
              StopRules rules, int64_t shift = 0)
      : decoder_(decoder),
        reader_(reader),
        bytePos_(bytePos),
        readEnd_(readEnd),
        rules_(rules),
        shift_(shift) {}
  DecoderFeed(const DecoderFeed&) = delete;
  DecoderFeed& operator=(const DecoderFeed&) = delete;

  // [one owner] Feeds and steps the decoder until done() (asked before every round) returns
  // true or a stop rule ends the feed.
  template <typename Done>
  void runUntil(Done&& done) {
    while (!done()) {
      topUp();
      if (endOfData_ && rules_.stopAtEndOfData) return;
      if (!step()) return;
    }
  }

  // [one owner] Bytes read from the file so far, for the host's disk counters.
  int64_t bytesRead() const { return bytesRead_; }

 private:
  // Reads one chunk when less than that waits in the decoder's input; a read that gives
  // nothing, or whose bytes cannot be queued, ends the data.
  void topUp();
  // One decode step; false when the feed is to stop.
  bool step();
  // Once every byte up to the limit is queued and the file goes on behind it, hands the
  // decoder the bytes there, so that it judges a frame that ends at the limit by what follows
  // it in the file, as the frame scanner did. The reader is left where it stood.
  void passFollowingBytes();

  MpegDecoder& decoder_;
  FileReader& reader_;
  uint32_t& bytePos_;
  const uint32_t readEnd_;
  const StopRules rules_;
  const int64_t shift_;
  bool endOfData_ = false;
  int64_t bytesRead_ = 0;
  uint8_t chunk_[kReadChunkBytes];
};

}  // namespace morbex
