#include "source/mp3_file_info.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "fileio/frame_index.h"
#include "fileio/frame_index_cache.h"
#include "fileio/itunes_gapless.h"
#include "hostapi/host_api.h"
#include "metadata/find_tags.h"
#include "source/decoder_feed.h"
#include "source/module_state.h"
#include "source/mp3_decode_context.h"
#include "source/mp3_source.h"

namespace morbex {

namespace {

constexpr int kMaxReadBuffers = 4;
constexpr int kMaxReadBufferSize = 32768;
// What the trailing tags (ID3v1, an APE footer) and the last frames usually take.
constexpr int64_t kTailPrefetch = 32768;

struct ReadPreference {
  int mode;
  int bufferCount;
  int bufferSize;
};

// What a source reads with when the host states no preference: synchronous reads through
// the page cache, whose read-ahead keeps the disk ahead of the decoder, for playback as for
// peak building. Reads past the cache (mode 1, 8 KiB blocks with two in flight) went to the
// device for every block, hot file or not, and cost a ring descriptor per source; a host
// that wants them still asks for them and gets them.
constexpr ReadPreference kPlaybackDefault{0, 2, 8192};
constexpr ReadPreference kPeakDefault{0, 1, 8192};

ReadPreference readPreference(int table) {
  HostApi& host = hostApi();
  ReadPreference preference = table == 0 ? kPlaybackDefault : kPeakDefault;
  GetPreferredDiskReadModeFn ask =
      table == 0 ? host.getPreferredDiskReadMode : host.getPreferredDiskReadModePeak;
  if (ask != nullptr) ask(&preference.mode, &preference.bufferCount, &preference.bufferSize);
  preference.bufferCount = std::clamp(preference.bufferCount, 1, kMaxReadBuffers);
  preference.bufferSize = std::clamp(preference.bufferSize, 1, kMaxReadBufferSize);
  return preference;
}

// Just past indexed frame f, read from its header; 0 when that header cannot be read.
uint32_t endOfFrame(FrameIndex& index, int f, FileReader& reader) {
  if (f < 0 || f >= index.frameCount) return 0;
  const uint32_t offset = index.frameOffset(f);
  // An unreadable entry reads as 0, which only frame 0 can hold.
  if (offset == 0 && f > 0) return 0;
  uint8_t bytes[4];
  if (!reader.setPosition(offset) || reader.read(bytes, 4) != 4) return 0;
  MpegFrameHeader header;
  if (!header.parse(readHeaderWord(bytes), index.freeFormatLength)) return 0;
  const uint64_t end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(header.frameLength());
  return end <= UINT32_MAX ? static_cast<uint32_t>(end) : 0;
}

// The frames of a complete index that lie wholly inside the audio, with the end of the last
// of them in *end (0 when it cannot be read). The scan reads the whole file, the trailing tags
// too: a frame it found inside one (an APE item holding frame bytes), or one that runs into
// it, is not audio, and no read ever gives it to the decoder.
int framesInsideAudio(FrameIndex& index, FileReader& reader, uint32_t audioEnd, uint32_t* end) {
  *end = 0;
  const int indexed = index.frameCount;
  // Offsets grow with the frame number: the first frame at or past the end, by bisection. Most
  // files end with their last frame, which settles it without the entries between (an index
  // from a side file serves those from its table, loaded only when one is needed).
  int low = 0;
  int high = indexed;
  if (indexed > 0 && index.frameOffset(indexed - 1) < audioEnd) low = high;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    const uint32_t offset = index.frameOffset(middle);
    if (offset == 0 && middle > 0) {
      // An entry that cannot be read: the index is taken as it is.
      *end = endOfFrame(index, indexed - 1, reader);
      return indexed;
    }
    if (offset < audioEnd) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // Frames do not overlap, so only the last one starting inside the audio can run past it.
  for (int count = low; count > 0; --count) {
    const uint32_t frameEnd = endOfFrame(index, count - 1, reader);
    if (frameEnd == 0) return count;
    if (frameEnd <= audioEnd) {
      *end = frameEnd;
      return count;
    }
  }
  return 0;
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

int Mp3FileInfo::encoderDelay() const {
  if (frameIndex == nullptr) return 0;
  return itunesDelay >= 0 ? itunesDelay : frameIndex->encoderDelay;
}

int Mp3FileInfo::encoderPadding() const {
  if (frameIndex == nullptr || streamCut) return 0;
  return itunesPadding >= 0 ? itunesPadding : frameIndex->encoderPadding;
}

int64_t Mp3FileInfo::correctedLength(bool correct) const {
  int64_t length = lengthSamples;
  if (correct && frameIndex != nullptr) {
    length -= static_cast<int64_t>(encoderDelay()) + encoderPadding();
  }
  // A file cut short keeps the tag of the whole: its delay and padding may outnumber the
  // samples left.
  return std::max<int64_t>(0, length);
}

Mp3DecodeContext* Mp3FileInfo::openFile(const char* fileName, int table, bool firstOpen) {
  std::unique_ptr<FileReader> reader = openReader(fileName, table);
  if (reader == nullptr) {
    lastError = localize(kErrorOpeningFile, kSectionMp3, 0);
    return nullptr;
  }
  std::unique_ptr<Mp3DecodeContext> context(new (std::nothrow) Mp3DecodeContext());
  if (context == nullptr) return nullptr;

  const bool reuse = frameIndex != nullptr && !firstOpen && sampleRate != 0 && channels != 0 &&
                     firstHeader.frameBodySize != 0 && !probeFailed;
  if (reuse) {
    // The description holds for the file it was probed from; the sources reading through it
    // cannot be given another one in its place (their positions, length and index would be
    // wrong), and it cannot be probed again under them: a file with the same audio at other
    // offsets is read through the description with the offsets moved, any other makes the
    // sources offline.
    // Compared whole: a file's inode number is given to the next file once it is gone, and a
    // file changed where it stands may have moved its audio.
    if (!(reader->identity() == identity)) {
      if (!(replacement == reader->identity())) {
        return openReplacement(fileName, table, std::move(reader));
      }
      context->byteShift = replacementShift;
    } else {
      // The file described is back under its name (it was renamed away and back).
      replacedByOtherAudio.store(false, std::memory_order_release);
    }
    // Nothing is read: the first read positions the context anyway.
    context->bytePos = 0;
    context->decoder.header() = firstHeader;
    context->decoder.setFreeFormatLength(frameIndex->freeFormatLength);
  } else if (!probe(fileName, *reader, *context)) {
    return nullptr;
  }
  lastError = nullptr;
  context->reader = std::move(reader);
  return context.release();
}

Mp3DecodeContext* Mp3FileInfo::openReplacement(const char* fileName, int table,
                                               std::unique_ptr<FileReader> reader) {
  reader.reset();
  Mp3FileInfo other;
  std::unique_ptr<Mp3DecodeContext> context(other.openFile(fileName, table, true));
  bool same = context != nullptr && other.hasUsableIndex() && hasUsableIndex() &&
              other.sampleRate == sampleRate && other.channels == channels &&
              other.lengthSamples == lengthSamples && other.streamCut == streamCut &&
              other.encoderDelay() == encoderDelay() &&
              other.encoderPadding() == encoderPadding() &&
              other.frameIndex->frameCount == frameIndex->frameCount &&
              other.framesEnd - other.audioStart == framesEnd - audioStart &&
              other.readEnd() - other.audioStart == readEnd() - audioStart;
  const int64_t shift = static_cast<int64_t>(other.audioStart) - audioStart;
  for (int f = 0; same && f < frameIndex->frameCount; ++f) {
    same = static_cast<int64_t>(other.frameIndex->frameOffset(f)) - frameIndex->frameOffset(f) ==
           shift;
  }
  if (!same) {
    replacedByOtherAudio.store(true, std::memory_order_release);
    lastError = localize(kErrorOpeningFile, kSectionMp3, 0);
    return nullptr;
  }
  replacement = other.identity;
  replacementShift = shift;
  // Placed as a context of this description: the first read positions it.
  context->byteShift = shift;
  context->bytePos = 0;
  context->decoder.reset(false);
  context->decoder.header() = firstHeader;
  return context.release();
}

std::unique_ptr<FileReader> Mp3FileInfo::openReader(const char* fileName, int table) {
  const ReadPreference preference = readPreference(table);
  // Asynchronous readers share the module's ring: one descriptor per open source.
  std::unique_ptr<FileReader> reader(new (std::nothrow) FileReader(
      fileName != nullptr ? fileName : "", {.asyncMode = preference.mode,
                                            .bufferSize = preference.bufferSize,
                                            .bufferCount = preference.bufferCount,
                                            .sharedRing = &moduleState().ioRing}));
  if (reader == nullptr || !reader->isOpen()) return nullptr;
  // Sources mostly read on from where they stand: a larger read-ahead window.
  reader->adviseSequentialReading();
  return reader;
}

bool Mp3FileInfo::probe(const char* fileName, FileReader& reader, Mp3DecodeContext& context) {
  startDescription(reader.identity());
  const int64_t fileSize = reader.size();
  const TrailingTag trailingTag = findAudio(fileName, reader, fileSize);
  takeFrameIndex(fileName, reader);
  const int audioFrames = fitAudioToFrames(reader, fileSize, trailingTag);
  if (!synchronise(reader, context)) {
    lastError = localize(kErrorSynchronizing, kSectionMp3, 0);
    probeFailed = true;
    return false;
  }
  probeFailed = false;
  describeStream(context.decoder, audioFrames);
  takeItunesGapless();
  return true;
}

void Mp3FileInfo::startDescription(const FileIdentity& opened) {
  replacement = FileIdentity{};
  replacementShift = 0;
  replacedByOtherAudio.store(false, std::memory_order_release);
  if (identity.known() && !(opened == identity)) {
    // Another file, or this one changed: nothing of the old description carries over.
    metadata.clear();
    markers.clear(true);
  }
  identity = opened;
}

TrailingTag Mp3FileInfo::findAudio(const char* fileName, FileReader& reader, int64_t fileSize) {
  int64_t start = 0;
  int64_t end = fileSize;
  TrailingTag trailingTag;
  // The tags at the start and at the end are read one after the other: from a cold cache the
  // end is on its way while the start is read.
  reader.prefetch(std::max<int64_t>(0, fileSize - kTailPrefetch), kTailPrefetch);
  // And so is the index's side file, which a long file's opening reads next.
  if (frameIndex == nullptr && fileSize >= kSideFileThreshold) {
    FrameIndexCache::prefetchSideFile(fileName);
  }
  FindTags(&reader, &metadata, &start, &end, &trailingTag);
  // Offsets inside MPEG files are 32-bit.
  end = std::clamp<int64_t>(end, 0, UINT32_MAX);
  start = std::clamp<int64_t>(start, 0, end);
  audioStart = static_cast<uint32_t>(start);
  audioEnd = static_cast<uint32_t>(end);
  return trailingTag;
}

void Mp3FileInfo::takeFrameIndex(const char* fileName, FileReader& reader) {
  reader.setPosition(0);
  // The index kept from an earlier probe belongs to the file probed then.
  if (frameIndex != nullptr && !(frameIndex->identity == identity)) {
    moduleState().frameIndexes.release(frameIndex);
    frameIndex = nullptr;
  }
  if (frameIndex == nullptr) frameIndex = moduleState().frameIndexes.acquire(fileName, &reader);
}

int Mp3FileInfo::fitAudioToFrames(FileReader& reader, int64_t fileSize,
                                  const TrailingTag& trailingTag) {
  framesEnd = 0;
  streamCut = false;
  if (!hasUsableIndex()) return 0;
  const uint32_t first = frameIndex->firstFrameOffset();
  framesEnd = endOfFrame(*frameIndex, frameIndex->frameCount - 1, reader);
  // A trailing tag that would cut into the frames may not be what it seems: an APE tag not
  // confirmed where its size says it begins, or a "TAG" that is the last frame's own bytes
  // (the frames then fill the file to its end). Neither ends the audio: the file does. An
  // ID3v1 tag behind a last frame cut short is real, and ends the audio.
  const bool framesFillFile = framesEnd == static_cast<uint64_t>(fileSize);
  if (!trailingTag.confirmed && framesEnd > audioEnd && (framesFillFile || trailingTag.isApe)) {
    audioEnd = static_cast<uint32_t>(std::clamp<int64_t>(fileSize, audioEnd, UINT32_MAX));
  }
  if (first < audioEnd) audioStart = first;
  const int audioFrames = framesInsideAudio(*frameIndex, reader, audioEnd, &framesEnd);
  // A file cut short keeps the tag of the whole: the padding it names went with the end.
  const int declared = frameIndex->declaredFrameCount;
  streamCut = declared > 0 && audioFrames < declared;
  return audioFrames;
}

bool Mp3FileInfo::synchronise(FileReader& reader, Mp3DecodeContext& context) {
  const uint32_t readLimit = readEnd();
  reader.setPosition(audioStart);
  context.bytePos = audioStart;
  MpegDecoder& decoder = context.decoder;
  // The decoder takes the free-format length the scan measured, so that the two agree on
  // every frame; without an index it measures the length itself, the same way.
  if (hasUsableIndex()) decoder.setFreeFormatLength(frameIndex->freeFormatLength);
  // The probe gives up with the decoder and at the first read that gives nothing.
  DecoderFeed feed(decoder, reader, context.bytePos, readLimit,
                   {.stopAtEndOfData = true, .searchOnBefore = 0});
  feed.runUntil([&decoder] { return decoder.isSynchronised(); });
  decoder.inputQueue().consume(0);
  return decoder.isSynchronised();
}

void Mp3FileInfo::takeItunesGapless() {
  itunesDelay = itunesPadding = -1;
  if (!hasUsableIndex() || frameIndex->lameDelay || firstHeader.layer != 3) return;
  const char* text = findItunesGaplessText(metadata);
  ItunesGapless gapless;
  GaplessTrim trim;
  if (text == nullptr || !parseItunesGapless(text, &gapless)) return;
  const int tagFrame = frameIndex->encoderTagFrame ? firstHeader.samplesPerFrame() : 0;
  if (!itunesGaplessTrim(gapless, lengthSamples, tagFrame, &trim)) return;
  itunesDelay = trim.delay;
  itunesPadding = trim.padding;
}

void Mp3FileInfo::describeStream(const MpegDecoder& decoder, int audioFrames) {
  const MpegFrameHeader& header = decoder.header();
  channelMode = header.mode;
  sampleRate = header.sampleRate();
  channels = header.channels;
  lengthSamples = std::llround(static_cast<double>(audioFrames) * header.samplesPerFrame());
  firstHeader = header;
  if (firstHeader.frameBodySize == 0) {
    // The decoder has already consumed the frame it synchronised on; the reuse test needs the
    // size of an accepted frame.
    MpegFrameHeader accepted;
    if (accepted.parse(decoder.referenceHeader(), decoder.freeFormatLength())) {
      firstHeader.frameBodySize = accepted.frameBodySize;
    }
  }
}

}  // namespace morbex
