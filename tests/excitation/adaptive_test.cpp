// Adaptive-codebook excitation: the periodic copy, the orientation and
// rounding of the five-tap filter, and the choice of lag and tap row.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "excitation/excitation.h"

namespace lorvan::test {
namespace {

// The decoder's excitation layout: 265 past samples, then four subframes.
struct Excitation {
  std::array<float, 505> e{};
  float* Subframe(int i) { return e.data() + 265 + 60 * i; }
};

TEST(AdaptiveExcitation, CentreTapMultipliesTheSampleOneLagBack) {
  const float taps[5] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
  const struct { int lag; std::array<std::pair<int, float>, 8> nonzero; int count; } cases[] = {
      {100, {{{0, 3.0f}, {1, 2.0f}, {2, 1.0f}}}, 3},
      // The copy also puts the impulse at position 0, one lag before 40.
      {40, {{{0, 3.0f}, {1, 2.0f}, {2, 1.0f}, {38, 5.0f}, {39, 4.0f}, {40, 3.0f}, {41, 2.0f}, {42, 1.0f}}}, 8},
  };
  for (const auto& c : cases) {
    Excitation x;
    float* sub = x.Subframe(0);
    sub[-c.lag] = 1.0f;
    AdaptiveExcitation(sub, c.lag, taps);
    std::array<float, 60> expected{};
    for (int k = 0; k < c.count; ++k) expected[c.nonzero[k].first] = c.nonzero[k].second;
    for (int n = 0; n < 60; ++n) EXPECT_EQ(sub[n], expected[n]) << "lag " << c.lag << ", position " << n;
  }
}

TEST(AdaptiveExcitation, ZeroTapsOverwriteTheCopy) {
  Excitation x;
  for (int k = 0; k < 265; ++k) x.e[k] = 100.0f + k;
  const float zero[5] = {};
  AdaptiveExcitation(x.Subframe(0), 17, zero);
  for (int n = 0; n < 60; ++n) EXPECT_EQ(x.Subframe(0)[n], 0.0f) << n;
}

// Each partial sum is a float: 1 + 2^-25 rounds back to 1 at every step,
// where a sum carried in double would end at 1 + 2^-23.
TEST(AdaptiveExcitation, RoundsEveryPartialSum) {
  Excitation x;
  float* sub = x.Subframe(0);
  const float tiny = std::ldexp(1.0f, -25);
  sub[-102] = 1.0f;
  for (int k = -101; k <= -98; ++k) sub[k] = tiny;
  const float ones[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  AdaptiveExcitation(sub, 100, ones);
  EXPECT_EQ(sub[0], 1.0f);
}

// The longest lags read no further back than the listed indices (122 for
// subframe 0 at lag 141, 180 for subframe 1 at lag 143).
TEST(AdaptiveExcitation, LongestLagsStayInsideTheHistory) {
  const float taps[5] = {0.1f, 0.2f, 0.3f, 0.2f, 0.1f};
  const struct { int subframe, lag, first_read; } cases[] = {{0, 141, 122}, {1, 143, 180}};
  for (const auto& c : cases) {
    Excitation x;
    x.e.fill(1.0f);
    for (int k = 0; k < c.first_read; ++k) x.e[k] = std::numeric_limits<float>::quiet_NaN();
    AdaptiveExcitation(x.Subframe(c.subframe), c.lag, taps);
    for (int n = 0; n < 60; ++n) EXPECT_TRUE(std::isfinite(x.Subframe(c.subframe)[n])) << c.lag << " " << n;
  }
}

TEST(AdaptiveExcitation, SubframeLagAndTapRow) {
  // Row 1 of the two tables, as listed.
  const float row85[5] = {0.048828f, 0.091309f, 0.010193f, -0.015625f, -0.020630f};
  const float row170[5] = {0.047363f, 0.012939f, 0.043640f, 0.040894f, 0.049377f};
  const struct { int32_t rate, open_loop_lag, offset_code, lag; bool short_table; } cases[] = {
      {Rate6300, 57, 2, 58, true},   // the open-loop lag picks the table, not the subframe lag
      {Rate6300, 58, 0, 57, false},
      {Rate6300, 18, 0, 17, true},
      {Rate6300, 141, 3, 143, false},
      {Rate5300, 18, 1, 18, false},  // 5.3 kbit/s always uses the 170-row table
  };
  for (const auto& c : cases) {
    FrameParams frame{};
    frame.open_loop_lag[0] = frame.open_loop_lag[1] = c.open_loop_lag;
    for (int i = 0; i < 4; ++i) {
      frame.subframes[i].lag_offset = i % 2 ? c.offset_code : 1;
      frame.subframes[i].gain_index = 1;
    }
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(SubframeLag(frame, i), i % 2 ? c.lag : c.open_loop_lag) << c.open_loop_lag << " " << i;
      const float* taps = AdaptiveTaps(frame, c.rate, i);
      for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(taps[k], c.short_table ? row85[k] : row170[k]) << c.open_loop_lag << " " << i << " " << k;
      }
    }
  }
}

}  // namespace
}  // namespace lorvan::test
