#pragma once
// The parsed description of one MPEG audio file, shared by all sources of an Mp3SharedFile,
// and the opening of decode contexts on it (probing the file the first time).

#include <morbex/host_abi.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>

#include "base/heap_buffer.h"
#include "metadata/metadata_map.h"
#include "mpeg/mpeg_frame_header.h"
#include "platform/file_status.h"

namespace morbex {

class FileReader;
struct FrameIndex;
class MpegDecoder;
class Mp3Source;
struct Mp3DecodeContext;
struct TrailingTag;

struct Mp3FileInfo {
  const char* lastError = nullptr;  // localised text of the last opening failure
  int sampleRate = 0;
  int channels = 0;
  int channelMode = -1;       // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  int64_t lengthSamples = 0;  // the indexed frames inside the audio; 0 without a
                              // complete frame index
  uint32_t audioStart = 0;
  uint32_t audioEnd = 0;
  // Just past the last indexed frame inside the audio, 0 without a complete index. Reads stop
  // there: the bytes behind it (junk, an APE tag in front of an ID3v1 tag, a stream of another
  // format) hold no frame the index counts, so none may reach the decoder.
  uint32_t framesEnd = 0;
  // Fewer frames inside the audio than the encoder tag declares: the file was cut short, its
  // end is real audio, and no padding is removed.
  bool streamCut = false;
  // The delay and padding an iTunSMPB comment gives (itunes_gapless.h) for a layer III file
  // whose first frame has no LAME extension; -1 without one.
  int itunesDelay = -1;
  int itunesPadding = -1;
  FrameIndex* frameIndex = nullptr;  // one reference held
  // The file last probed. A context opened later must read this same file: a name that came
  // to hold another file gives no context rather than another file's bytes read by this
  // description.
  FileIdentity identity;
  MpegFrameHeader firstHeader{};
  // The name came to hold another file (a copy-and-rename edit) with the same audio: the same
  // format, frames and lengths, each frame at the same distance from the audio's start. New
  // contexts read it, every offset of this description moved by replacementShift bytes (the
  // tag in front grew or shrank). Guarded by the shared file's lock.
  FileIdentity replacement;
  int64_t replacementShift = 0;
  // The name came to hold a file with other audio: the sources reading through this
  // description can give no more and are offline, until the host brings them online again
  // (which probes the new file). Read without a lock by isOnline.
  std::atomic<bool> replacedByOtherAudio{false};
  MetadataMap metadata;
  HeapBuffer markers;  // the file-information calls' marker records
  // The host's peak objects, destroyed through the interface's virtual destructor. Guarded by
  // the shared file's lock; a caller copies one out under it and calls it without the lock,
  // so an object taken out of the info (end of a build, discard, reducer) lives on until the
  // last call that holds a copy returns (see source_peaks.h).
  std::shared_ptr<PeakReader> peakReader;
  std::shared_ptr<PeakBuilder> peakBuilder;
  std::shared_ptr<AudioSource> hiresPeakSource;  // an Mp3Source of table 2
  uint32_t hiresLastUse = 0;
  // Set while one request makes the high-resolution peak source without a lock; the others
  // wait on hiresCreated (with the shared file's lock) instead of making a second one.
  bool hiresCreating = false;
  std::condition_variable_any hiresCreated;
  // The last probe could not synchronise: the description is not to be reused. A file that
  // merely could not be opened leaves a good description standing, so that other sources,
  // reading through it without a lock, never see it probed again under them.
  bool probeFailed = false;

  Mp3FileInfo() = default;
  // Destroys the peak objects and the high-resolution peak source, releases the frame index.
  ~Mp3FileInfo();
  Mp3FileInfo(const Mp3FileInfo&) = delete;
  Mp3FileInfo& operator=(const Mp3FileInfo&) = delete;

  // [one owner] Under the shared file's lock: A new decode context on fileName, probing the file
  // when firstOpen is set or the last probe failed; null with lastError set on failure, and
  // null (lastError untouched) when the description stands and fileName now holds another
  // file than the one it describes. table chooses the host's disk-read preference (0:
  // playback, 1 and 2: peaks).
  Mp3DecodeContext* openFile(const char* fileName, int table, bool firstOpen);

  // The index is complete and holds at least one frame.
  bool hasUsableIndex() const;
  // Where reads of the audio stop: framesEnd when it lies inside the audio, else audioEnd.
  uint32_t readEnd() const;
  // The encoder delay and padding of the frame index (or of an iTunSMPB comment where the
  // index has no LAME extension's), 0 without one; no padding for a stream cut short.
  int encoderDelay() const;
  int encoderPadding() const;
  // lengthSamples, less the delay and padding when correct is set and there is an index;
  // never below 0.
  int64_t correctedLength(bool correct) const;

 private:
  // A reader on fileName as the host prefers for table; null when the file cannot be opened.
  static std::unique_ptr<FileReader> openReader(const char* fileName, int table);
  // The probe of openFile, in the steps below run in this order: describes the file reader
  // opened and puts context's decoder on its first frame. False, with lastError set, when the
  // decoder cannot synchronise.
  bool probe(const char* fileName, FileReader& reader, Mp3DecodeContext& context);
  // The context of openFile on a file that replaced the one described, when its audio is the
  // same (see replacement); null, with replacedByOtherAudio set, when it is not.
  Mp3DecodeContext* openReplacement(const char* fileName, int table,
                                    std::unique_ptr<FileReader> reader);
  // Forgets what belonged to another file than the one opened, and takes its identity.
  void startDescription(const FileIdentity& opened);
  // The tags at both ends into metadata, and the audio between them into audioStart and
  // audioEnd; returns the trailing tag for fitAudioToFrames. What the next steps read (the
  // file's end, a long file's side file) is asked for first.
  TrailingTag findAudio(const char* fileName, FileReader& reader, int64_t fileSize);
  // The frame index of the file opened, kept from an earlier probe or acquired now.
  void takeFrameIndex(const char* fileName, FileReader& reader);
  // Puts audioStart, audioEnd, framesEnd and streamCut where the indexed frames say; returns
  // the frames inside the audio (0 without a usable index).
  int fitAudioToFrames(FileReader& reader, int64_t fileSize, const TrailingTag& trailingTag);
  // Feeds the decoder from audioStart until it has accepted a frame; false when it never does.
  bool synchronise(FileReader& reader, Mp3DecodeContext& context);
  // The stream's format and length from the frame the decoder synchronised on.
  void describeStream(const MpegDecoder& decoder, int audioFrames);
  // itunesDelay and itunesPadding from the metadata, for the stream describeStream described.
  void takeItunesGapless();
};

// The opening errors, as written before localisation.
inline constexpr const char* kErrorOpeningFile = "Error opening file";
inline constexpr const char* kErrorSynchronizing = "Error synchronizing to MPEG bitstream";

}  // namespace morbex
