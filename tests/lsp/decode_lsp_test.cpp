// LSP dequantisation: the prediction toward the mean, the codebook rows of
// the three bands, and the spacing step with its fallback.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <utility>

#include "lsp/lsp.h"
#include "tables/lsp_tables.h"

namespace lorvan::test {
namespace {

constexpr float kMean[10] = {24.4609f, 36.8828f, 60.0781f, 84.4219f, 108.375f,
                             128.867f, 154.312f, 173.906f, 199.094f, 216.547f};
constexpr int32_t kZero[3] = {0, 0, 0};
constexpr double kGood = 0.375, kErased = 0.71875;

float Predict(float prev, int i, double f) {
  return static_cast<float>((static_cast<double>(prev) - kMean[i]) * f + kMean[i]);
}

// A previous value of component i whose prediction is exactly `target`:
// the float nearest the exact solution, or one of its neighbours.
float PrevPredicting(int i, float target, double f) {
  const float start = static_cast<float>(kMean[i] + (target - static_cast<double>(kMean[i])) / f);
  float up = start, down = start;
  for (int k = 0; k < 5000; ++k) {
    if (Predict(up, i, f) == target) return up;
    if (Predict(down, i, f) == target) return down;
    up = std::nextafter(up, INFINITY);
    down = std::nextafter(down, -INFINITY);
  }
  return NAN;
}

TEST(LspMeanTable, HoldsTheListedValues) {
  for (int i = 0; i < 10; ++i) EXPECT_EQ(LspMeanTable[i], kMean[i]) << i;
}

TEST(DecodeLsp, MeanWithZeroIndicesGivesTheMean) {
  float cur[10];
  DecodeLsp(cur, kMean, kZero, 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(cur[i], kMean[i]) << i;
}

// Element 0 of the indices picks the band of components 0-2, element 1 that of
// 3-5, element 2 that of 6-9 (rows as listed for the three tables).
TEST(DecodeLsp, EachIndexAddsTheRowOfItsBand) {
  const int32_t index[3] = {1, 2, 255};
  const float rows[10] = {-2.10938f, -10.7188f, -8.0625f,              // band 0, row 1
                          -20.7188f, -9.98438f, -10.6875f,             // band 1, row 2
                          22.8359f,  27.4766f,  20.0547f,  10.2969f};  // band 2, row 255
  float cur[10];
  DecodeLsp(cur, kMean, index, 0);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(cur[i], static_cast<float>(static_cast<double>(kMean[i]) + rows[i])) << i;
  }
}

TEST(DecodeLsp, PredictionFactorOfEachMode) {
  float prev[10];
  for (int i = 0; i < 10; ++i) prev[i] = kMean[i] + 4.0f;
  float cur[10];
  DecodeLsp(cur, prev, kZero, 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(cur[i], Predict(prev[i], i, kGood)) << i;

  // An erased frame reads no index.
  const int32_t any[3] = {255, 17, 255};
  float erased_zero[10], erased_any[10];
  DecodeLsp(erased_zero, prev, kZero, 1);
  DecodeLsp(erased_any, prev, any, 2);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(erased_zero[i], Predict(prev[i], i, kErased)) << i;
    EXPECT_EQ(erased_any[i], erased_zero[i]) << i;
  }
}

// Components not named keep the mean (their previous value is the mean).
struct StabilityCase {
  const char* what;
  int32_t erasure;
  std::initializer_list<std::pair<int, float>> predicted;
  std::initializer_list<std::pair<int, float>> expected;  // empty: the previous vector
};

TEST(DecodeLsp, SpacingStep) {
  const StabilityCase cases[] = {
      {"lowest lifted to 3, then pushed below it", 0, {{0, 1.5f}, {1, 4.0f}}, {{0, 2.5f}, {1, 4.5f}}},
      {"highest limited to 252, then pushed above it", 0, {{8, 251.0f}, {9, 254.0f}}, {{8, 250.5f}, {9, 252.5f}}},
      {"erased frames space by 4", 1, {{8, 251.0f}, {9, 254.0f}}, {{8, 249.5f}, {9, 253.5f}}},
      // The push of pair (8, 9) leaves gap (7, 8) at exactly 1.96875, which passes.
      {"a gap of exactly the threshold passes",
       0,
       {{7, 240.0f}, {8, 242.0f}, {9, 243.9375f}},
       {{7, 240.0f}, {8, 241.96875f}, {9, 243.96875f}}},
      {"three equal values settle in the fourth pass",
       0,
       {{2, 50.0f}, {3, 50.0f}, {4, 50.0f}},
       {{2, 48.015625f}, {3, 49.9921875f}, {4, 51.9921875f}}},
      {"four equal values never settle", 0, {{2, 50.0f}, {3, 50.0f}, {4, 50.0f}, {5, 50.0f}}, {}},
  };
  for (const StabilityCase& c : cases) {
    const double f = c.erasure ? kErased : kGood;
    float prev[10], expected[10];
    for (int i = 0; i < 10; ++i) prev[i] = kMean[i];
    for (const auto& [i, value] : c.predicted) {
      prev[i] = PrevPredicting(i, value, f);
      ASSERT_FALSE(std::isnan(prev[i])) << c.what << ": no previous value predicts " << value;
    }
    for (int i = 0; i < 10; ++i) expected[i] = c.expected.size() ? kMean[i] : prev[i];
    for (const auto& [i, value] : c.expected) expected[i] = value;

    float cur[10];
    DecodeLsp(cur, prev, kZero, c.erasure);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(cur[i], expected[i]) << c.what << ", component " << i;
  }
}

}  // namespace
}  // namespace lorvan::test
