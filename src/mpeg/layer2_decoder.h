#pragma once
// Layer II subband decoding of one frame: allocation, scale-factor selection, scale factors,
// the quantiser of each subband, the layout of a granule's code words, and the twelve granules
// of samples, requantised and filtered three synthesis rows per granule.

#include <cstddef>
#include <cstdint>

#include "mpeg/layer2_tables.h"
#include "mpeg/mpeg_frame_header.h"
#include "mpeg/synthesis_filter.h"

namespace morbex {

class BitReader;

// Which allocation table a frame uses and how far its coded subbands reach.
struct Layer2FrameLayout {
  int allocTable = 0;        // 0..4, see kLayer2AllocTables
  int subbandLimit = 0;      // number of coded subbands
  int jointStereoBound = 0;  // first subband whose samples both channels share
};

class Layer2Decoder {
 public:
  static constexpr int kSamplesPerFrame = 1152;

  // [any thread] Table 4 for MPEG-2 and MPEG 2.5, else the MPEG-1 choice by sample rate,
  // channel count and bitrate index. The joint-stereo bound is 4 x modeExtension + 4 for
  // joint stereo, never beyond the subband limit, and the subband limit otherwise.
  static Layer2FrameLayout frameLayout(const MpegFrameHeader& header);

  // [any thread] Stores frameLayout() in the header's layer II fields.
  static void describeFrame(MpegFrameHeader& header);

  // [one owner] Decodes one layer II frame. `frame` points at its 4 header bytes, `length`
  // bytes are readable. Writes 1152 x channels interleaved values to `output` through
  // `filters` (one per channel) and returns 1152, or returns 0 with output and filters
  // untouched when the frame's allocation table cannot describe it. The CRC word is skipped
  // unread; fields beyond `length` read as zeros.
  int decodeFrame(const MpegFrameHeader& header, const uint8_t* frame, size_t length,
                  SynthesisFilter* filters, double* output);

  // [one owner] The same for the bytes after the 4 header bytes (CRC word included).
  int decodeBody(const MpegFrameHeader& header, const uint8_t* body, size_t bodySize,
                 SynthesisFilter* filters, double* output);

 private:
  // The frame's side fields as sent: allocation, scale-factor selection and scale factors.
  struct SideFields;
  // What the granules need of each coded subband and channel, looked up once per frame.
  struct SubbandCodings;
  // The code words of a granule with what each needs, and the granule's length in bits.
  struct GranuleWords;
  // Reads the side fields through one 64-bit load each, without the reader's own tests.
  struct FieldCursor;

  // The phases of decodeBody, in the order the frame is read; inline, so that the reader and
  // the tables stay in registers as in one function. readAllocation is false when the
  // allocation table has no field for a subband below the limit.
  static inline bool readAllocation(FieldCursor& reader, const Layer2AllocTable& table,
                                    const Layer2FrameLayout& layout, int channels,
                                    SideFields& fields);
  static inline void readScaleFactorSelection(FieldCursor& reader, int limit, int channels,
                                              SideFields& fields);
  static inline void readScaleFactors(FieldCursor& reader, int limit, int channels,
                                      SideFields& fields);
  static inline void lookUpCodings(const Layer2AllocTable& table, int limit, int channels,
                                   const SideFields& fields, SubbandCodings& codings);
  static inline void layOutGranule(const SubbandCodings& codings, const Layer2FrameLayout& layout,
                                   int channels, GranuleWords& words);
  // The twelve granules from bit `start` on, requantised and filtered four at a time into
  // output; the words of a granule that lies far enough inside the reader's bytes are loaded
  // without a test of their end.
  static inline void decodeGranules(const BitReader& reader, size_t start,
                                    const GranuleWords& words, int channels,
                                    SynthesisFilter* filters, double* output);
};

}  // namespace morbex
