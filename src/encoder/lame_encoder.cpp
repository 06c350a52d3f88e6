#include "encoder/lame_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "encoder/lame_binding.h"
#include "encoder/mp3_encoder_config.h"
#include "fileio/file_writer.h"
#include "metadata/ape_tag.h"
#include "metadata/id3v2_tag_builder.h"
#include "metadata/metadata_map.h"
#include "platform/posix_file.h"

namespace morbex {

namespace {

// LAME takes floats in the range of 16-bit samples.
constexpr float kLameScale = 32768.0f;
constexpr float kLameHalfScale = 16384.0f;
// Below 32 kbit/s per channel LAME is asked for half the rate, when the input has 32 kHz or more.
constexpr int kHalvingKbpsPerChannel = 32;
constexpr int kHalvingMinRate = 32000;
// A frame size outside this range is not LAME's: an encoder that reports one is not used.
constexpr int kMaxFrameSize = 1152;
// The information frame goes at the tag's length, a 32-bit offset.
constexpr size_t kMaxId3TagBytes = 0x7FFFFFFF;

}  // namespace

LameEncoder::LameEncoder(LameBinding& binding, const LameEncoderSettings& settings,
                         const MetadataMap& metadata)
    : binding_(binding), api_(binding.api()) {
  setUp(settings, metadata);
}

void LameEncoder::setUp(const LameEncoderSettings& s, const MetadataMap& metadata) {
  if (!binding_.isAvailable()) return;
  inputChannels_ = s.inputChannels >= 2 ? 2 : 1;
  encodedChannels_ = s.channelMode == kLameModeMono ? 1 : inputChannels_;
  lame_ = api_.init();
  if (!lame_) return;
  api_.setInSamplerate(lame_, s.sampleRate);
  api_.setNumChannels(lame_, encodedChannels_);
  const int limit = s.vbrMethod == kMp3VbrMethodConstant ? s.bitrateKbps : s.vbrMaxKbps;
  outputSampleRate_ =
      s.sampleRate >= kHalvingMinRate && limit <= kHalvingKbpsPerChannel * encodedChannels_
          ? s.sampleRate / 2
          : s.sampleRate;
  api_.setOutSamplerate(lame_, outputSampleRate_);
  api_.setQuality(lame_, s.quality >= 0 && s.quality <= 9 ? s.quality : 0);
  if (encodedChannels_ == 1) {
    api_.setMode(lame_, kLameModeMono);
  } else if (s.channelMode >= 0) {
    api_.setMode(lame_, s.channelMode);
  }
  api_.setBrate(lame_, s.bitrateKbps);
  if (s.vbrMethod != kMp3VbrMethodConstant && api_.setVbr) {
    const bool average = s.vbrMethod == kMp3VbrMethodAverage;
    api_.setVbr(lame_, average ? kLameVbrAverage : kLameVbrDefault);
    if (api_.setVbrQ) api_.setVbrQ(lame_, s.vbrQuality);
    // LAME aborts the process when the maximum lies below the minimum, or an ABR target
    // outside them (an assertion in its bit allocation): a record may hold anything.
    const int maximum = std::max(s.vbrMaxKbps, s.bitrateKbps);
    const int mean = std::clamp(s.abrMeanKbps, s.bitrateKbps, maximum);
    if (average && api_.setVbrMeanBitrateKbps) api_.setVbrMeanBitrateKbps(lame_, mean);
    if (api_.setVbrMaxBitrateKbps) api_.setVbrMaxBitrateKbps(lame_, maximum);
    if (api_.setVbrMinBitrateKbps) api_.setVbrMinBitrateKbps(lame_, s.bitrateKbps);
  }
  if (s.replayGain && api_.setFindReplayGain) api_.setFindReplayGain(lame_, 1);

  if (!metadata.empty()) {
    // The ID3v2 tag leads the output queue, so it reaches the file with the first write.
    HeapBuffer id3;
    const size_t id3Bytes = BuildId3v2Tag(&id3, &metadata);
    if (id3Bytes > 0 && id3Bytes <= kMaxId3TagBytes && outputQueue_.append(id3.data(), id3Bytes)) {
      id3TagLength_ = static_cast<int>(id3Bytes);
    }
    WriteApeTag(&apeTag_, &metadata);
  }

  // LAME refuses settings it cannot encode; an encoder that would take every sample and
  // write nothing is not made.
  if (api_.initParams(lame_) < 0) return;
  frameSize_ = api_.getFramesize(lame_);
  if (frameSize_ <= 0 || frameSize_ > kMaxFrameSize) return;
  if (!scratch_.resize(kScratchBytes)) return;
  failed_ = false;
}

LameEncoder::~LameEncoder() {
  if (lame_) api_.close(lame_);
}

bool LameEncoder::queueSamples(const float* samples, int frames, int spacing) {
  const size_t count = static_cast<size_t>(frames);
  auto* first = reinterpret_cast<float*>(channelQueue_[0].appendSpace(count * sizeof(float)));
  if (!first) return false;
  if (inputChannels_ >= 2 && encodedChannels_ == 1) {
    const size_t step = static_cast<size_t>(spacing) * 2;
    for (size_t i = 0; i < count; ++i) {
      first[i] = (samples[i * step] + samples[i * step + 1]) * kLameHalfScale;
    }
  } else if (encodedChannels_ < 2) {
    const size_t step = static_cast<size_t>(spacing);
    for (size_t i = 0; i < count; ++i) first[i] = samples[i * step] * kLameScale;
  } else {
    auto* second = reinterpret_cast<float*>(channelQueue_[1].appendSpace(count * sizeof(float)));
    if (!second) return false;
    const size_t step = static_cast<size_t>(spacing) * 2;
    for (size_t i = 0; i < count; ++i) {
      first[i] = samples[i * step] * kLameScale;
      second[i] = samples[i * step + 1] * kLameScale;
    }
  }
  return true;
}

void LameEncoder::encodeQueued(bool flushing) {
  const bool stereo = encodedChannels_ >= 2;
  for (;;) {
    const size_t queued = channelQueue_[0].available() / sizeof(float);
    int n = 0;
    if (queued >= static_cast<size_t>(frameSize_)) {
      n = frameSize_;
    } else if (queued > 0 && flushing) {
      n = static_cast<int>(queued);
    } else {
      break;
    }
    const auto* left = reinterpret_cast<const float*>(channelQueue_[0].readPointer());
    const auto* right =
        stereo ? reinterpret_cast<const float*>(channelQueue_[1].readPointer()) : left;
    const int made = api_.encodeBufferFloat(lame_, left, right, n, scratch_.data(), kScratchBytes);
    if (made > 0 && !outputQueue_.append(scratch_.data(), static_cast<size_t>(made))) lost_ = true;
    channelQueue_[0].consume(static_cast<size_t>(n) * sizeof(float));
    if (stereo) channelQueue_[1].consume(static_cast<size_t>(n) * sizeof(float));
  }
}

void LameEncoder::encode(const float* samples, int frames, int spacing) {
  if (failed_) return;
  if (frames >= 1 && samples && spacing >= 1 && !queueSamples(samples, frames, spacing)) {
    // Out of memory (the host has been told): the queues no longer line up with the stream,
    // so nothing more is encoded and the file is not finished as if it were whole.
    lost_ = true;
    failed_ = true;
    return;
  }
  const bool flushing = frames <= 0;
  encodeQueued(flushing);
  if (flushing) {
    const int made = api_.encodeFlush(lame_, scratch_.data(), kScratchBytes);
    if (made > 0 && !outputQueue_.append(scratch_.data(), static_cast<size_t>(made))) lost_ = true;
  }
}

bool LameEncoder::finishFile() {
  if (lost_) return false;
  if (!lame_ || fileName_.empty() || !api_.getLametagFrame) return true;
  unsigned char frame[kMaxInfoFrameBytes];
  const size_t frameBytes = api_.getLametagFrame(lame_, frame, sizeof frame);
  const bool haveFrame = frameBytes >= 1 && frameBytes <= sizeof frame;
  if (!haveFrame && apeTag_.empty()) return true;

  PosixFile file;
  if (!file.openForUpdate(fileName_.c_str())) return false;
  bool ok = true;
  int error = 0;
  if (haveFrame &&
      file.writeAt(frame, frameBytes, id3TagLength_, &error) < static_cast<int64_t>(frameBytes)) {
    reportDiskWriteFailure(error ? error : EIO);
    ok = false;
  }
  if (!apeTag_.empty()) {
    const int64_t end = file.size();
    if (end < 0) return false;
    if (file.writeAt(apeTag_.data(), apeTag_.size(), end, &error) <
        static_cast<int64_t>(apeTag_.size())) {
      reportDiskWriteFailure(error ? error : EIO);
      // Half a tag would be read as garbage at the end of the audio.
      file.truncate(end);
      ok = false;
    }
  }
  return ok;
}

}  // namespace morbex
