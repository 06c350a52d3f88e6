#pragma once
// The stream decoder around MpegFrameDecoder: stream bytes go into the input queue, each decode
// step synchronises on a frame, steps over the tags inside the stream, hands at most one frame
// to the frame decoder, and the decoded samples collect in the output queue as interleaved
// doubles.
//
// The first frame needs a header of its stream behind it, and the first one after bytes were
// skipped must be confirmed by what follows it (stream_boundary.h); from then on every header
// of the stream right behind a frame is a frame and is decoded, or yields its frame of silence,
// whatever follows it. Those are the frame scanner's rules too, so the frames a frame index
// counts are the frames played.

#include <cstddef>
#include <cstdint>

#include "base/byte_queue.h"
#include "mpeg/mpeg_frame_decoder.h"
#include "mpeg/mpeg_frame_header.h"
#include "mpeg/stream_boundary.h"

namespace morbex {

class MpegDecoder {
 public:
  static constexpr int kRequiredSyncCount = 2;
  // Bytes the search may skip between resets before every step fails.
  static constexpr int kSkipLimit = 262144;

  // How the owner's input ends. What follows a frame found after skipped bytes decides
  // whether it is one, so the decision waits for those bytes unless none will come.
  enum class InputEnd : uint8_t {
    kUnknown,     // the owner does not say (the host's decoder object): what is queued is
                  // judged as it stands, and a frame whose successor is not there yet is taken;
                  // only the measure of a free-format stream's length waits for its bytes
                  // (inputWanted), so a free-format stream shorter than that gives nothing
    kMoreComing,  // more bytes will be queued: a decision that needs them waits
    kReached,     // everything is queued: a frame that runs past the end is none
  };

  MpegDecoder();
  MpegDecoder(const MpegDecoder&) = delete;
  MpegDecoder& operator=(const MpegDecoder&) = delete;

  // [one owner] Finds, checks and decodes at most one frame from the input queue and
  // appends its samples (silence when the frame could not be decoded) to the output queue;
  // steps over tags inside the stream. Returns 0, or -1 once more than kSkipLimit bytes were
  // skipped since the last reset.
  int decodeStep();

  // [one owner] Empties both queues and re-initialises the decoding state; with full also
  // forgets the stream identity (the reference header and the sync count).
  void reset(bool full);

  // [one owner] A partial reset for an owner that has put its input at a frame start (a seek
  // through a frame index): the header found right there is taken as the frame it is, without
  // the look-ahead, as a frame right behind another one is. The first reservoirOnlyFrames
  // frames only fill the layer III bit reservoir and yield a frame of silence each.
  void restartAtFrame(int reservoirOnlyFrames = 0);

  // [one owner] The frame length (header included, padding not) of the free-format stream
  // the input holds, for an owner that knows it (a frame index measured it): the decoder then
  // takes it instead of measuring it on the frames behind the first header. 0, or a length
  // outside what a free-format stream may have, leaves it to be measured. A full reset
  // forgets it.
  void setFreeFormatLength(int length);
  // [one owner] The length in use: given, or measured from the stream's first header; 0
  // before a free-format stream was found.
  int freeFormatLength() const { return freeFormatLength_; }

  // [one owner] The bytes the decoder needs queued to take its next step, when that is more
  // than a frame: the measure of a free-format stream's length waits for two of its frames.
  // 0 otherwise.
  size_t inputWanted() const { return inputWanted_; }

  // [one owner] Tells how the input ends; reset returns it to kUnknown.
  void setInputEnd(InputEnd end) { inputEnd_ = end; }

  // [one owner] For an owner whose input stops short of the end of the file (reads that end
  // with the last frame a frame index counts): the bytes of the file right behind the input,
  // up to kInlineTagProbeBytes of them, fewer when the file ends there. Once the input has
  // ended, a frame found after skipped bytes whose successor lies behind the input is judged
  // by them, as the frame scanner judged it, and not taken on the end of the data: a header in
  // damage whose frame happens to end where the reads stop would otherwise swallow the indexed
  // frames inside it. Reset forgets them.
  void setFollowingBytes(const uint8_t* bytes, size_t count);
  bool knowsFollowingBytes() const { return followingKnown_; }

  // [one owner] Lets the search go on past kSkipLimit, for an owner that knows frames lie
  // ahead (a complete frame index); the queues and the decoding state are kept.
  void forgetSkippedBytes() { skippedBytes_ = 0; }

  // [one owner] True once a frame was accepted: confirmed by its successor, or right behind
  // the frame before it.
  bool isSynchronised() const { return syncCount_ >= requiredSyncCount_; }

  // [one owner] Has the frames that fit whole go straight to destination, room values of
  // `channels` interleaved, instead of the output queue, while the queue is empty (what is
  // queued comes first); each frame written there advances it. Null stops it. directValues()
  // counts the values written there, for the owner to tell how far destination is filled.
  void setDirectOutput(double* destination, size_t room, int channels) {
    direct_ = destination;
    directRoom_ = destination != nullptr ? room : 0;
    directChannels_ = channels;
  }
  uint64_t directValues() const { return directValues_; }

  ByteQueue& outputQueue() { return outputQueue_; }
  ByteQueue& inputQueue() { return inputQueue_; }
  MpegFrameHeader& header() { return header_; }
  const MpegFrameHeader& header() const { return header_; }
  uint32_t referenceHeader() const { return referenceHeader_; }
  int skippedBytes() const { return skippedBytes_; }
  int syncCount() const { return syncCount_; }

 private:
  enum class Search { kFound, kWaiting, kFailed };
  // Steps over tags and damage to the next header of the stream and accepts it.
  Search searchHeader();
  // What follows the pending frame of frameLength bytes, by the input and, once it has ended,
  // the bytes behind it.
  Successor judgeFollowing(size_t frameLength, size_t available);
  // Gives up the accepted header: its frame is none. The search goes on from the byte after
  // its first, as the frame scanner's does.
  void dropHeader();
  // One byte that is neither a frame nor a tag; false once the skip limit is passed.
  bool skipByte();
  void forgetFreeFormatLength();

  ByteQueue outputQueue_;
  ByteQueue inputQueue_;
  MpegFrameHeader header_;
  MpegFrameDecoder frameDecoder_;
  int requiredSyncCount_ = kRequiredSyncCount;
  int skippedBytes_ = 0;
  uint32_t referenceHeader_ = 0;
  int syncCount_ = 0;
  // The stream's free-format frame length (setFreeFormatLength); measured: taken from the
  // stream's first header rather than given.
  int freeFormatLength_ = 0;
  bool freeFormatMeasured_ = false;
  size_t inputWanted_ = 0;
  // The read position is where the last frame (or a tag behind it) ended, or where the owner
  // restarted at a frame: a header there needs no look-ahead.
  bool atFrameBoundary_ = false;
  // The pending header is the first of its stream (no reference header before it).
  bool firstOfStream_ = false;
  // Bytes of a tag inside the stream still to step over.
  int64_t tagBytesLeft_ = 0;
  InputEnd inputEnd_ = InputEnd::kUnknown;
  // The file's bytes behind the input (setFollowingBytes).
  bool followingKnown_ = false;
  size_t followingCount_ = 0;
  uint8_t following_[kInlineTagProbeBytes] = {};
  double* direct_ = nullptr;
  size_t directRoom_ = 0;
  int directChannels_ = 0;
  uint64_t directValues_ = 0;
};

}  // namespace morbex
