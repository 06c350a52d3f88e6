// The layer II constants against the standard's tables, and the table choice per frame.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mpeg/layer2_decoder.h"
#include "mpeg/layer2_tables.h"
#include "mpeg/mpeg_frame_header.h"
#include "test_paths.h"

namespace morbex {
namespace {

// Checks the layer II constants against reference tables on disk, then the table chosen for each
// kind of frame header. The tab-separated rows are read as text, and each one names a table,
// subband and allocation value whose quantizer is looked up and compared, level by level, with the
// standard's requantisation formula. A tally of the rows then shows whether the built-in tables
// hold allocations that the reference lacks. The scale table is tested by formula alone, and the
// layout test parses hand-built header words, so neither needs the reference files.
std::vector<std::vector<std::string>> readTsv(const std::filesystem::path& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Blank and # lines are dropped here, so the row counts asserted later count data rows only.
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

// Takes "4/3" as well as a plain "0.5"; the division is done in double, so the reference keeps
// full precision for the 1e-15 comparisons.
double parseFraction(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return std::stod(text);
  return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

// The value that level `level` of a class requantises to at scale factor 2^0: C (s''' + D),
// with s''' the level read as a fraction after inverting its top bit.
double classValue(int steps, double c, double d, int level) {
  // Smallest width that holds all levels: 3 levels need 2 bits, 5 need 3, 65535 need 16.
  int nb = 0;
  while ((1 << nb) < steps) ++nb;
  // With 3 levels the fractions are -1, -0.5 and 0; C = 4/3 and D = 1/2 turn them into -2/3, 0 and
  // 2/3.
  const double fraction = double(level - (1 << (nb - 1))) / double(1 << (nb - 1));
  return c * (fraction + d);
}

// Every allocation value of every table codes its samples as the standard's class says.
TEST(Layer2Tables, MatchTheStandardAllocationAndClassTables) {
  MORBEX_REQUIRE_TABLES();
  const auto dir = morbex::test::tablesDir();
  const auto classes = readTsv(dir / "l2_classes.tsv");
  const auto alloc = readTsv(dir / "l2_alloc.tsv");
  // readTsv returns no rows for a file it cannot open, so these counts stop the test before the
  // loop could pass on nothing.
  ASSERT_EQ(classes.size(), 17u);
  ASSERT_GT(alloc.size(), 800u);
  const std::map<std::string, int> tableNumber = {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}, {"lsf", 4}};
  // The scale table at index 3 is the bare class multiplier (2^0).
  const auto& scale = layer2ScaleTable();
  int rowsSeen[kLayer2TableCount][32] = {};

  for (const auto& r : alloc) {
    ASSERT_EQ(r.size(), 8u);
    const int t = tableNumber.at(r[0]);
    const int sb = std::stoi(r[1]), nbal = std::stoi(r[2]), a = std::stoi(r[3]);
    // The class number is a row position, so the order of rows in the class file matters.
    const auto& cls = classes.at(size_t(std::stoi(r[4])));
    const int steps = std::stoi(r[5]), bits = std::stoi(r[7]);
    const bool grouped = r[6] == "1";
    SCOPED_TRACE(r[0] + " sb " + r[1] + " alloc " + r[3]);
    const Layer2AllocTable& table = kLayer2AllocTables[t];
    ASSERT_LT(sb, table.subbandLimit);
    ASSERT_EQ(table.subbands[sb].allocationBits, nbal);
    ASSERT_LT(a, 1 << nbal);
    ++rowsSeen[t][sb];
    // Allocation 0 means no samples and has no quantizer, hence the a - 1.
    const Layer2Quantizer& q = table.quantizers[table.subbands[sb].quantizerBase + a - 1];
    EXPECT_EQ(q.bits, bits);
    EXPECT_EQ(q.offset > 0, grouped);

    const double c = parseFraction(cls[3]), d = parseFraction(cls[4]);
    ASSERT_EQ(std::stoi(cls[1]), steps);
    if (grouped) {
      // For a grouped quantizer the positive offset is the level count itself; ungrouped ones use
      // the field as a term added to the sample.
      ASSERT_EQ(q.offset, steps);
      const auto* rows = layer2GroupingRows(steps);
      ASSERT_NE(rows, nullptr);
      // Code word c = (s2 * L + s1) * L + s0 carries levels s0, s1, s2 in sample order.
      for (int code = 0; code < steps * steps * steps; ++code) {
        // With 3 levels, code 5 splits into 2, 1, 0. The matching row holds first indices into the
        // scale table, not sample values.
        const int levels[3] = {code % steps, code / steps % steps, code / (steps * steps)};
        for (int n = 0; n < 3; ++n)
          ASSERT_NEAR(scale[rows[code][n]][3], classValue(steps, c, d, levels[n]), 1e-15) << code;
      }
    } else {
      // The all-ones code is not a level, so 3 bits give 7 levels. With C = 8/7 and D = 1/4 they
      // run from -6/7 to 6/7.
      ASSERT_EQ((1 << bits) - 1, steps);
      for (int v = 0; v < steps; ++v)
        ASSERT_NEAR((v + q.offset) * scale[bits][3], classValue(steps, c, d, v), 1e-15) << v;
    }
  }
  // A subband with 4 allocation bits must have been seen 15 times, once for each nonzero value.
  for (int t = 0; t < kLayer2TableCount; ++t)
    for (int sb = 0; sb < kLayer2AllocTables[t].subbandLimit; ++sb)
      EXPECT_EQ(rowsSeen[t][sb], (1 << kLayer2AllocTables[t].subbands[sb].allocationBits) - 1)
          << "table " << t << " subband " << sb;
}

TEST(Layer2Tables, ScaleFactorsStepByTheCubeRootOfTwoAndIndex63Silences) {
  const auto& scale = layer2ScaleTable();
  for (int k = 0; k < kLayer2ClassCount; ++k) {
    EXPECT_EQ(scale[k][kLayer2SilentScaleFactor], 0.0) << k;
    // Index 0 doubles the class multiplier, index 3 leaves it as it is, and each further 3 steps
    // halve it. The tolerance is relative because the values shrink to about a millionth.
    for (int i = 0; i < 63; ++i)
      ASSERT_NEAR(scale[k][i], kLayer2ClassMultipliers[k] * std::exp2(1.0 - i / 3.0),
                  std::fabs(scale[k][i]) * 1e-14) << k;
  }
  EXPECT_DOUBLE_EQ(scale[16][0], 4.0 / 65535.0);
  EXPECT_DOUBLE_EQ(scale[2][62], 2.0 / 3.0 * std::exp2(1.0 - 62.0 / 3.0));
}

struct LayoutCase {
  const char* what;
  uint32_t headerWord;
  int table;
  int subbandLimit;
  // First subband coded once for both channels; equal to subbandLimit when no subband is shared.
  int bound;
};

// Header words: sync, version, layer II, no CRC, then bitrate, sample rate and mode fields.
constexpr uint32_t mpeg1(int bitrate, int rate, int mode, int ext = 0) {
  // mpeg1(10, 0, 1, 1) gives 0xFFFDA050.
  return 0xFFFD0000u | uint32_t(bitrate) << 12 | uint32_t(rate) << 10 | uint32_t(mode) << 6 |
         uint32_t(ext) << 4;
}
constexpr uint32_t lsf(bool mpeg25, int bitrate, int rate, int mode, int ext = 0) {
  // The two bases differ only in bit 20, which is set for MPEG-2 and clear for MPEG 2.5.
  return (mpeg25 ? 0xFFE50000u : 0xFFF50000u) | uint32_t(bitrate) << 12 | uint32_t(rate) << 10 |
         uint32_t(mode) << 6 | uint32_t(ext) << 4;
}

TEST(Layer2Layout, ChoosesTableLimitAndBoundPerFrame) {
  // In MPEG-1 the bitrate counts per channel: 112k stereo and 56k mono pick the same table. The
  // joint bound is 4 * (extension + 1), capped at the table's limit, so extension 2 gives 12 but
  // only 8 in an 8-subband table.
  const LayoutCase cases[] = {
      {"44.1 kHz stereo 192k", mpeg1(10, 0, 0), 1, 30, 30},
      {"44.1 kHz stereo 48k", mpeg1(3, 0, 0), 2, 8, 8},
      {"44.1 kHz stereo 112k", mpeg1(7, 0, 0), 0, 27, 27},
      {"44.1 kHz mono 56k", mpeg1(3, 0, 3), 0, 27, 27},
      {"44.1 kHz mono 96k", mpeg1(6, 0, 3), 1, 30, 30},
      {"48 kHz stereo 192k", mpeg1(10, 1, 0), 0, 27, 27},
      {"48 kHz stereo 384k", mpeg1(14, 1, 2), 0, 27, 27},
      {"48 kHz mono 32k", mpeg1(1, 1, 3), 2, 8, 8},
      {"32 kHz mono 32k", mpeg1(1, 2, 3), 3, 12, 12},
      {"32 kHz stereo 80k", mpeg1(5, 2, 0), 3, 12, 12},
      {"32 kHz stereo 160k", mpeg1(9, 2, 2), 0, 27, 27},
      {"32 kHz stereo 192k", mpeg1(10, 2, 0), 1, 30, 30},
      {"joint, extension 0", mpeg1(10, 0, 1, 0), 1, 30, 4},
      {"joint, extension 1", mpeg1(10, 0, 1, 1), 1, 30, 8},
      {"joint, extension 2", mpeg1(10, 0, 1, 2), 1, 30, 12},
      {"joint, extension 3", mpeg1(10, 0, 1, 3), 1, 30, 16},
      {"joint beyond an 8-subband table", mpeg1(4, 0, 1, 2), 2, 8, 8},
      {"joint at the 12-subband table", mpeg1(3, 2, 1, 1), 3, 12, 8},
      {"MPEG-2 24 kHz 8k", lsf(false, 1, 1, 0), 4, 30, 30},
      {"MPEG-2 22.05 kHz 160k", lsf(false, 14, 0, 3), 4, 30, 30},
      {"MPEG-2 16 kHz joint", lsf(false, 8, 2, 1, 2), 4, 30, 12},
      {"MPEG 2.5 8 kHz", lsf(true, 4, 2, 0), 4, 30, 30},
      {"MPEG 2.5 12 kHz joint", lsf(true, 10, 1, 1, 3), 4, 30, 16},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    MpegFrameHeader header;
    ASSERT_TRUE(header.parse(c.headerWord));
    ASSERT_EQ(header.layer, 2);
    // Fills the layout fields of the parsed header in place, so it must run after parse and before
    // the checks below.
    Layer2Decoder::describeFrame(header);
    EXPECT_EQ(header.layer2AllocTable, c.table);
    EXPECT_EQ(header.layer2SubbandLimit, c.subbandLimit);
    EXPECT_EQ(header.jointStereoBound, c.bound);
    EXPECT_EQ(header.samplesPerFrame(), 1152);
  }
}

}  // namespace
}  // namespace morbex
