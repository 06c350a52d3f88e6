#include "mpeg/layer3_decoder.h"

#include <cstring>

namespace morbex {

void Layer3Decoder::reset() {
  sideInfo_ = Layer3SideInfo();
  std::memset(scalefactors_, 0, sizeof(scalefactors_));
  std::memset(spectrum_, 0, sizeof(spectrum_));
  std::memset(overlap_, 0, sizeof(overlap_));
  std::memset(hybridOut_, 0, sizeof(hybridOut_));
}

bool Layer3Decoder::readSideInfo(BitReader& reader, const MpegFrameHeader& header) {
  (void)header;
  sideInfo_ = Layer3SideInfo();
  return !reader.overrun();
}

int Layer3Decoder::mainDataBits(const MpegFrameHeader& header) const {
  const int granules = header.isLsf ? 1 : 2;
  int bits = 0;
  for (int g = 0; g < granules; ++g) {
    for (int ch = 0; ch < header.channels; ++ch) bits += sideInfo_.granules[g][ch].part23Length;
  }
  return bits;
}

int Layer3Decoder::decodeMainData(BitReader& reader, const MpegFrameHeader& header,
                                  SynthesisFilter* synthesis, double* output) {
  (void)reader;
  (void)header;
  (void)synthesis;
  (void)output;
  return 0;
}

}  // namespace morbex
