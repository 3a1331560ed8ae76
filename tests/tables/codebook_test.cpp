// The compiled tables against the codebook data and the values the tables'
// rules give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tables/cosine_table.h"
#include "tables/gain_tables.h"
#include "tables/lsp_tables.h"
#include "tables/pulse_tables.h"

namespace lorvan::test {
namespace {

// Rows of a codebook file: the literals before '|' on each non-comment line.
std::vector<std::vector<std::string>> ReadCodebook(const std::string& name) {
  std::ifstream in(std::string(LORVAN_CODEBOOK_DIR) + "/" + name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line.substr(0, line.find('|')));
    std::vector<std::string> row;
    for (std::string v; fields >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

template <size_t Rows, size_t Cols>
void ExpectTableMatches(const std::string& file, const float (&table)[Rows][Cols], size_t used) {
  const auto rows = ReadCodebook(file);
  ASSERT_EQ(rows.size(), Rows) << file;
  for (size_t r = 0; r < Rows; ++r) {
    ASSERT_EQ(rows[r].size(), used) << file << " row " << r;
    for (size_t k = 0; k < used; ++k) {
      EXPECT_EQ(table[r][k], std::strtof(rows[r][k].c_str(), nullptr)) << file << " row " << r << " column " << k;
    }
  }
}

TEST(Codebooks, MatchTheCodebookData) {
  ASSERT_TRUE(std::filesystem::is_directory(LORVAN_CODEBOOK_DIR)) << LORVAN_CODEBOOK_DIR;
  ExpectTableMatches("lsp_band0.txt", LspBandTable0, 3);
  ExpectTableMatches("lsp_band1.txt", LspBandTable1, 3);
  ExpectTableMatches("lsp_band2.txt", LspBandTable2, 4);
  ExpectTableMatches("acb_gain85.txt", AcbGainTable85, 5);
  ExpectTableMatches("acb_gain170.txt", AcbGainTable170, 5);
}

TEST(Codebooks, ListedRows) {
  EXPECT_EQ(LspBandTable0[255][2], 46.9688f);
  EXPECT_EQ(LspBandTable2[1][0], 4.69531f);
  EXPECT_EQ(AcbGainTable85[77][2], 1.056519f);
  EXPECT_EQ(AcbGainTable85[84][0], 0.358948f);
  EXPECT_EQ(AcbGainTable170[154][2], 1.154419f);
  EXPECT_EQ(AcbGainTable170[169][4], 0.399048f);
  for (float v : AcbGainTable170[0]) EXPECT_EQ(v, 0.0f);
  for (float v : LspBandTable1[0]) EXPECT_EQ(v, 0.0f);
}

TEST(CosineTable, FollowsItsRule) {
  const struct { int i; float entry; } listed[] = {
      {0, 1.0f}, {1, 0.999939f}, {8, 0.995178f}, {64, 0.707092f}, {127, 0.0122681f},
      {128, 0.0f}, {255, -0.999939f}, {256, -1.0f}, {384, 0.0f}, {511, 0.999939f}};
  for (const auto& c : listed) EXPECT_EQ(CosineTable[c.i], c.entry) << c.i;
  for (int i = 0; i < 512; ++i) {
    // Six significant digits of a multiple of 1/16384 stay within half a unit
    // in the sixth digit of it.
    const double k = std::nearbyint(16384.0 * std::cos(i * M_PI / 256.0));
    EXPECT_NEAR(CosineTable[i], k / 16384.0, 5e-6) << i;
    EXPECT_EQ(CosineTable[i], CosineTable[(512 - i) % 512]) << i;
  }
}

TEST(PulseTables, BinomialRowsAndSharpening) {
  EXPECT_EQ(BinomialTable[0][0], 118755);
  EXPECT_EQ(BinomialTable[1][1], 20475);
  EXPECT_EQ(BinomialTable[0][24], 1);
  EXPECT_EQ(BinomialTable[0][25], 0);
  for (int j = 0; j < 30; ++j) EXPECT_EQ(BinomialTable[5][j], 1);
  // Sums of row r are C(30, 6 - r): the number of codes of each pulse count.
  const int sums[6] = {593775, 142506, 27405, 4060, 435, 30};
  for (int r = 0; r < 6; ++r) {
    int sum = 0;
    for (int j = 0; j < 30; ++j) sum += BinomialTable[r][j];
    EXPECT_EQ(sum, sums[r]) << r;
  }
  for (int g = 0; g < 170; ++g) {
    if (SharpenLagTable[g] == 60) EXPECT_EQ(SharpenGainTable[g], 0.0f) << g;
    else EXPECT_TRUE(SharpenLagTable[g] >= -2 && SharpenLagTable[g] <= 2) << g;
  }
}

}  // namespace
}  // namespace lorvan::test
