#include "mpeg/layer2_decoder.h"

#include <cstring>
#include <type_traits>

#include "mpeg/bit_reader.h"

namespace morbex {

namespace {

constexpr int kSubbands = 32;
constexpr int kGranules = 12;
constexpr int kScaleFactorParts = 3;
// Four granules of three slots, filtered at once.
constexpr int kSlotsPerBlock = 12;

// The scale-factor indices that serve the three parts of the frame, by selection value.
// Each row lists, per part, which of the transmitted indices (0, 1, 2) applies.
constexpr int kScaleFactorUse[4][kScaleFactorParts] = {
    {0, 1, 2},  // three indices
    {0, 0, 1},  // the first serves parts 1 and 2
    {0, 0, 0},  // one for the whole frame
    {0, 1, 1},  // the second serves parts 2 and 3
};
constexpr int kScaleFactorCountBySelection[4] = {3, 2, 1, 2};
// Where each part's index lies in the read of all sent indices (the first sent highest).
struct ScaleFactorShifts {
  int at[4][kScaleFactorParts] = {};
  constexpr ScaleFactorShifts() {
    for (int sel = 0; sel < 4; ++sel)
      for (int part = 0; part < kScaleFactorParts; ++part)
        at[sel][part] = 6 * (kScaleFactorCountBySelection[sel] - 1 - kScaleFactorUse[sel][part]);
  }
};
constexpr ScaleFactorShifts kScaleFactorShifts;
constexpr const int (&kScaleFactorShift)[4][kScaleFactorParts] = kScaleFactorShifts.at;

// The three sample classes of each grouped code word as offsets into the scale table from a
// scale factor's column of the first class (rows are kLayer2ScaleFactorCount apart).
struct GroupOffsets {
  uint16_t at[3];
};

struct GroupOffsetTables {
  GroupOffsets levels3[27], levels5[125], levels9[729];
  GroupOffsetTables() {
    fill(levels3, 3);
    fill(levels5, 5);
    fill(levels9, 9);
  }
  static void fill(GroupOffsets* out, int levels) {
    const uint8_t(*rows)[3] = layer2GroupingRows(levels);
    for (int code = 0; code < levels * levels * levels; ++code)
      for (int n = 0; n < 3; ++n)
        out[code].at[n] = uint16_t(kLayer2ScaleFactorCount * rows[code][n]);
  }
  const GroupOffsets* forLevels(int levels) const {
    return levels == 3 ? levels3 : levels == 5 ? levels5 : levels == 9 ? levels9 : nullptr;
  }
};

const GroupOffsetTables& groupOffsetTables() {
  static const GroupOffsetTables instance;  // thread-safe one-time construction
  return instance;
}

}  // namespace

Layer2FrameLayout Layer2Decoder::frameLayout(const MpegFrameHeader& header) {
  Layer2FrameLayout layout;
  if (header.isLsf) {
    layout.allocTable = kLayer2LsfTable;
  } else {
    const int rate =
        header.sampleRateIndex >= 0 && header.sampleRateIndex < 3 ? header.sampleRateIndex : 0;
    const int stereo = header.channels == 1 ? 0 : 1;
    layout.allocTable = kLayer2TableChoice[rate][stereo][header.bitrateIndex & 15];
  }
  layout.subbandLimit = kLayer2AllocTables[layout.allocTable].subbandLimit;
  layout.jointStereoBound = layout.subbandLimit;
  if (header.mode == 1) {
    // A bound at or past the limit (mode extension 3 with 27 subbands, or any joint-stereo
    // frame of the 8- and 12-subband tables) makes every coded subband a stereo one.
    const int bound = 4 * (header.modeExtension & 3) + 4;
    if (bound < layout.subbandLimit) layout.jointStereoBound = bound;
  }
  return layout;
}

void Layer2Decoder::describeFrame(MpegFrameHeader& header) {
  const Layer2FrameLayout layout = frameLayout(header);
  header.layer2AllocTable = layout.allocTable;
  header.layer2SubbandLimit = layout.subbandLimit;
  header.jointStereoBound = layout.jointStereoBound;
}

int Layer2Decoder::decodeFrame(const MpegFrameHeader& header, const uint8_t* frame, size_t length,
                               SynthesisFilter* filters, double* output) {
  if (!frame || length < 4) return 0;
  return decodeBody(header, frame + 4, length - 4, filters, output);
}

// Not cleared: each field is written before it is read (allocations below the limit of the
// frame's channels; selections and scale factors of allocated subbands).
struct Layer2Decoder::SideFields {
  uint8_t allocation[2][kSubbands];
  uint8_t selection[2][kSubbands];
  // scaleFactor[ch][sb][part]: index into the scale table for each third of the frame.
  uint8_t scaleFactor[2][kSubbands][kScaleFactorParts];
};

// Not cleared: lookUpCodings sets bits of every subband below the limit of the frame's
// channels, and the rest of those it allocates.
struct Layer2Decoder::SubbandCodings {
  struct Coding {
    int bits;                               // code-word width, 0 for an unallocated subband
    int offset;                             // ungrouped: added to each code value
    int groups;                             // grouped: levels^3 valid code words, else 0
    const GroupOffsets* rows;               // grouped: scale-table offsets per code word
    const double* step[kScaleFactorParts];  // scale-table column of each part's index
  };
  Coding at[2][kSubbands];
};

struct Layer2Decoder::GranuleWords {
  struct Word {
    uint32_t offset;  // bits from the granule's start
    int bits;
    int shift;        // 64 - bits
    int add;          // plain: added to each code value
    uint32_t groups;  // grouped: levels^3 valid code words
    const GroupOffsets* rows;
    int count;         // the channels it fills
    int index[2];      // of each channel's value in the first slot of a block
    int pairIndex[2];  // the same in the layout of slot pairs (SynthesisFilter::pairedSlots)
    const double* step[2][kScaleFactorParts];
  };
  // Each list holds the words that fill one channel from its front (count of them in
  // ...Count), those that fill both channels from its back (...Shared of them), so that each
  // kind is taken without a loop over its channels.
  Word grouped[2 * kSubbands], plain[2 * kSubbands];
  int groupedCount = 0, plainCount = 0;
  int groupedShared = 0, plainShared = 0;
  size_t granuleBits = 0;
};

// The fields after the header are read in sequence from one position. Bits past the block's
// end read as zeros, as BitReader's do; the reader takes the position afterwards, so that
// running past the end leaves it overrun as reading field by field would.
struct Layer2Decoder::FieldCursor {
  const BitReader& reader;
  size_t position;
  // 1..32 bits.
  uint32_t read(int bits) {
    const uint32_t value = uint32_t(reader.window(position) >> (64 - bits));
    position += size_t(bits);
    return value;
  }
};

int Layer2Decoder::decodeBody(const MpegFrameHeader& header, const uint8_t* body, size_t bodySize,
                              SynthesisFilter* filters, double* output) {
  if (!filters || !output) return 0;
  if (!body) bodySize = 0;
  const Layer2FrameLayout layout = frameLayout(header);
  const Layer2AllocTable& table = kLayer2AllocTables[layout.allocTable];
  const int limit = layout.subbandLimit;
  const int channels = header.channels == 1 ? 1 : 2;

  const size_t crcBytes = header.hasCrc ? 2 : 0;
  BitReader reader(body + (bodySize >= crcBytes ? crcBytes : bodySize),
                   bodySize >= crcBytes ? bodySize - crcBytes : 0);

  SideFields fields;
  FieldCursor cursor{reader, reader.bitPosition()};
  if (!readAllocation(cursor, table, layout, channels, fields)) return 0;
  readScaleFactorSelection(cursor, limit, channels, fields);
  readScaleFactors(cursor, limit, channels, fields);
  reader.seek(cursor.position);
  SubbandCodings codings;
  lookUpCodings(table, limit, channels, fields, codings);
  GranuleWords words;
  layOutGranule(codings, layout, channels, words);

  decodeGranules(reader, reader.bitPosition(), words, channels, filters, output);
  return kSamplesPerFrame;
}

bool Layer2Decoder::readAllocation(FieldCursor& reader, const Layer2AllocTable& table,
                                   const Layer2FrameLayout& layout, int channels,
                                   SideFields& fields) {
  // Below the bound one field per channel, from the bound on one for both.
  for (int sb = 0; sb < layout.subbandLimit; ++sb) {
    const int width = table.subbands[sb].allocationBits;
    if (width <= 0) return false;
    if (sb < layout.jointStereoBound) {
      for (int ch = 0; ch < channels; ++ch) fields.allocation[ch][sb] = uint8_t(reader.read(width));
    } else {
      fields.allocation[0][sb] = fields.allocation[1][sb] = uint8_t(reader.read(width));
    }
  }
  return true;
}

void Layer2Decoder::readScaleFactorSelection(FieldCursor& reader, int limit, int channels,
                                             SideFields& fields) {
  for (int sb = 0; sb < limit; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      if (fields.allocation[ch][sb]) fields.selection[ch][sb] = uint8_t(reader.read(2));
    }
  }
}

void Layer2Decoder::readScaleFactors(FieldCursor& reader, int limit, int channels,
                                     SideFields& fields) {
  for (int sb = 0; sb < limit; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      if (!fields.allocation[ch][sb]) continue;
      const int sel = fields.selection[ch][sb];
      // The one to three 6-bit indices sent in one read.
      const uint32_t all = reader.read(6 * kScaleFactorCountBySelection[sel]);
      for (int part = 0; part < kScaleFactorParts; ++part)
        fields.scaleFactor[ch][sb][part] = uint8_t((all >> kScaleFactorShift[sel][part]) & 63);
    }
  }
}

void Layer2Decoder::lookUpCodings(const Layer2AllocTable& table, int limit, int channels,
                                  const SideFields& fields, SubbandCodings& codings) {
  const double(&scale)[kLayer2ClassCount][kLayer2ScaleFactorCount] = layer2ScaleTable();
  for (int sb = 0; sb < limit; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      SubbandCodings::Coding& c = codings.at[ch][sb];
      const int a = fields.allocation[ch][sb];
      if (a == 0) {
        c.bits = 0;
        continue;
      }
      const Layer2Quantizer& q = table.quantizers[table.subbands[sb].quantizerBase + a - 1];
      c.bits = q.bits;
      if (q.offset > 0) {
        c.offset = 0;
        c.rows = groupOffsetTables().forLevels(q.offset);
        // Code words beyond levels^3 name no sample triple; they decode as silence.
        c.groups = c.rows ? q.offset * q.offset * q.offset : 0;
        for (int part = 0; part < kScaleFactorParts; ++part)
          c.step[part] = &scale[0][fields.scaleFactor[ch][sb][part]];
      } else {
        c.offset = q.offset;
        c.groups = 0;
        c.rows = nullptr;
        for (int part = 0; part < kScaleFactorParts; ++part)
          c.step[part] = &scale[q.bits][fields.scaleFactor[ch][sb][part]];
      }
    }
  }
}

// The code words of a granule with what each needs: allocated subbands only, one word for
// both channels above the bound. Every granule spends the same bits in the same order, so
// each word's place is known before any is read: the loads do not wait on one another's
// lengths, and grouped and plain words can be taken in two lists, each without a test of
// its kind. Each word comes from one 64-bit load: at most three 16-bit values.
void Layer2Decoder::layOutGranule(const SubbandCodings& codings, const Layer2FrameLayout& layout,
                                  int channels, GranuleWords& words) {
  const int bound = layout.jointStereoBound;
  size_t granuleBits = 0;
  for (int sb = 0; sb < layout.subbandLimit; ++sb) {
    const int coded = sb < bound ? channels : 1;
    for (int ch = 0; ch < coded; ++ch) {
      const SubbandCodings::Coding& c = codings.at[ch][sb];
      if (c.bits == 0) continue;
      // Above the bound one set of code words serves both channels.
      const int count = sb < bound ? 1 : channels;
      GranuleWords::Word* list = c.rows ? words.grouped : words.plain;
      int& filled = count == 1 ? (c.rows ? words.groupedCount : words.plainCount)
                               : (c.rows ? words.groupedShared : words.plainShared);
      GranuleWords::Word& w = count == 1 ? list[filled++] : list[2 * kSubbands - ++filled];
      w.offset = uint32_t(granuleBits);
      w.bits = c.bits;
      w.shift = 64 - c.bits;
      w.add = c.offset;
      w.groups = uint32_t(c.groups);
      w.rows = c.rows;
      w.count = count;
      for (int k = 0; k < w.count; ++k) {
        w.index[k] = (ch + k) * kSlotsPerBlock * kSubbands + sb;
        w.pairIndex[k] = 4 * sb + ch + k;
        for (int part = 0; part < kScaleFactorParts; ++part)
          w.step[k][part] = codings.at[ch + k][sb].step[part];
      }
      granuleBits += size_t(c.rows ? c.bits : 3 * c.bits);
    }
  }
  words.granuleBits = granuleBits;
}

void Layer2Decoder::decodeGranules(const BitReader& reader, size_t start, const GranuleWords& words,
                                   int channels, SynthesisFilter* filters, double* output) {
  // The subband samples of four granules, [channel][time slot][subband], filtered at once:
  // 12 slots of two channels fill the widest transform lanes exactly, on 6 KB of stack.
  constexpr int kGranulesPerBlock = kSlotsPerBlock / 3;
  static_assert(kGranules % kGranulesPerBlock == 0);
  // Every granule fills the same places (the words are the same), so the subbands without a
  // word (unallocated, or at and past the limit) are cleared once a frame and stay silent.
  double samples[2][kSlotsPerBlock][kSubbands];
  std::memset(samples, 0, sizeof(samples));
  double* const all = samples[0][0];
  // Two channels in the layout of slot pairs where the filter bank takes it straight.
  const bool paired = channels == 2 && SynthesisFilter::takesPairedSlots();
  const GranuleWords::Word* const grouped = words.grouped;
  const GranuleWords::Word* const plain = words.plain;
  const int groupedCount = words.groupedCount, groupedShared = words.groupedShared;
  const int plainCount = words.plainCount, plainShared = words.plainShared;
  const size_t granuleBits = words.granuleBits;
  // Each word of a block of four granules, granule by granule (the word's fields loaded once
  // for the four): granules first .. inside - 1 lie far enough inside the block to be loaded
  // without a test of its end, the rest with one. All four share one scale-factor part.
  // Slot s of a value's subband and channel lies at(s) after the slot 0 one.
  auto decodeBlock = [&](size_t blockStart, int inside, int part, auto pairs) {
    constexpr bool kPairs = decltype(pairs)::value;
    auto at = [](int s) { return kPairs ? 128 * (s / 2) + 2 * (s % 2) : kSubbands * s; };
    auto place = [](const GranuleWords::Word& w, int k) {
      return kPairs ? w.pairIndex[k] : w.index[k];
    };
    // The four granules of a word, unrolled, so that every slot's place is a constant.
    auto granules = [&](size_t position, auto one) {
#pragma GCC unroll 4
      for (int g = 0; g < kGranulesPerBlock; ++g) {
        const size_t p = position + size_t(g) * granuleBits;
        one(g < inside ? reader.windowInside(p) : reader.window(p), g);
      }
    };
    auto groupedWords = [&](const GranuleWords::Word* list, int size, auto count) {
      for (int i = 0; i < size; ++i) {
        const GranuleWords::Word& w = list[i];
        const int shift = w.shift;
        const uint32_t groups = w.groups;
        const GroupOffsets* const rows = w.rows;
        const double* step[2];
        double* out[2];
        for (int k = 0; k < decltype(count)::value; ++k) {
          step[k] = w.step[k][part];
          out[k] = all + place(w, k);
        }
        auto one = [&](uint64_t bits, int g) {
          const uint32_t code = uint32_t(bits >> shift);
          if (code >= groups) {
            // Names no sample triple: silence, in place of what an earlier granule left there.
            for (int k = 0; k < decltype(count)::value; ++k)
              for (int n = 0; n < 3; ++n) out[k][at(3 * g + n)] = 0.0;
            return;
          }
          const GroupOffsets row = rows[code];
          for (int k = 0; k < decltype(count)::value; ++k)
            for (int n = 0; n < 3; ++n) out[k][at(3 * g + n)] = step[k][row.at[n]];
        };
        granules(blockStart + w.offset, one);
      }
    };
    auto plainWords = [&](const GranuleWords::Word* list, int size, auto count) {
      for (int i = 0; i < size; ++i) {
        const GranuleWords::Word& w = list[i];
        const int shift = w.shift, width = w.bits, add = w.add;
        double step[2];
        double* out[2];
        for (int k = 0; k < decltype(count)::value; ++k) {
          step[k] = *w.step[k][part];
          out[k] = all + place(w, k);
        }
        auto one = [&](uint64_t bits, int g) {
          const int32_t values[3] = {int32_t(bits >> shift) + add,
                                     int32_t((bits << width) >> shift) + add,
                                     int32_t((bits << (2 * width)) >> shift) + add};
          for (int k = 0; k < decltype(count)::value; ++k)
            for (int n = 0; n < 3; ++n) out[k][at(3 * g + n)] = values[n] * step[k];
        };
        granules(blockStart + w.offset, one);
      }
    };
    using One = std::integral_constant<int, 1>;
    using Two = std::integral_constant<int, 2>;
    groupedWords(grouped, groupedCount, One{});
    groupedWords(grouped + 2 * kSubbands - groupedShared, groupedShared, Two{});
    plainWords(plain, plainCount, One{});
    plainWords(plain + 2 * kSubbands - plainShared, plainShared, Two{});
  };
  for (int b = 0; b < kGranules / kGranulesPerBlock; ++b) {
    const size_t blockStart = start + size_t(b * kGranulesPerBlock) * granuleBits;
    // Every word of a granule starts before its end: when the block holds 8 bytes from there
    // on, no load needs a test (all granules but the last one or two of a full frame).
    int inside = 0;
    while (inside < kGranulesPerBlock &&
           (blockStart + size_t(inside + 1) * granuleBits) / 8 + 8 <= reader.sizeBytes())
      ++inside;
    const size_t firstSlot = size_t(b * kGranulesPerBlock) * 3;
    double* const blockOutput = output + firstSlot * kSubbands * size_t(channels);
    if (paired) {
      decodeBlock(blockStart, inside, b, std::true_type{});
      SynthesisFilter::synthesizePairedSlots(filters, all, kSlotsPerBlock, blockOutput);
    } else {
      decodeBlock(blockStart, inside, b, std::false_type{});
      const double* const subbands[2] = {samples[0][0], samples[1][0]};
      SynthesisFilter::synthesizeBlock(filters, channels, subbands, kSlotsPerBlock, blockOutput);
    }
  }
}

}  // namespace morbex
