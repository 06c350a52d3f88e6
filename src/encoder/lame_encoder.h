#pragma once
// LameEncoder: one LAME encoder handle driven through the bound LameApi. Interleaved float
// samples are queued per channel and handed to LAME in blocks of its frame size; the bytes it
// returns wait in the output queue, which starts with the ID3v2 tag, until the sink writes
// them. After the sink has closed the file, finishFile puts LAME's final information frame
// over its first frame and appends the APE tag.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_queue.h"
#include "base/heap_buffer.h"
#include "encoder/lame_api.h"

namespace morbex {

class LameBinding;
class MetadataMap;

struct LameEncoderSettings {
  int sampleRate = 44100;
  int inputChannels = 2;  // channels per frame of the samples handed in: 1 or 2
  int bitrateKbps = 128;  // CBR: the bitrate; VBR and ABR: the minimum
  int channelMode = kLameModeJointStereo;
  int quality = 2;
  int vbrMethod = -1;  // -1 CBR, 4 ABR, any other value VBR
  int vbrQuality = 2;
  int vbrMaxKbps = 320;
  int abrMeanKbps = 128;
  bool replayGain = false;
};

class LameEncoder {
 public:
  // Output area of every encoder call, and the most an information frame may take.
  static constexpr int kScratchBytes = 65536;
  static constexpr int kMaxInfoFrameBytes = 16384;

  // [one owner] Sets LAME up for the settings, after one more binding attempt. The tags are
  // made from metadata: the ID3v2 tag into the output queue, the APE tag kept for the end.
  // failed() tells whether an encoder could be made.
  LameEncoder(LameBinding& binding, const LameEncoderSettings& settings,
              const MetadataMap& metadata);
  // Closes the LAME handle.
  ~LameEncoder();
  LameEncoder(const LameEncoder&) = delete;
  LameEncoder& operator=(const LameEncoder&) = delete;

  // [one owner] True when the library was unavailable or refused the settings: encode does
  // nothing.
  bool failed() const { return failed_; }
  // [one owner] True when encoded audio was lost for want of memory: the stream has a gap.
  bool lostAudio() const { return lost_; }
  int encodedChannels() const { return encodedChannels_; }
  // The rate LAME encodes at: half the input rate when the bitrate is too low for it.
  int outputSampleRate() const { return outputSampleRate_; }
  int frameSize() const { return frameSize_; }

  // [one owner] The file the sink writes, for finishFile.
  void setFileName(std::string_view fileName) { fileName_.assign(fileName); }

  // [one owner] Queues frames of interleaved samples (frame i at samples[i * spacing * k], k
  // the values per frame) and encodes every whole block. frames of 0 or less flushes: the
  // rest goes to LAME as a short block, then LAME's own end.
  void encode(const float* samples, int frames, int spacing);

  // [one owner] Encoded bytes not yet written, the ID3v2 tag first.
  ByteQueue& output() { return outputQueue_; }
  int id3TagLength() const { return id3TagLength_; }
  size_t apeTagLength() const { return apeTag_.size(); }

  // [one owner] Once the sink has closed the file: writes LAME's final information frame
  // just after the ID3v2 tag and appends the APE tag. Returns false, writing nothing, when
  // audio was lost; false when the file could not be opened or written (a failed write is reported
  // to the host's disk counters, and an APE tag cut short is taken off again).
  bool finishFile();

 private:
  void setUp(const LameEncoderSettings& settings, const MetadataMap& metadata);
  void encodeQueued(bool flushing);
  bool queueSamples(const float* samples, int frames, int spacing);

  LameBinding& binding_;
  const LameApi& api_;
  LameHandle lame_ = nullptr;
  bool failed_ = true;
  bool lost_ = false;
  int inputChannels_ = 1;
  int encodedChannels_ = 1;
  int outputSampleRate_ = 0;
  int frameSize_ = 0;
  int id3TagLength_ = 0;
  ByteQueue outputQueue_;
  ByteQueue channelQueue_[2];
  HeapBuffer apeTag_;
  HeapBuffer scratch_;
  std::string fileName_;
};

}  // namespace morbex
