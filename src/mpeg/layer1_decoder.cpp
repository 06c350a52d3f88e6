#include "mpeg/layer1_decoder.h"

#include <cstring>

#include "mpeg/bit_reader.h"
#include "mpeg/layer2_tables.h"

namespace morbex {

namespace {

constexpr int kSubbands = 32;
constexpr int kSlots = 12;
constexpr int kForbiddenAllocation = 15;

}  // namespace

int Layer1Decoder::jointStereoBound(const MpegFrameHeader& header) {
  if (header.channels != 2 || header.mode != 1) return kSubbands;
  return 4 * ((header.modeExtension & 3) + 1);
}

int Layer1Decoder::decodeBody(const MpegFrameHeader& header, const uint8_t* body, size_t bodySize,
                              SynthesisFilter* filters, double* output) {
  if (!filters || !output) return 0;
  if (!body) bodySize = 0;
  const int channels = header.channels == 1 ? 1 : 2;
  const int bound = jointStereoBound(header);
  const size_t crcBytes = header.hasCrc ? 2 : 0;
  BitReader reader(body + (bodySize >= crcBytes ? crcBytes : bodySize),
                   bodySize >= crcBytes ? bodySize - crcBytes : 0);

  // Below the bound one allocation per channel, from the bound on one for both.
  int bits[2][kSubbands] = {};
  for (int sb = 0; sb < kSubbands; ++sb) {
    const int coded = sb < bound ? channels : 1;
    for (int ch = 0; ch < coded; ++ch) {
      const int allocation = int(reader.read(4));
      // The forbidden code leaves the width of the subband's samples, and with it the place
      // of every field behind them, unknown: the frame cannot be read.
      if (allocation == kForbiddenAllocation) return 0;
      // Allocation a codes each sample in a + 1 bits.
      bits[ch][sb] = allocation == 0 ? 0 : allocation + 1;
    }
    if (sb >= bound) bits[1][sb] = bits[0][sb];
  }
  // Each channel has its own scale factor, in the shared subbands too.
  const double(&scale)[kLayer2ClassCount][kLayer2ScaleFactorCount] = layer2ScaleTable();
  const double* step[2][kSubbands] = {};
  for (int sb = 0; sb < kSubbands; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      if (bits[ch][sb] == 0) continue;
      const int index = int(reader.read(6));
      // The requantisation of ISO/IEC 11172-3 2.4.3.2: with the MSB of the code inverted as a
      // two's complement fraction, (s + 2^(1-nb)) x 2^nb / (2^nb - 1), which is the layer II
      // ungrouped quantiser of the same width: (code - 2^(nb-1) + 1) x 2 / (2^nb - 1).
      step[ch][sb] = &scale[bits[ch][sb]][index];
    }
  }

  // [channel][slot][subband], as the block filter takes them.
  double samples[2][kSlots][kSubbands];
  std::memset(samples, 0, sizeof(samples));
  for (int slot = 0; slot < kSlots; ++slot) {
    for (int sb = 0; sb < kSubbands; ++sb) {
      const int coded = sb < bound ? channels : 1;
      for (int ch = 0; ch < coded; ++ch) {
        const int nb = bits[ch][sb];
        if (nb == 0) continue;
        const int value = int(reader.read(nb)) - (1 << (nb - 1)) + 1;
        samples[ch][slot][sb] = value * *step[ch][sb];
        if (sb >= bound && channels == 2) samples[1][slot][sb] = value * *step[1][sb];
      }
    }
  }
  const double* const subbands[2] = {samples[0][0], samples[1][0]};
  SynthesisFilter::synthesizeBlock(filters, channels, subbands, kSlots, output);
  return kSamplesPerFrame;
}

}  // namespace morbex
