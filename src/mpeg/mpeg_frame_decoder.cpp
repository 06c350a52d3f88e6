#include "mpeg/mpeg_frame_decoder.h"

#include <cstring>

namespace morbex {

MpegFrameDecoder::MpegFrameDecoder() { init(); }

void MpegFrameDecoder::init() {
  header_ = MpegFrameHeader();
  sideInfoLength_ = 0;
  mainDataLength_ = 0;
  layerLock_ = 0;
  reservoirOnlyFrames_ = 0;
  reservoir_.clear();
  layer3_.reset();
  synthesis_[0].reset();
  synthesis_[1].reset();
}

int MpegFrameDecoder::decodeFrame(uint32_t headerWord, const MpegFrameHeader& header,
                                  const uint8_t* body, int bodySize, double* output,
                                  int samplesPerFrame, int* outputCount) {
  (void)headerWord;
  (void)samplesPerFrame;
  const bool reservoirOnly = reservoirOnlyFrames_ > 0;
  if (reservoirOnly) --reservoirOnlyFrames_;
  const int result = decodeFrameBody(header, body, bodySize, output, reservoirOnly, outputCount);
  // A frame that yields no samples is played as silence, so the overlap and synthesis history
  // start over from silence as after a reset: what follows then depends only on the frames from
  // there on, whatever came before (a seek meets them in the state the linear read has). A
  // frame read only for the reservoir left them alone.
  if (result != 0 && !reservoirOnly) {
    layer3_.reset();
    synthesis_[0].reset();
    synthesis_[1].reset();
  }
  return result;
}

int MpegFrameDecoder::decodeFrameBody(const MpegFrameHeader& header, const uint8_t* body,
                                      int bodySize, double* output, bool reservoirOnly,
                                      int* outputCount) {
  *outputCount = 0;
  if (!body || bodySize <= 0) return 1;
  header_ = header;
  const size_t size = size_t(bodySize);
  const size_t crcBytes = header.hasCrc ? 2 : 0;

  if (header.layer == 3) {
    sideInfoLength_ = header.sideInfoLength(true);
    if (size < size_t(sideInfoLength_)) return 1;
    const uint8_t* frameMain = body + sideInfoLength_;
    const size_t available = size - size_t(sideInfoLength_);
    if (layerLock_ == 0) layerLock_ = 3;
    if (layerLock_ != 3) return -1;
    if (reservoirOnly) {
      reservoir_.append(frameMain, available);
      return 1;
    }
    BitReader sideReader(body + crcBytes, size_t(sideInfoLength_) - crcBytes);
    layer3_.readSideInfo(sideReader, header);
    const Layer3SideInfo& si = layer3_.sideInfo();
    const int ownBits = layer3_.mainDataBits(header) - 8 * si.mainDataBegin;
    mainDataLength_ = ownBits > 0 ? (ownBits + 7) / 8 : 0;
    const size_t reservoirBytes = size_t(si.mainDataBegin);
    int result = 1;
    if (size_t(mainDataLength_) <= available && reservoir_.fill() >= reservoirBytes &&
        reservoirBytes + available <= kMainDataCapacity) {
      uint8_t mainData[kMainDataCapacity];
      reservoir_.copyNewest(mainData, reservoirBytes);
      std::memcpy(mainData + reservoirBytes, frameMain, available);
      BitReader reader(mainData, reservoirBytes + available);
      const int written = layer3_.decodeMainData(reader, header, synthesis_, output);
      if (written >= 0) *outputCount = written;
      result = written < 0 ? -1 : (written > 0 ? 0 : 1);
    }
    // The frame's whole main-data area enters the reservoir, whatever became of the frame:
    // later frames count back over these bytes, so a damaged frame (main data it cannot decode,
    // lengths its side information gets wrong) must not shift where theirs begin, or every
    // frame after it decodes garbage. An intact stream never reaches back into the data of the
    // frame before, so the newest bytes are the same as with only its trailing bytes kept.
    reservoir_.append(frameMain, available);
    return result;
  }

  if (header.layer == 1) {
    sideInfoLength_ = 0;
    mainDataLength_ = bodySize;
    if (layerLock_ == 0) layerLock_ = 1;
    if (layerLock_ != 1) return -1;
    if (size <= crcBytes || reservoirOnly) return 1;
    header_.jointStereoBound = Layer1Decoder::jointStereoBound(header_);
    const int samples = Layer1Decoder::decodeBody(header_, body, size, synthesis_, output);
    *outputCount = samples * header_.channels;
    return samples > 0 ? 0 : 1;
  }

  if (header.layer == 2) {
    sideInfoLength_ = 0;
    mainDataLength_ = bodySize;
    if (layerLock_ == 0) layerLock_ = 2;
    if (layerLock_ != 2) return -1;
    if (size <= crcBytes || reservoirOnly) return 1;
    Layer2Decoder::describeFrame(header_);
    const int samples = layer2_.decodeBody(header_, body, size, synthesis_, output);
    *outputCount = samples * header_.channels;
    return samples > 0 ? 0 : 1;
  }
  return -1;
}

}  // namespace morbex
