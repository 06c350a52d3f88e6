#include "encoder/mp3_sink.h"

#include <morbex/interface_names.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "encoder/lame_binding.h"
#include "encoder/mp3_encoder_config.h"
#include "encoder/sink_texts.h"
#include "fileio/file_writer.h"
#include "hostapi/host_api.h"
#include "metadata/metadata_map.h"

namespace morbex {

namespace {

// The host's peak builder is made for a render (no source) with these flags.
constexpr int kPeakBuildFlags = 1;
// Samples are converted and encoded in pieces of at most this many frames, so that one huge
// block from the host does not ask for one huge buffer.
constexpr int kConversionFrames = 16384;

// The render's metadata from the host: entries without a key or with an empty value are
// skipped; the map keeps one entry per key in any letter case.
void collectSinkMetadata(MetadataMap* map) {
  EnumCurrentSinkMetadataFn next = hostApi().enumCurrentSinkMetadata;
  if (!next) return;
  for (int index = 0;; ++index) {
    const char* key = nullptr;
    const char* value = next(index, &key);
    if (!value) break;
    if (!key || !*value) continue;
    map->insert(key, value);
  }
}

// The sample as LAME may take it: 0 for a non-finite one, else clipped to full scale; the
// counters say what was changed.
float guardedSample(double value, int64_t* nonFinite, int64_t* clipped) {
  if (!std::isfinite(value)) {
    ++*nonFinite;
    return 0.0f;
  }
  if (value > kSinkSampleLimit || value < -kSinkSampleLimit) {
    ++*clipped;
    return static_cast<float>(value > 0 ? kSinkSampleLimit : -kSinkSampleLimit);
  }
  return static_cast<float>(value);
}

}  // namespace

int sinkSampleRate(int hostRate) { return snapSampleRate(hostRate); }
int sinkChannelCount(int hostChannels) { return hostChannels > 1 ? 2 : 1; }

Mp3Sink* Mp3Sink::create(LameBinding& binding, const char* fileName, const void* config, int size,
                         int channels, int sampleRate, bool buildPeaks) {
  if (!isMp3EncoderRecord(config, size)) return nullptr;
  std::unique_ptr<Mp3Sink> sink(new (std::nothrow) Mp3Sink());
  if (!sink) return nullptr;
  const Mp3EncoderConfig record = readMp3EncoderConfig(config, size);
  sink->bitrateKbps_ = record.bitrateKbps;
  sink->vbrQuality_ = record.vbrQuality;
  sink->abrMeanKbps_ = record.abrMeanKbps;
  sink->vbrMaxKbps_ = record.vbrMaxKbps;
  sink->vbrMethod_ = record.vbrMethod;
  sink->quality_ = effectiveQuality(record.quality);
  sink->sampleRate_ = sinkSampleRate(sampleRate);
  sink->channelCount_ = sinkChannelCount(channels);
  sink->channelMode_ = channelModeFor(sink->channelCount_, record.flags);
  sink->fileName_ = fileName ? fileName : "";

  MetadataMap metadata;
  collectSinkMetadata(&metadata);

  // The encoder comes before the file: when it cannot be made, an existing file of that name
  // is left as it was. The encoder takes the sink's own one or two channels; LAME can encode
  // no more, whatever the host renders.
  LameEncoderSettings settings;
  settings.sampleRate = sink->sampleRate_;
  settings.inputChannels = sink->channelCount_;
  settings.bitrateKbps = sink->bitrateKbps_;
  settings.channelMode = sink->channelMode_;
  settings.quality = sink->quality_;
  settings.vbrMethod = sink->vbrMethod_;
  settings.vbrQuality = sink->vbrQuality_;
  settings.vbrMaxKbps = sink->vbrMaxKbps_;
  settings.abrMeanKbps = sink->abrMeanKbps_;
  settings.replayGain = wantsReplayGain(record.flags);
  sink->encoder_.reset(new (std::nothrow) LameEncoder(binding, settings, metadata));
  if (!sink->encoder_ || sink->encoder_->failed()) return nullptr;

  if (sink->fileName_.empty()) return nullptr;
  sink->writer_.reset(new (std::nothrow) FileWriter(sink->fileName_.c_str(), 0, kWriterBufferBytes,
                                                    kWriterBuffers, kWriterBuffers));
  if (!sink->writer_ || !sink->writer_->isOpen()) {
    sink->writer_.reset();
    return nullptr;
  }
  sink->encoder_->setFileName(sink->fileName_);

  if (buildPeaks) {
    if (PeakBuildCreateExFn makeBuilder = hostApi().peakBuildCreateEx) {
      sink->peakBuilder_.reset(makeBuilder(nullptr, sink->fileName_.c_str(), sink->sampleRate_,
                                           sink->channelCount_, kPeakBuildFlags));
    }
  }
  return sink.release();
}

Mp3Sink::~Mp3Sink() {
  if (encoder_ && writer_) {
    encoder_->encode(nullptr, 0, 1);
    drain();
  }
  const bool whole = writer_ && !incomplete_ && encoder_ && !encoder_->lostAudio();
  // The file is closed before it is reopened to be finished.
  writer_.reset();
  if (whole) encoder_->finishFile();
  encoder_.reset();
  peakBuilder_.reset();
}

void Mp3Sink::drain() {
  ByteQueue& queue = encoder_->output();
  const size_t count = queue.available();
  if (count == 0) return;
  // After a failed write the file has a gap; what follows it is dropped rather than written
  // after the gap, and the disk is not asked again.
  if (!incomplete_) {
    const int64_t put = writer_->write(queue.readPointer(), static_cast<int64_t>(count));
    if (put > 0) {
      if (UpdateDiskCountersFn update = hostApi().updateDiskCounters) {
        update(0, static_cast<int>(std::min<int64_t>(put, INT_MAX)));
      }
      bytesWritten_ += put;
    }
    if (put < static_cast<int64_t>(count) || writer_->hadError()) incomplete_ = true;
  }
  queue.consume(count);
}

double Mp3Sink::getLengthSeconds() {
  return sampleRate_ > 0 ? static_cast<double>(framesWritten_) / sampleRate_ : 0.0;
}

void Mp3Sink::describeOutput(char* text, int size) {
  if (!text || size <= 0) return;
  SinkDescription description;
  description.sampleRate = sampleRate_;
  description.channels = encoder_ ? encoder_->encodedChannels() : channelCount_;
  description.bitrateKbps = bitrateKbps_;
  description.vbrMethod = vbrMethod_;
  description.abrMeanKbps = abrMeanKbps_;
  description.quality = quality_ >= 0 && quality_ <= 9 ? quality_ : 0;
  description.plainStereo = channelMode_ == kLameModeStereo;
  description.nonFiniteSamples = nonFiniteSamples_;
  description.clippedSamples = clippedSamples_;
  writeSinkDescription(description, text, static_cast<size_t>(size));
}

void Mp3Sink::writeSamples(double** channels, int frames, int channelCount, int offset,
                           int spacing) {
  if (peakBuilder_) peakBuilder_->addSamples(channels, frames, channelCount, offset, spacing);
  if (!channels || !channels[0] || frames <= 0 || !encoder_ || !writer_) return;
  const double* first = channels[0] + offset;
  const double* second = channelCount > 1 && channels[1] ? channels[1] + offset : first;
  const double* sources[2] = {first, second};
  const size_t perFrame = static_cast<size_t>(channelCount_);
  const ptrdiff_t step = spacing;
  for (int done = 0; done < frames;) {
    const int piece = std::min(frames - done, kConversionFrames);
    if (!sampleBuffer_.resize(static_cast<size_t>(piece) * perFrame * sizeof(float))) {
      // The host has been told; the audio that cannot be taken leaves a gap.
      incomplete_ = true;
      return;
    }
    float* out = sampleBuffer_.as<float>();
    for (int i = 0; i < piece; ++i) {
      for (size_t c = 0; c < perFrame; ++c) {
        *out++ = guardedSample(*sources[c], &nonFiniteSamples_, &clippedSamples_);
        sources[c] += step;
      }
    }
    framesWritten_ += piece;
    encoder_->encode(sampleBuffer_.as<float>(), piece, 1);
    done += piece;
  }
  drain();
}

int Mp3Sink::peakBuilderQuery(int count, double* buffer) {
  return peakBuilder_ ? peakBuilder_->lastPeaks(count, buffer) : 0;
}

void Mp3Sink::readPeaks(PeakTransfer* transfer) {
  if (peakBuilder_) {
    peakBuilder_->fill(transfer);
  } else if (transfer) {
    transfer->peaksWritten = 0;
  }
}

int Mp3Sink::extendedCall(int code, void* a, void* b, void*) {
  if (code != sink::kFormatQuestion || !a || !b) return 0;
  int* rate = static_cast<int*>(a);
  int* channels = static_cast<int*>(b);
  *rate = sinkSampleRate(*rate);
  *channels = sinkChannelCount(*channels);
  return 1;
}

}  // namespace morbex
