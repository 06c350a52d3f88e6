#include "source/sample_reading.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fileio/frame_index.h"
#include "hostapi/host_api.h"
#include "source/channel_mapping.h"
#include "source/decoder_feed.h"
#include "source/mp3_decode_context.h"
#include "source/mp3_file_info.h"
#include "source/mp3_source.h"

namespace morbex {

namespace {

constexpr double kSameRateTolerance = 0.00001;
constexpr int kResamplerBlockSize = 4096;
// Sample positions are kept well inside 64 bits whatever time the host asks for.
constexpr double kPositionLimit = 4.0e18;

int64_t toSamples(double value) {
  if (!(value == value)) return 0;  // NaN
  return static_cast<int64_t>(std::clamp(value, -kPositionLimit, kPositionLimit));
}

int64_t floorSamples(double value) { return toSamples(std::floor(value)); }

// How one block is resampled.
struct BlockRates {
  bool resampling = false;  // the context's resampler converts this block
  double latency = 0.0;     // the resampler's latency in seconds, 0 without resampling
};

// Where the decoded frames of one block go: the host's buffer, or the resampler's input.
struct BlockDestination {
  double* samples = nullptr;
  int channels = 0;  // the channels wanted
  int frames = 0;    // the frames to produce at the file's rate
};

// The decoded frames waiting in the decoder's output queue, channels interleaved.
class DecodedFrames {
 public:
  DecodedFrames(ByteQueue& output, int channels) : output_(output), channels_(channels) {}

  int channels() const { return channels_; }
  int64_t waiting() const {
    return channels_ > 0 ? static_cast<int64_t>(output_.available() / sizeof(double)) / channels_
                         : 0;
  }
  const double* front() const { return reinterpret_cast<const double*>(output_.readPointer()); }
  void consume(int64_t frames) {
    output_.consume(static_cast<size_t>(frames) * static_cast<size_t>(channels_) * sizeof(double));
  }
  // Drops from the front what skip still counts, as far as it has been decoded.
  void dropSkipped(int64_t& skip) {
    if (skip <= 0) return;
    const int64_t drop = std::min(skip, waiting());
    if (drop <= 0) return;
    consume(drop);
    skip -= drop;
  }

 private:
  ByteQueue& output_;
  int channels_;
};

// The seek through a complete index. The index is asked for the sample of the decoded
// stream, which with latency correction lies the encoder delay beyond the target, so that the
// frames decoded ahead are counted from the one that holds it.
SeekStart seekThroughIndex(const Mp3Source& source, const Mp3FileInfo& info,
                           Mp3DecodeContext& context, int64_t target) {
  const int64_t delay = source.correctLatency() ? info.encoderDelay() : 0;
  const SeekStart start = byteOffsetForSample(*info.frameIndex, target + delay,
                                              seekStreamOf(info.firstHeader), context.reader.get());
  // Our decoder emits every frame from the seek frame on, so the skip counts from that
  // frame's first sample: taking one more frame off would shift every seek by a frame
  // against a linear read. Without latency correction nothing is inserted before the start.
  context.skip = source.correctLatency() ? start.skip : std::max<int64_t>(0, start.skip);
  context.delayPending = false;
  return start;
}

// Without a usable index the position is the block time's share of the audio bytes; returns
// the byte offset to read from.
uint32_t seekProportionally(const Mp3Source& source, const Mp3FileInfo& info,
                            Mp3DecodeContext& context, double blockTime) {
  context.skip = 0;
  const int64_t totalSamples = info.correctedLength(source.correctLatency());
  if (totalSamples <= 0 || info.audioEnd <= info.audioStart) return info.audioStart;
  const double audioBytes = static_cast<double>(info.audioEnd - info.audioStart);
  const double offset =
      audioBytes * blockTime * info.sampleRate / static_cast<double>(totalSamples);
  return info.audioStart + static_cast<uint32_t>(std::clamp(offset, 0.0, audioBytes));
}

// A context last released by another source, or a block marked as not following the previous
// one, must seek whatever the block time says.
void claimContext(const Mp3Source& source, Mp3DecodeContext& context,
                  const SampleTransfer& transfer) {
  if (context.owner != &source) {
    context.position = Mp3DecodeContext::kPositionOtherOwner;
    context.positioned = false;
  }
  if (transfer.continuityMarker == kDiscontinuousBlock) {
    context.position = Mp3DecodeContext::kPositionDiscontinuous;
    context.positioned = false;
  }
}

// Readies the context's resampler when the host's rate differs from the file's, creating it
// on first need. A creation that failed is not retried: the context then delivers the samples
// unresampled.
BlockRates setUpResampling(const Mp3Source& source, Mp3DecodeContext& context, double fileRate,
                           double wantedRate) {
  BlockRates rates;
  const bool sameRate = !(std::fabs(wantedRate - fileRate) >= kSameRateTolerance);  // NaN too
  if (sameRate) return rates;
  if (context.resampler == nullptr && !context.resamplerTried) {
    context.resamplerTried = true;
    HostApi& host = hostApi();
    if (host.resamplerCreate != nullptr) context.resampler.reset(host.resamplerCreate());
  }
  if (context.resampler == nullptr) return rates;
  rates.resampling = true;
  context.resampler->configure(kResamplerBlockSize, source.resampleMode(), 0, 0);
  context.resampler->setRates(fileRate, wantedRate);
  rates.latency = context.resampler->latency();
  return rates;
}

// Seeks unless the block starts where the context stands (within kContinuityTolerance, the
// resampler's latency included).
void repositionWhenDiscontinuous(const Mp3Source& source, const Mp3FileInfo& info,
                                 Mp3DecodeContext& context, const BlockRates& rates,
                                 double blockTime) {
  const double fileRate = info.sampleRate;
  const double expected = (rates.latency + blockTime) * fileRate;
  if (context.positioned &&
      std::fabs(static_cast<double>(context.position) - expected) < kContinuityTolerance) {
    return;
  }
  int64_t target = floorSamples(blockTime * fileRate + 0.5);
  if (context.resampler != nullptr) {
    if (rates.resampling) target = floorSamples(blockTime * fileRate);
    context.resampler->reset();
  }
  seekContext(source, info, context, target, blockTime);
}

// A fresh context positioned proportionally, or not at all, gets the encoder delay here, once.
void addPendingDelay(const Mp3Source& source, const Mp3FileInfo& info, Mp3DecodeContext& context) {
  if (!context.delayPending) return;
  if (source.correctLatency() && info.frameIndex != nullptr) context.skip += info.encoderDelay();
  context.delayPending = false;
}

BlockDestination prepareDestination(Mp3DecodeContext& context, const BlockRates& rates,
                                    const SampleTransfer& transfer) {
  const int wantedFrames = std::max(0, transfer.frames);
  BlockDestination destination{transfer.samples, transfer.channels, wantedFrames};
  if (rates.resampling) {
    double* input = nullptr;
    destination.frames = context.resampler->prepare(wantedFrames, transfer.channels, &input);
    destination.samples = input;
  }
  if (destination.samples == nullptr) destination.frames = 0;
  destination.frames = std::max(destination.frames, 0);
  return destination;
}

// Silence before the audio is written straight into the block, one block at a time, so a
// request far before the start costs no more memory than the block itself. Returns the frames
// written.
int64_t writeLeadingSilence(Mp3DecodeContext& context, const BlockDestination& destination) {
  if (context.skip >= 0) return 0;
  const int64_t silentFrames = std::min<int64_t>(destination.frames, -context.skip);
  if (destination.channels > 0 && silentFrames > 0) {
    std::memset(destination.samples, 0,
                sizeof(double) * static_cast<size_t>(silentFrames) *
                    static_cast<size_t>(destination.channels));
  }
  context.skip += silentFrames;
  context.outputPosition += silentFrames;
  context.position += silentFrames;
  return silentFrames;
}

// Moves up to framesNeeded decoded frames into the destination behind the firstFrame frames
// already there, mapped to the channels wanted. Without latency correction the file's last
// frame ends the data. Returns the frames delivered.
int64_t deliverMappedFrames(const Mp3Source& source, const Mp3FileInfo& info,
                            Mp3DecodeContext& context, DecodedFrames& decoded,
                            const BlockDestination& destination, int64_t firstFrame,
                            int64_t framesNeeded) {
  int64_t available = context.skip > 0 ? 0 : decoded.waiting();
  if (!source.correctLatency()) {
    available =
        std::min(available, std::max<int64_t>(0, info.lengthSamples - context.outputPosition));
  }
  const int64_t frames = std::max<int64_t>(0, std::min(framesNeeded, available));
  if (frames <= 0) return 0;
  if (destination.channels > 0) {
    mapChannels(decoded.front(), decoded.channels(),
                destination.samples + firstFrame * destination.channels, destination.channels,
                static_cast<int>(frames));
  }
  decoded.consume(frames);
  context.outputPosition += frames;
  context.position += frames;
  return frames;
}

// Decodes on from where the context stands, dropping what skip counts, and moves every decoded
// frame into the destination as it comes, behind the firstFrame frames already there, until
// framesNeeded frames are delivered or the feed stops; the bytes read go to the host's disk
// counters. A frame that fits the rest of the destination whole, with nothing to drop and the
// channels as wanted, is decoded straight into it; the one that does not fit goes through the
// output queue, so the queue never holds more than one frame whatever the block's size.
// Returns the frames delivered.
int64_t decodeIntoDestination(const Mp3Source& source, const Mp3FileInfo& info,
                              Mp3DecodeContext& context, DecodedFrames& decoded,
                              const BlockDestination& destination, int64_t firstFrame,
                              int64_t framesNeeded) {
  MpegDecoder& decoder = context.decoder;
  int64_t delivered = 0;
  int64_t bytesRead = 0;
  uint64_t directSeen = decoder.directValues();
  // Without latency correction nothing goes out past the file's last frame: those frames are
  // queued, never written straight into the block.
  const bool directAllowed = source.correctLatency() && destination.channels == decoded.channels();
  const auto pastTheEnd = [&] {
    return !source.correctLatency() && context.outputPosition >= info.lengthSamples;
  };
  const auto deliver = [&] {
    // Frames written straight into the destination came before anything queued since.
    const int64_t direct =
        static_cast<int64_t>(decoder.directValues() - directSeen) / decoded.channels();
    directSeen = decoder.directValues();
    delivered += direct;
    context.outputPosition += direct;
    context.position += direct;
    decoded.dropSkipped(context.skip);
    delivered += deliverMappedFrames(source, info, context, decoded, destination,
                                     firstFrame + delivered, framesNeeded - delivered);
    const bool done = delivered >= framesNeeded || pastTheEnd();
    if (!done && directAllowed && context.skip == 0 && decoded.waiting() == 0) {
      decoder.setDirectOutput(
          destination.samples + (firstFrame + delivered) * destination.channels,
          static_cast<size_t>(framesNeeded - delivered) * static_cast<size_t>(destination.channels),
          destination.channels);
    } else {
      decoder.setDirectOutput(nullptr, 0, 0);
    }
    return done;
  };
  if (framesNeeded > 0 && decoded.channels() > 0 && !deliver()) {
    DecoderFeed feed(decoder, *context.reader, context.bytePos, info.readEnd(),
                     {.stopAtEndOfData = false, .searchOnBefore = info.framesEnd},
                     context.byteShift);
    feed.runUntil(deliver);
    deliver();
    bytesRead = feed.bytesRead();
  }
  // The destination is the host's only for this call.
  decoder.setDirectOutput(nullptr, 0, 0);
  decoder.outputQueue().consume(0);
  HostApi& host = hostApi();
  if (bytesRead > 0 && host.updateDiskCounters != nullptr) {
    host.updateDiskCounters(static_cast<int>(std::min<int64_t>(bytesRead, INT32_MAX)), 0);
  }
  return delivered;
}

}  // namespace

void seekContext(const Mp3Source& source, const Mp3FileInfo& info, Mp3DecodeContext& context,
                 int64_t target, double blockTime) {
  context.outputPosition = target;
  if (info.hasUsableIndex()) {
    const SeekStart start = seekThroughIndex(source, info, context, target);
    context.bytePos = start.byteOffset;
    context.reader->setPosition(start.byteOffset + context.byteShift);
    // An indexed frame is taken as the frame it is, whatever follows it, as the linear read
    // took it: judged again by its successor it could be dropped and shift the block by a
    // frame. The frames read only for the bit reservoir are not decoded.
    context.decoder.restartAtFrame(start.reservoirFrames);
  } else {
    context.bytePos = seekProportionally(source, info, context, blockTime);
    context.reader->setPosition(context.bytePos + context.byteShift);
    context.decoder.reset(false);
  }
  context.position = toSamples(std::trunc(blockTime * info.sampleRate));
  context.positioned = true;
  ++context.seekCount;
}

void readIntoContext(Mp3Source& source, Mp3DecodeContext& context, SampleTransfer& transfer) {
  Mp3FileInfo* info = source.info();
  if (context.reader == nullptr || info == nullptr) return;

  claimContext(source, context, transfer);
  const BlockRates rates = setUpResampling(source, context, info->sampleRate, transfer.sampleRate);
  repositionWhenDiscontinuous(source, *info, context, rates, transfer.startTime);
  addPendingDelay(source, *info, context);

  const BlockDestination destination = prepareDestination(context, rates, transfer);
  const int64_t silentFrames = writeLeadingSilence(context, destination);
  const int64_t framesNeeded = destination.frames - silentFrames;

  int decodedChannels = context.decoder.header().channels;
  if (decodedChannels <= 0) decodedChannels = info->channels;
  DecodedFrames decoded(context.decoder.outputQueue(), decodedChannels);
  const int64_t decodedFrames = decodeIntoDestination(source, *info, context, decoded, destination,
                                                      silentFrames, framesNeeded);

  const int framesProduced = static_cast<int>(silentFrames + decodedFrames);
  if (rates.resampling) {
    transfer.framesWritten = context.resampler->out(
        transfer.samples, framesProduced, std::max(0, transfer.frames), transfer.channels);
  } else {
    transfer.framesWritten = framesProduced;
  }
}

}  // namespace morbex
