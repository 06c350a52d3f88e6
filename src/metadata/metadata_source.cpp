/*
 * Reads the tags of an MPEG file and probes its format once, then answers the host from the stored
 * results. createMetadataSource() hands out the object only if load() succeeds, and the file
 * reader lives no longer than load(). FindTags() has to run first there, since the range between
 * the tags decides whether the probe is made and supplies the byte count for the bitrate.
 */
#include "metadata/metadata_source.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "fileio/encoder_tag_info.h"
#include "fileio/file_reader.h"
#include "fileio/frame_scanner.h"
#include "fileio/itunes_gapless.h"
#include "metadata/field_key_table.h"
#include "metadata/find_tags.h"
#include "metadata/start_time.h"

namespace morbex {

namespace {

// The frame scanner's own reader settings: synchronous, 4 buffers of 64 KiB.
constexpr int kProbeBufferSize = 65536;
constexpr int kProbeBufferCount = 4;

}  // namespace

bool MetadataSource::load(const char* fileName) {
  if (!fileName) return false;
  std::unique_ptr<FileReader> reader(new (std::nothrow) FileReader(
      fileName, {.bufferSize = kProbeBufferSize, .bufferCount = kProbeBufferCount}));
  if (!reader || !reader->isOpen()) return false;

  int64_t audioStart = 0;
  int64_t audioEnd = 0;
  FindTags(reader.get(), &metadata_, &audioStart, &audioEnd);
  if (audioEnd > audioStart) {
    QuickMpegInfo info;
    if (probeMpegFile(fileName, reader.get(), &info)) {
      lengthSeconds_ = info.lengthSeconds;
      // A layer III file without a LAME extension may have iTunes' gapless comment, whose
      // sample count is the length.
      ItunesGapless gapless;
      // The text is looked up only for layer III with a zero lameDelay; otherwise the null pointer
      // leaves the probed length in place. With 441000 samples at 44100 Hz the length becomes 10.0
      // seconds.
      const char* itunes =
          info.lameDelay || info.layer != 3 ? nullptr : findItunesGaplessText(metadata_);
      if (itunes != nullptr && parseItunesGapless(itunes, &gapless) && info.sampleRate > 0) {
        lengthSeconds_ = static_cast<double>(gapless.sampleCount) / info.sampleRate;
      }
      sampleRate_ = info.sampleRate;
      channelCount_ = info.channels;
      // Uses the length after any gapless correction: 1000000 bytes over 40 seconds give 200000
      // bits per second. A length of 0 gives 0.0 and avoids the division.
      averageBitrate_ = lengthSeconds_ > 0
                            ? static_cast<double>(audioEnd - audioStart) * 8.0 / lengthSeconds_
                            : 0.0;
      valid_ = true;
    }
  }
  return valid_;
}

double MetadataSource::startTime() {
  return startTimeFromMetadata(&metadata_, static_cast<double>(sampleRate_));
}

int MetadataSource::extendedCall(int code, void* a, void* b, void* c) {
  switch (code) {
    case kGetFieldValue:
      return FieldValueCallResult(&metadata_, static_cast<const char*>(a), static_cast<char*>(b),
                                  reinterpret_cast<intptr_t>(c));
    case kGetAverageBitrate:
      if (!a) return 0;
      *static_cast<double*>(a) = averageBitrate_;
      return 1;
    default:
      return 0;
  }
}

AudioSource* createMetadataSource(const char* fileName) {
  if (!fileName) return nullptr;
  try {
    // The unique_ptr deletes the source when load() fails or throws.
    std::unique_ptr<MetadataSource> source(new (std::nothrow) MetadataSource());
    if (!source || !source->load(fileName)) return nullptr;
    return source.release();
  } catch (...) {
    // Memory ran out somewhere on the way: the host sees a file it cannot use.
    return nullptr;
  }
}

}  // namespace morbex
