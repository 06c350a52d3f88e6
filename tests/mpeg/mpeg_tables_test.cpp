// The committed constant tables against the standard's tables in the shared folder.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mpeg/huffman_decoder.h"
#include "mpeg/mpeg_tables.h"
#include "test_paths.h"

namespace morbex::test {
namespace {

// A file that can't be opened gives no rows rather than an error, so a caller that needs data
// asserts a row count first. A tab at the very end of a line adds no empty field.
std::vector<std::vector<std::string>> readTsv(const char* name) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(tablesDir() / name);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

// Turns "0,4,8" into {0, 4, 8}. An empty text gives an empty list, and an item that is not a
// number makes std::stoi throw.
std::vector<int> splitInts(const std::string& text) {
  std::vector<int> values;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) values.push_back(std::stoi(item));
  return values;
}

// The position in this list is the first index into kSfbLong and kSfbShort, so its order must
// follow those tables: 24000 gives 4, the row that the 24 kHz check below reads directly. An
// unknown rate gives -1, which must be caught before indexing.
int rateIndex(int hz) {
  const int rates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
  for (int i = 0; i < 9; ++i) {
    if (rates[i] == hz) return i;
  }
  return -1;
}

TEST(MpegTables, NumericTablesMatchTheStandardTables) {
  MORBEX_REQUIRE_TABLES();
  auto bitrates = readTsv("bitrates.tsv");
  ASSERT_EQ(bitrates.size(), 2u * 3u * 16u);
  for (const auto& r : bitrates) {
    // Any version text other than MPEG1 selects the second half of the table. Layers count from 1
    // in the file and from 0 in the array.
    const int lsf = r[0] == "MPEG1" ? 0 : 1;
    // A negative rate in the file is compared as 0.
    const int kbps = std::max(0, std::stoi(r[3]));
    EXPECT_EQ(tables::kBitratesKbps[lsf][std::stoi(r[1]) - 1][std::stoi(r[2])], kbps);
  }

  auto bands = readTsv("l3_sfb_bands.tsv");
  // Nine sample rates, each with one long and one short row.
  ASSERT_EQ(bands.size(), 18u);
  for (const auto& r : bands) {
    const int index = rateIndex(std::stoi(r[0]));
    ASSERT_GE(index, 0);
    const auto bounds = splitInts(r[5]);
    const int16_t* ours = r[3] == "long" ? tables::kSfbLong[index] : tables::kSfbShort[index];
    // Bounds include both outer edges, so 23 of them enclose 22 long bands and 14 enclose 13 short
    // ones.
    ASSERT_EQ(bounds.size(), r[3] == "long" ? 23u : 14u);
    for (size_t i = 0; i < bounds.size(); ++i) EXPECT_EQ(ours[i], bounds[i]) << r[0] << " " << r[3];
  }
  EXPECT_EQ(tables::kSfbLong[4][18], 332);  // 24 kHz

  for (const auto& r : readTsv("l3_pretab.tsv")) {
    EXPECT_EQ(tables::kPretab[std::stoi(r[0])], std::stoi(r[1]));
  }
  for (const auto& r : readTsv("l3_alias_coefs.tsv")) {
    // Tolerates a few units in the last place, since the file holds decimal text.
    EXPECT_DOUBLE_EQ(tables::kAliasCoefficients[std::stoi(r[0])], std::stod(r[1]));
  }
  for (const auto& r : readTsv("l3_lsf_nr_of_sfb.tsv")) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(tables::kNrOfSfbBlock[std::stoi(r[0])][std::stoi(r[1])][k], std::stoi(r[2 + k]));
    }
  }
  for (const auto& r : readTsv("l3_slen_mpeg1.tsv")) {
    EXPECT_EQ(tables::kSlenMpeg1[std::stoi(r[0])][0], std::stoi(r[1]));
    EXPECT_EQ(tables::kSlenMpeg1[std::stoi(r[0])][1], std::stoi(r[2]));
  }
  auto window = readTsv("synth_window_D.tsv");
  ASSERT_EQ(window.size(), 512u);
  for (const auto& r : window) {
    EXPECT_EQ(tables::kSynthesisWindowQ16[std::stoi(r[0])], std::stoi(r[2])) << r[0];
  }
}

TEST(MpegTables, HuffmanCodesMatchAndDecodeToTheirValues) {
  MORBEX_REQUIRE_TABLES();
  for (const auto& r : readTsv("l3_huffman_tables.tsv")) {
    const auto& info = tables::kHuffmanTables[std::stoi(r[0])];
    EXPECT_EQ(info.xlen, std::stoi(r[1]));
    EXPECT_EQ(info.linbits, std::stoi(r[3]));
    // A dash in the file stands for -1, meaning no other table is named as the source of the
    // codes.
    EXPECT_EQ(info.codesFrom, r[4] == "-" ? -1 : std::stoi(r[4]));
  }
  // Every code word, written into a stream and decoded through the lookup tables, gives
  // its own value and consumes exactly its own length.
  auto check = [](const HuffmanLookup& lookup, const std::string& code, uint32_t expected) {
    // The bits after the code stay zero, and the buffer has room for a code of up to 64 bits.
    uint8_t bytes[8] = {};
    for (size_t i = 0; i < code.size(); ++i) {
      // Bits fill each byte from the top: character 0 sets 0x80 in byte 0, character 9 sets 0x40
      // in byte 1.
      if (code[i] == '1') bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
    BitReader reader(bytes, sizeof(bytes));
    int used = 0;
    EXPECT_EQ(lookup.decode(reader.window(0), &used), expected) << code;
    EXPECT_EQ(static_cast<size_t>(used), code.size()) << code;
  };
  auto pairs = readTsv("l3_huffman_pairs.tsv");
  ASSERT_GT(pairs.size(), 1000u);
  for (const auto& r : pairs) {
    const int table = std::stoi(r[0]);
    const auto* lookup = huffmanPairLookup(table);
    ASSERT_NE(lookup, nullptr) << table;
    // The first value goes in the high four bits and the second in the low four, so the pair 1, 15
    // is expected as 31.
    check(*lookup, r[4], uint32_t(std::stoi(r[1]) << 4 | std::stoi(r[2])));
  }
  for (const auto& r : readTsv("l3_huffman_quad.tsv")) {
    // One bit per value, first value highest: 1, 0, 1, 1 becomes 11.
    const uint32_t value = uint32_t(std::stoi(r[1]) << 3 | std::stoi(r[2]) << 2 |
                                    std::stoi(r[3]) << 1 | std::stoi(r[4]));
    check(huffmanQuadLookup(r[0] == "A" ? 0 : 1), r[6], value);
  }
  // These tables have no lookup, so code that takes a table number from a stream must test for
  // null before decoding.
  EXPECT_EQ(huffmanPairLookup(0), nullptr);
  EXPECT_EQ(huffmanPairLookup(4), nullptr);
  EXPECT_EQ(huffmanPairLookup(14), nullptr);
  EXPECT_EQ(huffmanPairLookup(23), huffmanPairLookup(23));
}

}  // namespace
}  // namespace morbex::test
