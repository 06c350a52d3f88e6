#pragma once
// Layer III decoding of one frame's granules once its main data is at hand: side
// information, scale factors, Huffman decoding with requantisation, stereo processing,
// alias reduction, IMDCT with overlap, and the hand-over to the synthesis filter bank.

#include <cstddef>
#include <cstdint>

#include "mpeg/bit_reader.h"
#include "mpeg/mpeg_frame_header.h"
#include "mpeg/synthesis_filter.h"

namespace morbex {

struct Layer3GranuleInfo {
  int scfsi = 0;  // MPEG-1 scale-factor reuse bits (granule 0: -1)
  int part23Length = 0;
  int bigValues = 0;  // values above 288 are taken as 288
  int globalGain = 0;
  int scalefacCompress = 0;
  int windowSwitching = 0;
  int blockType = 0;
  int mixedBlockFlag = 0;
  int tableSelect[3] = {0, 0, 0};
  int subblockGain[3] = {0, 0, 0};
  int region1Start = 0;  // in spectral lines
  int region2Start = 0;  // in spectral lines
  int preflag = 0;
  int scalefacScale = 0;
  int count1TableSelect = 0;
  // Set while decoding: number of subbands holding non-zero values.
  int maxb = 0;
};

struct Layer3SideInfo {
  int mainDataBegin = 0;
  int privateBits = 0;
  Layer3GranuleInfo granules[2][2];  // [granule][channel]
};

class Layer3Decoder {
 public:
  Layer3Decoder() { reset(); }

  // [one owner] Clears the IMDCT overlap.
  void reset();

  // [one owner] Reads the side information of the frame (after the CRC word) into sideInfo().
  // Returns false when the reader over-ran.
  bool readSideInfo(BitReader& reader, const MpegFrameHeader& header);
  const Layer3SideInfo& sideInfo() const { return sideInfo_; }
  // Sum of part23Length over the frame's granules and channels, in bits.
  int mainDataBits(const MpegFrameHeader& header) const;

  // [one owner] Decodes the granules from the main data (the reservoir bytes followed by the
  // frame's own) into output, interleaved by channel. Returns the number of values written,
  // or -1 when Huffman data run past their granule.
  int decodeMainData(BitReader& reader, const MpegFrameHeader& header, SynthesisFilter* synthesis,
                     double* output);

 private:
  // What one granule is decoded through and nothing carries to the next: each granule writes
  // every value of it that it reads. It lives on the stack of the decoding call, so a decoder
  // holds only what a frame hands on (the overlap, the scale factors of its granules).
  struct GranuleScratch {
    int quantized[576];
    alignas(64) double spectrum[2][576];
    alignas(64) double hybridOut[2][18][32];  // [channel][time slot][subband]
  };

  int readScalefactorsMpeg1(BitReader& reader, const Layer3GranuleInfo& gi, int ch, int gr);
  int readScalefactorsLsf(BitReader& reader, Layer3GranuleInfo& gi, int ch,
                          const MpegFrameHeader& header);
  // Returns the number of decoded lines, or -1 when the big values run past `end`.
  int decodeHuffman(BitReader& reader, const Layer3GranuleInfo& gi, size_t end, int* out);
  // Scales the decoded lines into scratch.spectrum[ch] (short blocks reordered) and sets
  // maxLine_[ch].
  void requantize(const Layer3GranuleInfo& gi, int ch, int count, int sampleRateIndex,
                  GranuleScratch& scratch);
  void processStereo(int gr, const MpegFrameHeader& header, GranuleScratch& scratch);
  void hybridSynthesis(const Layer3GranuleInfo& gi, int ch, int sampleRateIndex,
                       GranuleScratch& scratch);

  Layer3SideInfo sideInfo_;
  int scalefacLong_[2][22];
  int scalefacShort_[2][13][3];
  // MPEG-2 intensity-coded right channel: the largest value each band's field can hold
  // (that value marks a band as not intensity coded), and the scale from scalefacCompress.
  int intensityLimitLong_[22];
  int intensityLimitShort_[13];
  int intensityScale_ = 0;
  int maxLine_[2] = {0, 0};  // one past the last non-zero line of the reordered spectrum
  alignas(64) double overlap_[2][18][32];  // [channel][time][subband]
};

}  // namespace morbex
