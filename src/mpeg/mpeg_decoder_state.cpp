#include "mpeg/mpeg_decoder_state.h"

#include <cstring>

namespace morbex {

MpegDecoderState::MpegDecoderState() { init(); }

void MpegDecoderState::init() {
  header_ = MpegFrameHeader();
  sideInfoLength_ = 0;
  mainDataLength_ = 0;
  layerLock_ = 0;
  reservoirOnlyFrames_ = 0;
  reservoirWrite_ = 0;
  reservoirFill_ = 0;
  layer3_.reset();
  synthesis_[0].reset();
  synthesis_[1].reset();
}

void MpegDecoderState::appendToReservoir(const uint8_t* bytes, size_t count) {
  if (count >= kReservoirSize) {
    bytes += count - kReservoirSize;
    count = kReservoirSize;
  }
  const size_t first = count < kReservoirSize - reservoirWrite_ ? count : kReservoirSize - reservoirWrite_;
  std::memcpy(reservoir_ + reservoirWrite_, bytes, first);
  std::memcpy(reservoir_, bytes + first, count - first);
  reservoirWrite_ = (reservoirWrite_ + count) % kReservoirSize;
  reservoirFill_ = reservoirFill_ + count > kReservoirSize ? kReservoirSize : reservoirFill_ + count;
}

void MpegDecoderState::copyFromReservoir(uint8_t* dest, size_t count) const {
  const size_t start = (reservoirWrite_ + kReservoirSize - count) % kReservoirSize;
  const size_t first = count < kReservoirSize - start ? count : kReservoirSize - start;
  std::memcpy(dest, reservoir_ + start, first);
  std::memcpy(dest + first, reservoir_, count - first);
}

int MpegDecoderState::decodeFrame(uint32_t headerWord, const MpegFrameHeader& header,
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

int MpegDecoderState::decodeFrameBody(const MpegFrameHeader& header, const uint8_t* body,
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
      appendToReservoir(frameMain, available);
      return 1;
    }
    BitReader sideReader(body + crcBytes, size_t(sideInfoLength_) - crcBytes);
    layer3_.readSideInfo(sideReader, header);
    const Layer3SideInfo& si = layer3_.sideInfo();
    const int ownBits = layer3_.mainDataBits(header) - 8 * si.mainDataBegin;
    mainDataLength_ = ownBits > 0 ? (ownBits + 7) / 8 : 0;
    const size_t reservoirBytes = size_t(si.mainDataBegin);
    int result = 1;
    if (size_t(mainDataLength_) <= available && reservoirFill_ >= reservoirBytes &&
        reservoirBytes + available <= kMainDataCapacity) {
      uint8_t mainData[kMainDataCapacity];
      copyFromReservoir(mainData, reservoirBytes);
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
    appendToReservoir(frameMain, available);
    return result;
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
