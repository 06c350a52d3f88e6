#pragma once
// The decoded 4-byte MPEG audio frame header, the sizes derived from it and the rule by which
// two headers belong to the same stream.

#include <cstdint>

#include "base/byte_order.h"

namespace morbex {

struct MpegFrameHeader {
  int32_t channels = 0;            // 1 when mode is 3 (single channel), else 2
  int32_t jointStereoBound = 0;    // layer II: first intensity-coded subband; set by its decoder
  int32_t isLsf = 0;               // 1 for MPEG-2 and MPEG 2.5 (half sample rates)
  int32_t isMpeg25 = 0;            // 1 for MPEG 2.5
  int32_t layer = 0;               // 1, 2, 3 (4 for the reserved code, which never parses)
  int32_t hasCrc = 0;              // 1 when a 16-bit CRC word follows the header
  int32_t bitrateIndex = 0;        // 4-bit bitrate index; 0 is free format
  int32_t sampleRateIndex = 0;     // 0..8 into 44100, 48000, 32000, 22050, 24000, 16000,
                                   // 11025, 12000, 8000 Hz
  int32_t padding = 0;             // padding bit
  int32_t privateBit = 0;          // private bit
  int32_t mode = 0;                // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  int32_t modeExtension = 0;       // 2-bit mode extension
  int32_t copyright = 0;           // copyright bit
  int32_t original = 0;            // original/copy bit
  int32_t emphasis = 0;            // 2-bit emphasis code (the reserved code is accepted)
  int32_t frameBodySize = 0;       // frame length without the 4 header bytes; in the decoder a
                                   // non-zero value marks a header whose frame is awaited
  int32_t layer2SubbandLimit = 0;  // layer II: number of coded subbands; set by its decoder
  int32_t layer2AllocTable = 0;    // layer II: allocation table in use (0..4); set by its decoder

  static constexpr uint32_t kSyncMask = 0xFFE00000u;
  // The frame lengths (header included, padding not) a free-format stream may have: 2880
  // bytes are 640 kbit/s at 32 kHz (MPEG-1) and 16 kHz (MPEG-2), the most LAME writes.
  static constexpr int kMinFreeFormatLength = 16;
  static constexpr int kMaxFreeFormatLength = 2880;

  // [any thread] Fills the record from the header word (first byte in the top 8 bits) and
  // returns whether it is a header this module decodes (layer I, II or III, a valid sample
  // rate, a frame of at least 5 bytes, a real bitrate or free format of a known length).
  // freeFormatLength is the frame length, header included and padding not, of the
  // free-format stream the header belongs to (free_format.h finds it), 0 when unknown: a
  // free-format header then does not parse, nor does one whose length lies outside
  // kMinFreeFormatLength..kMaxFreeFormatLength. After a failed parse the fields are
  // unspecified.
  bool parse(uint32_t word, int freeFormatLength = 0);

  // [any thread] Sample rate in Hz of sampleRateIndex.
  int sampleRate() const;
  // [any thread] Bitrate in kbit/s (0 for indices 0 and 15).
  int bitrateKbps() const;
  // [any thread] 384 for layer I, 1152 for layer II and for layer III at 32 kHz and above,
  // 576 for layer III below, 0 for any other layer.
  int samplesPerFrame() const;
  // [any thread] The bytes the padding bit adds: a 4-byte slot in layer I, 1 byte otherwise.
  int paddingBytes() const { return layer == 1 ? 4 : 1; }
  bool isFreeFormat() const { return bitrateIndex == 0; }
  // [any thread] The whole frame in bytes, header included.
  int frameLength() const { return frameBodySize + 4; }
  // [any thread] Layer III side-information bytes after the header, plus the 2 CRC bytes
  // when includeCrc and the frame has a CRC.
  int sideInfoLength(bool includeCrc = true) const;
};

// [any thread] Reads 4 bytes big-endian.
inline uint32_t readHeaderWord(const uint8_t* bytes) { return readBigEndian32(bytes); }

// [any thread] Whether a raw header word has the free-format bitrate index 0.
inline bool isFreeFormatWord(uint32_t word) { return ((word >> 12) & 15) == 0; }

// [any thread] True when two raw header words have the same version, layer and sample rate,
// are both single-channel or both not, and both free format or both not; bitrate, padding,
// CRC, the stereo mode among the two-channel modes and the flag bits may differ.
bool mpegHeadersCompatible(uint32_t a, uint32_t b);

}  // namespace morbex
