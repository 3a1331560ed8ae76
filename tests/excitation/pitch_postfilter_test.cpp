// Pitch postfilter: the backward and forward lag searches, the choice
// between them, the voicing test and the gains.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

#include "excitation/excitation.h"
#include "support/pitch_window.h"

namespace lorvan::test {
namespace {

// The frame's excitation (265 past samples, 240 current ones) with a margin
// beyond its end, so a read past the frame changes a result rather than
// leaving the buffer.
struct Excitation {
  std::array<float, 505 + 64> e{};
  float* Subframe(int i) { return e.data() + 265 + 60 * i; }
};

using Samples = std::initializer_list<std::pair<int, float>>;  // relative to the subframe

PitchPostfilterGains Filter(int subframe, int open_loop_lag, Samples samples) {
  Excitation x;
  float* sub = x.Subframe(subframe);
  for (const auto& [n, v] : samples) sub[n] = v;
  return PitchPostfilterOfFloats(sub, open_loop_lag, subframe, 1);
}

// E0, E and C scaled from the listed examples (E0 = E = 1, C = 0.8 and
// E0 = 4, E = 2, C = 2.5), so the gains are the same.
TEST(PitchPostfilter, ListedGains) {
  const struct { const char* what; Samples samples; float lag_gain, cur_gain; } cases[] = {
      {"E0 25, E 25, C 20", {{0, 5.0f}, {-100, 4.0f}, {-70, 3.0f}}, 0.149813f, 0.876101f},
      {"E0 8, E 4, C 5: capped weight",
       {{0, 2.0f}, {1, 2.0f}, {-100, 1.5f}, {-99, 1.0f}, {-80, 0.5f}, {-70, 0.5f}, {-60, 0.5f}},
       0.188194f,
       0.880440f},
  };
  for (const auto& c : cases) {
    const PitchPostfilterGains r = Filter(3, 100, c.samples);
    EXPECT_EQ(r.offset, -100) << c.what;
    EXPECT_NEAR(r.lag_gain, c.lag_gain, 1e-6) << c.what;
    EXPECT_NEAR(r.cur_gain, c.cur_gain, 1e-6) << c.what;
  }
}

// The chosen offset, and whether the subframe is filtered (gains other than
// 0 and 1) or passed unchanged.
TEST(PitchPostfilter, OffsetAndVoicing) {
  const struct { const char* what; int subframe, open_loop_lag; Samples samples; int32_t offset; bool filtered; } cases[] = {
      {"silent subframe", 0, 100, {}, 0, false},
      // C² = 4 equals 0.25·E0·E = 0.25·4·4: unvoiced, though the lag is kept.
      {"normalised correlation exactly 0.5", 3, 100, {{0, 2.0f}, {-100, 1.0f}, {-80, 1.0f}, {-70, 1.0f}, {-60, 1.0f}},
       -100, false},
      {"normalised correlation just above 0.5", 3, 100,
       {{0, 2.0f}, {-100, 1.0f}, {-80, 1.0f}, {-70, 1.0f}, {-60, 0.5f}}, -100, true},
      {"equal correlations: the first lag searched", 3, 100, {{0, 5.0f}, {-99, 4.0f}, {-101, 4.0f}}, -99, true},
      {"equal candidates: forward", 0, 100, {{0, 5.0f}, {-100, 4.0f}, {-70, 3.0f}, {100, 4.0f}, {130, 3.0f}}, 100,
       true},
      {"stronger backward", 0, 100, {{0, 5.0f}, {-100, 4.5f}, {-70, 3.0f}, {100, 4.0f}, {130, 3.0f}}, -100, true},
      {"stronger forward", 0, 100, {{0, 5.0f}, {-100, 4.0f}, {-70, 3.0f}, {100, 4.5f}, {130, 3.0f}}, 100, true},
      {"forward lag 120 in subframe 1", 1, 118, {{0, 5.0f}, {120, 4.0f}}, 120, true},
      {"forward lag 121 would read past the frame", 1, 118, {{0, 5.0f}, {121, 4.0f}}, 0, false},
      {"forward lag 60 in subframe 2", 2, 61, {{0, 5.0f}, {60, 4.0f}}, 60, true},
      {"forward lag 62 would read past the frame", 2, 61, {{0, 5.0f}, {62, 4.0f}}, 0, false},
      {"no forward search in subframe 3", 3, 70, {{0, 5.0f}, {70, 4.0f}}, 0, false},
  };
  for (const auto& c : cases) {
    const PitchPostfilterGains r = Filter(c.subframe, c.open_loop_lag, c.samples);
    EXPECT_EQ(r.offset, c.offset) << c.what;
    if (c.filtered) {
      EXPECT_GT(r.lag_gain, 0.0f) << c.what;
      EXPECT_LT(r.cur_gain, 1.0f) << c.what;
    } else {
      EXPECT_EQ(r.lag_gain, 0.0f) << c.what;
      EXPECT_EQ(r.cur_gain, 1.0f) << c.what;
    }
  }
}

TEST(PitchPostfilter, DisabledLeavesTheExcitationAlone) {
  Excitation x;
  float* sub = x.Subframe(3);
  sub[0] = 5.0f, sub[-100] = 4.0f, sub[-70] = 3.0f;
  const PitchPostfilterGains r = PitchPostfilterOfFloats(sub, 100, 3, 0);
  EXPECT_EQ(r.offset, 0);
  EXPECT_EQ(r.lag_gain, 0.0f);
  EXPECT_EQ(r.cur_gain, 1.0f);
}

// Open-loop lag 141 searches back to lag 144: buffer index 121, no further.
TEST(PitchPostfilter, ReadsNoFurtherBackThan144Samples) {
  Excitation x;
  for (int k = 0; k < 505; ++k) x.e[k] = static_cast<float>(k % 7) - 3.0f;
  for (int k = 0; k < 121; ++k) x.e[k] = std::numeric_limits<float>::quiet_NaN();
  const PitchPostfilterGains r = PitchPostfilterOfFloats(x.Subframe(0), 141, 0, 1);
  EXPECT_TRUE(std::isfinite(r.lag_gain));
  EXPECT_TRUE(std::isfinite(r.cur_gain));
}

// A subframe whose energy underflows to 0 against a huge lag segment: the
// weight underflows too and the energy-keeping root would be 0/0. The
// subframe is left as it is.
TEST(PitchPostfilter, VanishingDenominatorGivesNeutralGains) {
  const PitchPostfilterGains r = Filter(3, 100, {{0, 1e-30f}, {-100, 1e15f}});
  EXPECT_EQ(r.offset, -100);
  EXPECT_EQ(r.lag_gain, 0.0f);
  EXPECT_EQ(r.cur_gain, 1.0f);
}

}  // namespace
}  // namespace lorvan::test
