// Comfort-noise excitation: the 30 draws of a frame, the pulse amplitude
// that meets the target energy, and its limit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "comfort_noise/comfort_noise.h"
#include "excitation/excitation.h"
#include "support/seeds.h"
#include "tables/gain_tables.h"

namespace lorvan::test {
namespace {

TEST(RandomBelow, ScalesTheLow15BitsOfTheNextValue) {
  uint16_t seed = 0;
  EXPECT_EQ(RandomBelow(8192, seed), 64);  // 259
  EXPECT_EQ(RandomBelow(30, seed), 3);     // 4126
  EXPECT_EQ(RandomBelow(21, seed), 12);    // -12783, low bits 19985
  EXPECT_EQ(RandomBelow(50, seed), 38);    // 24988
  EXPECT_EQ(seed, SeedAfter(0, 4));
  // Seeds whose next value has all 15 low bits set give the top of the range.
  for (uint16_t start : {5660, 38428}) {
    seed = start;
    EXPECT_EQ(RandomBelow(30, seed), 29) << start;
    seed = start;
    EXPECT_EQ(RandomBelow(8192, seed), 8191) << start;
  }
}

// Pulses of the first comfort-noise frame from seed 12345: positions from the
// start of each half frame and their signs.
constexpr int kPositions[2][11] = {{47, 51, 27, 41, 21, 9, 117, 83, 69, 81, 109},
                                   {54, 52, 24, 20, 10, 58, 72, 66, 68, 104, 86}};
constexpr float kSigns[2][11] = {{+1, +1, -1, -1, +1, +1, +1, -1, +1, -1, +1},
                                 {+1, +1, -1, -1, -1, +1, +1, +1, -1, -1, -1}};

struct Noise {
  std::array<float, 505> e{};  // 265 past samples, then the frame
  FrameParams params{};
  uint16_t seed = 12345;
  float* Frame() { return e.data() + 265; }
  // The pitch part it draws first, then the whole excitation.
  void Run(float gain) {
    uint16_t pitch_seed = seed;
    params = NoisePitch(pitch_seed);
    NoiseExcitation(Frame(), seed, gain);
  }
  double HalfEnergy(int m) {
    double sum = 0.0;
    for (int n = 0; n < 120; ++n) sum += static_cast<double>(Frame()[120 * m + n]) * Frame()[120 * m + n];
    return sum;
  }
};

// The random pitch part of half frame m alone: the adaptive step on a copy of
// the excitation as it stood before the half frame's pulses went in.
std::array<float, 120> PitchOfHalf(const Noise& after, const std::array<float, 505>& past, int m) {
  std::array<float, 505> x = past;
  for (int n = 0; n < 120 * m; ++n) x[265 + n] = after.e[265 + n];
  std::array<float, 120> pitch{};
  for (int k = 2 * m; k < 2 * m + 2; ++k) {
    float* sub = x.data() + 265 + 60 * k;
    AdaptiveExcitation(sub, SubframeLag(after.params, k), AcbGainTable170[after.params.subframes[k].gain_index]);
  }
  for (int n = 0; n < 120; ++n) pitch[n] = x[265 + 120 * m + n];
  return pitch;
}

TEST(NoiseExcitation, ListedDrawsFromSeed12345) {
  Noise noise;
  const float gain = 10.0f;  // a level at which 1/11 in single precision matters
  noise.Run(gain);

  EXPECT_EQ(noise.params.open_loop_lag[0], 129);
  EXPECT_EQ(noise.params.open_loop_lag[1], 137);
  const int32_t lag_offset[4] = {1, 0, 1, 3}, gain_index[4] = {34, 31, 18, 35};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(noise.params.subframes[k].lag_offset, lag_offset[k]) << k;
    EXPECT_EQ(noise.params.subframes[k].gain_index, gain_index[k]) << k;
  }
  EXPECT_EQ(noise.seed, SeedAfter(12345, 30));

  // Half frame 0 over a silent past is pulses only: b = 0, c = -120·G²/11,
  // and x is the root of smaller magnitude, -w or +w by the rounding of w.
  const float c0 = static_cast<float>(static_cast<double>(gain) * gain * -120.0f);
  const float c = static_cast<float>(static_cast<double>(c0) * static_cast<double>(1.0f / 11.0f));
  const double w = std::sqrt(0.0 - c);
  const float x = static_cast<float>(w) <= w ? -static_cast<float>(w) : static_cast<float>(w);
  EXPECT_NEAR(std::fabs(x), 3.3029 * gain, 1e-3 * gain);
  std::array<float, 120> expected{};
  for (int i = 0; i < 11; ++i) expected[kPositions[0][i]] = kSigns[0][i] * x;
  for (int n = 0; n < 120; ++n) EXPECT_EQ(noise.Frame()[n], expected[n]) << n;

  // Half frame 1 repeats some of half frame 0; its pulses are what differs
  // from that pitch part, one amplitude with the listed signs.
  const std::array<float, 120> pitch = PitchOfHalf(noise, {}, 1);
  std::array<bool, 120> pulse{};
  for (int i = 0; i < 11; ++i) pulse[kPositions[1][i]] = true;
  for (int n = 0; n < 120; ++n) {
    if (!pulse[n]) {
      EXPECT_EQ(noise.Frame()[120 + n], pitch[n]) << n;
    }
  }
  const double x1 = (noise.Frame()[120 + kPositions[1][0]] - pitch[kPositions[1][0]]) * kSigns[1][0];
  for (int i = 0; i < 11; ++i) {
    const int p = kPositions[1][i];
    EXPECT_NEAR((noise.Frame()[120 + p] - pitch[p]) * kSigns[1][i], x1, 1e-4 * std::fabs(x1)) << i;
  }
  EXPECT_NEAR(noise.HalfEnergy(0), 120.0 * gain * gain, 1e-4 * gain * gain);
  EXPECT_NEAR(noise.HalfEnergy(1), 120.0 * gain * gain, 1e-4 * gain * gain);
}

TEST(NoiseExcitation, SilentPastAndZeroGainStaySilent) {
  Noise noise;
  noise.Run(0.0f);
  for (int n = 0; n < 240; ++n) EXPECT_EQ(noise.Frame()[n], 0.0f) << n;
  EXPECT_EQ(noise.seed, SeedAfter(12345, 30));
}

std::array<float, 505> PastOf(float scale) {
  std::array<float, 505> e{};
  for (int k = 0; k < 265; ++k) e[k] = scale * static_cast<float>((k * 29) % 41 - 20);
  return e;
}

TEST(NoiseExcitation, EachHalfFrameMeetsTheTargetEnergy) {
  Noise noise;
  noise.e = PastOf(1.0f);
  const std::array<float, 505> before = noise.e;
  noise.Run(100.0f);
  EXPECT_NEAR(noise.HalfEnergy(0), 1.2e6, 1.2e6 * 1e-5);
  EXPECT_NEAR(noise.HalfEnergy(1), 1.2e6, 1.2e6 * 1e-5);
  for (int k = 0; k < 265; ++k) EXPECT_EQ(noise.e[k], before[k]) << k;
  EXPECT_EQ(noise.seed, SeedAfter(12345, 30));
}

// With no target the amplitude is -b: the pulses cancel the pitch part's
// correlation with their signs, and the pitch repetition stays.
TEST(NoiseExcitation, ZeroGainCancelsTheCorrelationWithThePulses) {
  Noise noise;
  noise.e = PastOf(1.0f);
  noise.Run(0.0f);
  for (int m = 0; m < 2; ++m) {
    double correlation = 0.0, size = 0.0;
    for (int i = 0; i < 11; ++i) {
      const float v = noise.Frame()[120 * m + kPositions[m][i]];
      correlation += kSigns[m][i] * v;
      size += std::fabs(v);
    }
    EXPECT_NEAR(correlation, 0.0, 1e-5 * size) << m;
    EXPECT_GT(noise.HalfEnergy(m), 0.0) << m;
  }
}

TEST(NoiseExcitation, AmplitudeIsLimitedTo5000) {
  for (float scale : {5e4f, -5e4f}) {
    Noise noise;
    noise.e = PastOf(scale);
    const std::array<float, 505> past = noise.e;
    noise.Run(0.0f);
    for (int m = 0; m < 2; ++m) {
      const std::array<float, 120> pitch = PitchOfHalf(noise, past, m);
      const double x = (noise.Frame()[120 * m + kPositions[m][0]] - pitch[kPositions[m][0]]) * kSigns[m][0];
      EXPECT_NEAR(std::fabs(x), 5000.0, 0.5) << scale << " " << m;
      for (int i = 1; i < 11; ++i) {
        const int p = kPositions[m][i];
        EXPECT_NEAR((noise.Frame()[120 * m + p] - pitch[p]) * kSigns[m][i], x, 0.5) << scale << " " << m << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace lorvan::test
