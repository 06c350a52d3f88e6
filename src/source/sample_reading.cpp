#include "source/sample_reading.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hostapi/host_api.h"
#include "fileio/frame_index.h"
#include "source/channel_mapping.h"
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

// How far back a layer III frame's main data may begin: main_data_begin has 9 bits in MPEG-1,
// 8 in MPEG-2 and 2.5.
constexpr int64_t kReservoirReachMpeg1 = 511;
constexpr int64_t kReservoirReachLsf = 255;
// Bounds the walk back over an index of very short frames.
constexpr int64_t kMaxExtraLeadFrames = 1024;

// The frame to restart decoding at for a target in frame targetFrame. Ten frames are enough
// for ordinary bitrates; short frames (8 or 16 kbit/s at the MPEG-2 rates, or a VBR stream's
// silences) hold so little main data that the target's reservoir reaches further back. The
// two frames before the target must decode in full too: their overlap and synthesis history
// feed the target's samples.
int64_t seekStartFrame(const Mp3FileInfo& info, int64_t targetFrame) {
  FrameIndex& index = *info.frameIndex;
  const int64_t last = int64_t(index.frameCount) - 1;
  int64_t f = std::clamp<int64_t>(targetFrame - kSeekLeadFrames, 0, last);
  const MpegFrameHeader& header = info.firstHeader;
  if (header.layer != 3 || f == 0 || targetFrame > last) return f;
  const int64_t anchor = targetFrame - 2;
  const int64_t reach = header.isLsf ? kReservoirReachLsf : kReservoirReachMpeg1;
  // Header, CRC (counted whether a frame has one or not) and side information: the rest of a
  // frame is main data.
  const int64_t overhead = 4 + 2 + header.sideInfoLength(false);
  const int64_t anchorOffset = index.frameOffset(static_cast<int>(anchor));
  for (int64_t extra = 0; f > 0 && extra < kMaxExtraLeadFrames; ++extra) {
    const int64_t span = anchorOffset - int64_t(index.frameOffset(static_cast<int>(f)));
    if (span - overhead * (anchor - f) >= reach) break;
    --f;
  }
  return f;
}

}  // namespace

void seekContext(const Mp3Source& source, const Mp3FileInfo& info, Mp3DecodeContext& context,
                 int64_t target, double t) {
  const double r = info.sampleRate;
  context.outputPosition = target;
  uint32_t bytePos = info.audioStart;
  if (info.hasUsableIndex()) {
    const int64_t s = std::max(1, info.firstHeader.samplesPerFrame());
    const int64_t f = seekStartFrame(info, target / s);
    // The skip is kept in 64 bits: a target far before or after the audio does not fit 32.
    bytePos = info.frameIndex->frameOffset(static_cast<int>(f));
    context.skip = target - f * s;
    if (source.correctLatency()) {
      context.skip += info.encoderDelay();
    } else {
      // Our decoder emits every frame from the seek frame on, so the skip counts from that
      // frame's first sample: taking one more frame off would shift every seek by a frame
      // against a linear read. Before the start nothing is inserted.
      context.skip = std::max<int64_t>(0, context.skip);
    }
    context.delayPending = false;
  } else {
    context.skip = 0;
    const int64_t total = info.correctedLength(source.correctLatency());
    if (total > 0 && info.audioEnd > info.audioStart) {
      double offset = static_cast<double>(info.audioEnd - info.audioStart) * t * r /
                      static_cast<double>(total);
      offset = std::clamp(offset, 0.0, static_cast<double>(info.audioEnd - info.audioStart));
      bytePos = info.audioStart + static_cast<uint32_t>(offset);
    }
  }
  context.bytePos = bytePos;
  context.reader->setPosition(bytePos);
  context.decoder.reset(false);
  context.position = toSamples(std::trunc(t * r));
  context.positioned = true;
  ++context.seekCount;
}

void readIntoContext(Mp3Source& source, Mp3DecodeContext& context, SampleTransfer& transfer) {
  Mp3FileInfo* info = source.info();
  if (context.reader == nullptr || info == nullptr) return;
  HostApi& host = hostApi();
  const double r = info->sampleRate;
  const double t = transfer.startTime;
  const int wantedFrames = std::max(0, transfer.frames);
  const int w = transfer.channels;
  MpegDecoder& decoder = context.decoder;

  if (context.owner != &source) {
    context.position = Mp3DecodeContext::kPositionOtherOwner;
    context.positioned = false;
  }

  bool resampling = false;
  double latency = 0.0;
  if (std::fabs(transfer.sampleRate - r) >= kSameRateTolerance) {
    if (context.resampler == nullptr && !context.resamplerTried) {
      context.resamplerTried = true;
      if (host.resamplerCreate != nullptr) context.resampler = host.resamplerCreate();
    }
    if (context.resampler != nullptr) {
      resampling = true;
      context.resampler->configure(kResamplerBlockSize, source.resampleMode(), 0, 0);
      context.resampler->setRates(r, transfer.sampleRate);
      latency = context.resampler->latency();
    }
  }

  if (transfer.continuityMarker == kDiscontinuousBlock) {
    context.position = Mp3DecodeContext::kPositionDiscontinuous;
    context.positioned = false;
  }

  const double expected = (latency + t) * r;
  if (!context.positioned ||
      !(std::fabs(static_cast<double>(context.position) - expected) < kContinuityTolerance)) {
    int64_t target = floorSamples(t * r + 0.5);
    if (context.resampler != nullptr) {
      if (resampling) target = floorSamples(t * r);
      context.resampler->reset();
    }
    seekContext(source, *info, context, target, t);
  }

  if (context.delayPending) {
    if (source.correctLatency() && info->frameIndex != nullptr) context.skip += info->encoderDelay();
    context.delayPending = false;
  }

  int n = wantedFrames;
  double* destination = transfer.samples;
  int destinationChannels = w;
  if (resampling) {
    double* input = nullptr;
    n = context.resampler->prepare(wantedFrames, w, &input);
    destination = input;
    if (destination == nullptr) n = 0;
  }
  if (destination == nullptr) n = 0;
  n = std::max(n, 0);

  int64_t delivered = 0;
  if (context.skip < 0) {
    // Silence before the audio is written straight into the block, one block at a time, so a
    // request far before the start costs no more memory than the block itself.
    int64_t silent = std::min<int64_t>(n, -context.skip);
    if (destinationChannels > 0 && silent > 0) {
      std::memset(destination, 0, sizeof(double) * static_cast<size_t>(silent) *
                                      static_cast<size_t>(destinationChannels));
    }
    context.skip += silent;
    delivered = silent;
    context.outputPosition += silent;
    context.position += silent;
  }
  const int64_t need = n - delivered;

  int c = decoder.header().channels;
  if (c <= 0) c = info->channels;
  ByteQueue& output = decoder.outputQueue();
  ByteQueue& input = decoder.inputQueue();
  auto framesWaiting = [&]() -> int64_t {
    return c > 0 ? static_cast<int64_t>(output.available() / sizeof(double)) / c : 0;
  };
  auto discardSkip = [&]() {
    if (context.skip <= 0) return;
    int64_t drop = std::min(context.skip, framesWaiting());
    if (drop <= 0) return;
    output.consume(static_cast<size_t>(drop) * static_cast<size_t>(c) * sizeof(double));
    context.skip -= drop;
  };

  int64_t bytesRead = 0;
  if (need > 0 && c > 0) {
    bool endOfData = false;
    uint8_t chunk[kReadChunkBytes];
    for (;;) {
      discardSkip();
      if (context.skip <= 0 && framesWaiting() >= need) break;
      if (input.available() < static_cast<size_t>(kReadChunkBytes) && !endOfData) {
        const uint32_t end = info->readEnd();
        uint32_t left = end > context.bytePos ? end - context.bytePos : 0;
        int64_t got = left > 0 ? context.reader->read(chunk, std::min<int64_t>(kReadChunkBytes, left)) : 0;
        if (got <= 0 || !input.append(chunk, static_cast<size_t>(got))) {
          endOfData = true;
        } else {
          context.bytePos += static_cast<uint32_t>(got);
          bytesRead += got;
        }
      }
      size_t before = output.available();
      if (decoder.decodeStep() < 0) {
        // The decoder gives up after 256 KiB without a frame. When the index holds frames
        // beyond the search (a large tag between two joined files, a long damaged stretch),
        // the search goes on: the audio does not end there.
        const uint32_t searched = context.bytePos - static_cast<uint32_t>(input.available());
        if (info->framesEnd == 0 || searched >= info->framesEnd) break;
        decoder.forgetSkippedBytes();
      }
      input.consume(0);
      if (output.available() <= before && endOfData) break;
    }
    discardSkip();
  }
  output.consume(0);
  if (bytesRead > 0 && host.updateDiskCounters != nullptr) {
    host.updateDiskCounters(static_cast<int>(std::min<int64_t>(bytesRead, INT32_MAX)), 0);
  }

  int64_t available = context.skip > 0 ? 0 : framesWaiting();
  if (!source.correctLatency()) {
    available = std::min(available, std::max<int64_t>(0, info->lengthSamples - context.outputPosition));
  }
  const int64_t m = std::max<int64_t>(0, std::min(need, available));
  if (m > 0) {
    if (destinationChannels > 0) {
      mapChannels(reinterpret_cast<const double*>(output.readPointer()), c,
                  destination + delivered * destinationChannels, destinationChannels, static_cast<int>(m));
    }
    output.consume(static_cast<size_t>(m) * static_cast<size_t>(c) * sizeof(double));
    context.outputPosition += m;
    context.position += m;
  }
  const int total = static_cast<int>(delivered + m);
  if (resampling) {
    transfer.framesWritten = context.resampler->out(transfer.samples, total, wantedFrames, w);
  } else {
    transfer.framesWritten = total;
  }
}

}  // namespace morbex
