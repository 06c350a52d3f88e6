#include "mpeg/mpeg_decoder.h"

#include <algorithm>
#include <cstring>

#include "mpeg/free_format.h"
#include "mpeg/stream_boundary.h"

namespace morbex {

MpegDecoder::MpegDecoder() : outputQueue_(4096), inputQueue_(4096) {}

bool MpegDecoder::skipByte() {
  syncCount_ = 0;
  atFrameBoundary_ = false;
  inputQueue_.consume(1);
  return skippedBytes_++ <= kSkipLimit;
}

MpegDecoder::Search MpegDecoder::searchHeader() {
  for (;;) {
    if (tagBytesLeft_ > 0) {
      const size_t step = static_cast<size_t>(
          std::min<int64_t>(tagBytesLeft_, static_cast<int64_t>(inputQueue_.available())));
      inputQueue_.consume(step);
      tagBytesLeft_ -= static_cast<int64_t>(step);
      if (tagBytesLeft_ > 0) return Search::kWaiting;
    }
    const size_t available = inputQueue_.available();
    if (available < 5) return Search::kWaiting;
    const uint8_t* p = inputQueue_.readPointer();
    if (p[0] != 0xFF) {
      // Tag bytes are stepped over, not skipped as damage: they do not count to the limit.
      const int64_t tag = inlineTagLength(p, available, atFrameBoundary_);
      if (tag < 0 && inputEnd_ != InputEnd::kReached) return Search::kWaiting;
      if (tag > 0) {
        tagBytesLeft_ = tag;
        continue;
      }
    } else {
      const uint32_t word = readHeaderWord(p);
      MpegFrameHeader candidate;
      if (referenceHeader_ == 0 || mpegHeadersCompatible(word, referenceHeader_)) {
        int freeLength = freeFormatLength_;
        if (freeLength == 0 && isFreeFormatWord(word)) {
          // The first header of a free-format stream: its length is measured on the frames
          // behind it, as the frame scanner measures it.
          freeLength = measureFreeFormatLength(p, available, inputEnd_ == InputEnd::kReached);
          if (freeLength < 0) {
            inputWanted_ = kFreeFormatMeasureBytes;
            return Search::kWaiting;
          }
        }
        inputWanted_ = 0;
        if (candidate.parse(word, freeLength)) {
          firstOfStream_ = referenceHeader_ == 0;
          header_ = candidate;
          referenceHeader_ = word;
          if (candidate.isFreeFormat() && freeFormatLength_ == 0) {
            freeFormatLength_ = freeLength;
            freeFormatMeasured_ = true;
          }
          syncCount_ = atFrameBoundary_ ? requiredSyncCount_ : 1;
          return Search::kFound;
        }
      }
    }
    if (!skipByte()) return Search::kFailed;
  }
}

Successor MpegDecoder::judgeFollowing(size_t frameLength, size_t available) {
  bool dataEnds = inputEnd_ == InputEnd::kReached;
  const uint8_t* next = inputQueue_.readPointer() + frameLength;
  size_t after = available - frameLength;
  // Where the input ended short of the file, the successor is judged on the file's bytes.
  uint8_t joined[2 * kInlineTagProbeBytes];
  if (dataEnds && followingKnown_ && after < kInlineTagProbeBytes) {
    std::memcpy(joined, next, after);
    std::memcpy(joined + after, following_, followingCount_);
    next = joined;
    after += followingCount_;
    dataEnds = followingCount_ < kInlineTagProbeBytes;
  }
  if (!firstOfStream_) {
    return judgeSuccessor(referenceHeader_, freeFormatLength_, next, after, dataEnds);
  }
  // The first frame of a stream needs a header of its stream right behind it, as the frame
  // scanner's first frame does: neither a tag nor the end of the data tells a lone header from
  // a stream.
  if (after >= 4) {
    return isStreamHeader(referenceHeader_, freeFormatLength_, next, after) ? Successor::kConfirms
                                                                            : Successor::kDenies;
  }
  return dataEnds ? Successor::kDenies : Successor::kUndecided;
}

void MpegDecoder::setFollowingBytes(const uint8_t* bytes, size_t count) {
  followingCount_ = bytes != nullptr ? std::min(count, kInlineTagProbeBytes) : 0;
  if (followingCount_ > 0) std::memcpy(following_, bytes, followingCount_);
  followingKnown_ = true;
}

void MpegDecoder::dropHeader() {
  header_.frameBodySize = 0;
  // A first header that proved to be none says nothing of the stream: left as the reference,
  // a lone header of another kind in the bytes before a stream would shut that stream out.
  // Nor does the free-format length measured from it.
  if (firstOfStream_) {
    referenceHeader_ = 0;
    if (freeFormatMeasured_) forgetFreeFormatLength();
  }
  skipByte();
}

int MpegDecoder::decodeStep() {
  if (skippedBytes_ > kSkipLimit) return -1;

  if (header_.frameBodySize == 0) {
    const Search found = searchHeader();
    if (found == Search::kFailed) return -1;
    if (found == Search::kWaiting) return 0;
  }

  // The header stays queued until its frame is decoded or given up.
  const size_t frameLength = size_t(header_.frameLength());
  const size_t available = inputQueue_.available();
  if (available < frameLength) {
    if (inputEnd_ == InputEnd::kReached) dropHeader();
    return 0;
  }

  if (syncCount_ < requiredSyncCount_) {
    Successor successor = judgeFollowing(frameLength, available);
    if (successor == Successor::kUndecided) {
      if (inputEnd_ == InputEnd::kMoreComing) return 0;
      successor = Successor::kConfirms;  // an owner that gives no end: judged as it stands
    }
    if (successor == Successor::kDenies) {
      dropHeader();
      return 0;
    }
    syncCount_ = requiredSyncCount_;
  }

  const int samplesPerFrame = header_.samplesPerFrame();
  const size_t valueCount = size_t(samplesPerFrame) * size_t(header_.channels);
  const size_t byteCount = valueCount * sizeof(double);
  const uint8_t* body = inputQueue_.readPointer() + 4;
  // The frame is decoded straight into the owner's destination when it fits there whole and
  // nothing queued is to come before it, else straight into the output queue.
  const bool direct = direct_ != nullptr && valueCount <= directRoom_ &&
                      header_.channels == directChannels_ && outputQueue_.available() == 0;
  // An empty queue is given room for this one frame and no more: the owner takes a frame out
  // before it has the next one decoded, so the queue holds one at a time.
  const bool room = direct || outputQueue_.available() > 0 || outputQueue_.reserve(byteCount);
  uint8_t* space = direct || !room ? nullptr : outputQueue_.appendSpace(byteCount);
  if (direct || space != nullptr) {
    double* samples = direct ? direct_ : reinterpret_cast<double*>(space);
    int written = 0;
    const int result = frameDecoder_.decodeFrame(
        referenceHeader_, header_, body, header_.frameBodySize, samples, samplesPerFrame, &written);
    // A frame that cannot be decoded (reservoir or data short, damaged main data) still takes
    // its place in the stream: a frame of silence.
    if (result != 0) {
      std::memset(samples, 0, byteCount);
    } else if (size_t(written) < valueCount) {
      std::memset(samples + written, 0, (valueCount - size_t(written)) * sizeof(double));
    }
    if (direct) {
      direct_ += valueCount;
      directRoom_ -= valueCount;
      directValues_ += valueCount;
    }
  }
  // An allocation failure was reported; the frame is passed over without output.
  inputQueue_.consume(frameLength);
  header_.frameBodySize = 0;
  atFrameBoundary_ = true;
  return 0;
}

void MpegDecoder::reset(bool full) {
  setDirectOutput(nullptr, 0, 0);
  inputQueue_.clear();
  outputQueue_.clear();
  skippedBytes_ = 0;
  header_.frameBodySize = 0;
  atFrameBoundary_ = false;
  tagBytesLeft_ = 0;
  inputEnd_ = InputEnd::kUnknown;
  followingKnown_ = false;
  followingCount_ = 0;
  frameDecoder_.init();
  inputWanted_ = 0;
  if (full) {
    header_ = MpegFrameHeader();
    referenceHeader_ = 0;
    syncCount_ = 0;
    forgetFreeFormatLength();
  }
}

void MpegDecoder::setFreeFormatLength(int length) {
  freeFormatLength_ = length >= MpegFrameHeader::kMinFreeFormatLength &&
                              length <= MpegFrameHeader::kMaxFreeFormatLength
                          ? length
                          : 0;
  freeFormatMeasured_ = false;
}

void MpegDecoder::forgetFreeFormatLength() {
  freeFormatLength_ = 0;
  freeFormatMeasured_ = false;
}

void MpegDecoder::restartAtFrame(int reservoirOnlyFrames) {
  reset(false);
  atFrameBoundary_ = true;
  frameDecoder_.fillReservoirOnly(reservoirOnlyFrames);
}

}  // namespace morbex
