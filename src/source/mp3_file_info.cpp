#include "source/mp3_file_info.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "hostapi/host_api.h"
#include "fileio/frame_index.h"
#include "fileio/frame_index_cache.h"
#include "metadata/find_tags.h"
#include "source/decoder_feed.h"
#include "source/module_state.h"
#include "source/mp3_decode_context.h"
#include "source/mp3_source.h"

namespace morbex {

namespace {

constexpr int kMaxReadBuffers = 4;
constexpr int kMaxReadBufferSize = 32768;

struct ReadPreference {
  int mode;
  int bufferCount;
  int bufferSize;
};

ReadPreference readPreference(int table) {
  HostApi& host = hostApi();
  ReadPreference preference = table == 0 ? ReadPreference{1, 2, 8192} : ReadPreference{0, 1, 8192};
  GetPreferredDiskReadModeFn ask =
      table == 0 ? host.getPreferredDiskReadMode : host.getPreferredDiskReadModePeak;
  if (ask != nullptr) ask(&preference.mode, &preference.bufferCount, &preference.bufferSize);
  preference.bufferCount = std::clamp(preference.bufferCount, 1, kMaxReadBuffers);
  preference.bufferSize = std::clamp(preference.bufferSize, 1, kMaxReadBufferSize);
  return preference;
}

// Just past the last indexed frame, read from its header; 0 when that header cannot be read.
uint32_t endOfLastFrame(FrameIndex& index, FileReader& reader) {
  const int last = index.frameCount - 1;
  if (last < 0) return 0;
  const uint32_t offset = index.frameOffset(last);
  // An unreadable entry reads as 0, which only frame 0 can hold.
  if (offset == 0 && last > 0) return 0;
  uint8_t bytes[4];
  if (!reader.setPosition(offset) || reader.read(bytes, 4) != 4) return 0;
  MpegFrameHeader header;
  if (!header.parse(readHeaderWord(bytes))) return 0;
  const uint64_t end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(header.frameLength());
  return end <= UINT32_MAX ? static_cast<uint32_t>(end) : 0;
}

}  // namespace

Mp3FileInfo::~Mp3FileInfo() {
  // The peak objects go first, as they did when they were made last.
  peakBuilder.reset();
  peakReader.reset();
  hiresPeakSource.reset();
  moduleState().frameIndexes.release(frameIndex);
}

bool Mp3FileInfo::hasUsableIndex() const {
  return frameIndex != nullptr && frameIndex->isComplete() && frameIndex->frameCount > 0;
}

uint32_t Mp3FileInfo::readEnd() const {
  return framesEnd > audioStart && framesEnd < audioEnd ? framesEnd : audioEnd;
}

int Mp3FileInfo::encoderDelay() const { return frameIndex != nullptr ? frameIndex->encoderDelay : 0; }

int Mp3FileInfo::encoderPadding() const {
  return frameIndex != nullptr ? frameIndex->encoderPadding : 0;
}

int64_t Mp3FileInfo::correctedLength(bool correct) const {
  int64_t length = lengthSamples;
  if (correct && frameIndex != nullptr) {
    length -= static_cast<int64_t>(frameIndex->encoderDelay) + frameIndex->encoderPadding;
  }
  // A file cut short keeps the tag of the whole: its delay and padding may outnumber the
  // samples left.
  return std::max<int64_t>(0, length);
}

Mp3DecodeContext* Mp3FileInfo::openFile(const char* fileName, int table, bool firstOpen) {
  ReadPreference preference = readPreference(table);
  std::unique_ptr<FileReader> reader(new (std::nothrow) FileReader(
      fileName != nullptr ? fileName : "", preference.mode, preference.bufferSize,
      preference.bufferCount));
  if (reader == nullptr || !reader->isOpen()) {
    lastError = localize(kErrorOpeningFile, kSectionMp3, 0);
    return nullptr;
  }
  std::unique_ptr<Mp3DecodeContext> context(new (std::nothrow) Mp3DecodeContext());
  if (context == nullptr) return nullptr;

  const bool reuse = frameIndex != nullptr && !firstOpen && sampleRate != 0 && channels != 0 &&
                     firstHeader.frameBodySize != 0 && !probeFailed;
  const FileIdentity opened = reader->identity();
  if (reuse) {
    // The description holds for the file it was probed from; the sources reading through it
    // cannot be given another one in its place (their positions, length and index would be
    // wrong), and it cannot be probed again under them.
    if (!opened.sameFileAs(identity)) return nullptr;
    // Nothing is read: the first read positions the context anyway.
    context->bytePos = 0;
    context->decoder.header() = firstHeader;
  } else {
    if (identity.known() && !(opened == identity)) {
      // Another file, or this one changed: nothing of the old description carries over.
      metadata.clear();
      markers.clear(true);
    }
    identity = opened;
    int64_t fileSize = reader->size();
    int64_t start = 0;
    int64_t end = fileSize;
    bool trailingTagConfirmed = false;
    FindTags(reader.get(), &metadata, &start, &end, &trailingTagConfirmed);
    // Offsets inside MPEG files are 32-bit.
    end = std::clamp<int64_t>(end, 0, UINT32_MAX);
    start = std::clamp<int64_t>(start, 0, end);
    audioStart = static_cast<uint32_t>(start);
    audioEnd = static_cast<uint32_t>(end);

    reader->setPosition(0);
    // The index kept from an earlier probe belongs to the file probed then.
    if (frameIndex != nullptr && !(frameIndex->identity == opened)) {
      moduleState().frameIndexes.release(frameIndex);
      frameIndex = nullptr;
    }
    if (frameIndex == nullptr) frameIndex = moduleState().frameIndexes.acquire(fileName, reader.get());
    framesEnd = 0;
    if (hasUsableIndex()) {
      uint32_t first = frameIndex->firstFrameOffset();
      framesEnd = endOfLastFrame(*frameIndex, *reader);
      // A trailing tag that would cut into the frames is not where its size says it begins
      // (unless its own header stands there): it does not end the audio, the file does.
      if (!trailingTagConfirmed && framesEnd > audioEnd) {
        audioEnd = static_cast<uint32_t>(std::clamp<int64_t>(fileSize, audioEnd, UINT32_MAX));
      }
      if (first < audioEnd) audioStart = first;
    }
    const uint32_t readLimit = readEnd();

    reader->setPosition(audioStart);
    context->bytePos = audioStart;
    MpegDecoder& decoder = context->decoder;
    // The probe gives up with the decoder and at the first read that gives nothing.
    DecoderFeed feed(decoder, *reader, context->bytePos, readLimit,
                     {.stopAtEndOfData = true, .searchOnBefore = 0});
    feed.runUntil([&decoder] { return decoder.isSynchronised(); });
    decoder.inputQueue().consume(0);
    if (!decoder.isSynchronised()) {
      lastError = localize(kErrorSynchronizing, kSectionMp3, 0);
      probeFailed = true;
      return nullptr;
    }
    probeFailed = false;
    const MpegFrameHeader& header = decoder.header();
    channelMode = header.mode;
    sampleRate = header.sampleRate();
    channels = header.channels;
    int frames = (frameIndex != nullptr && frameIndex->isComplete()) ? frameIndex->frameCount : 0;
    lengthSamples = std::llround(static_cast<double>(frames) * header.samplesPerFrame());
    firstHeader = header;
    if (firstHeader.frameBodySize == 0) {
      // The decoder has already consumed the frame it synchronised on; the reuse test needs
      // the size of an accepted frame.
      MpegFrameHeader accepted;
      if (accepted.parse(decoder.referenceHeader())) firstHeader.frameBodySize = accepted.frameBodySize;
    }
  }
  lastError = nullptr;
  context->reader = std::move(reader);
  return context.release();
}

}  // namespace morbex
