// Frame-erasure regeneration: voicing classification of the past, the
// periodic and the noise regeneration, and the 16-bit generator.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "excitation/excitation.h"
#include "support/seeds.h"

namespace lorvan::test {
namespace {

TEST(NextRandom, StepsTheSeedAndReadsItSigned) {
  uint16_t seed = 0;
  for (int16_t expected : {259, 4126, -12783, 24988, -22657}) EXPECT_EQ(NextRandom(seed), expected);
  EXPECT_EQ(seed, static_cast<uint16_t>(-22657));

  seed = 65535;  // 65535·521 + 259 wraps to 65274
  EXPECT_EQ(NextRandom(seed), -262);
  EXPECT_EQ(seed, 65274);
}

// 265 samples of past excitation; ClassifyErasure looks at the last 120.
struct Past {
  std::array<float, 265> e{};
  float* Last120() { return e.data() + 145; }
};

using Samples = std::initializer_list<std::pair<int, float>>;  // relative to the last 120

int32_t Classify(Samples samples, int32_t lag) {
  Past past;
  for (const auto& [n, v] : samples) past.Last120()[n] = v;
  return ClassifyErasure(past.Last120(), lag);
}

TEST(ClassifyErasure, VoicedOnlyAboveOneFifthSquaredCorrelation) {
  const struct { const char* what; Samples samples; int32_t lag, expected; } cases[] = {
      {"silence", {}, 41, 0},
      {"pulses every 40 samples", {{119, 1.0f}, {79, 1.0f}, {39, 1.0f}, {-1, 1.0f}, {-41, 1.0f}}, 41, 40},
      // E = 1, Ej = 1 + 4 = 5, C = 1: E·Ej equals 5·C², unvoiced.
      {"squared correlation exactly one fifth", {{0, 1.0f}, {-130, 1.0f}, {-100, 2.0f}}, 130, 0},
      {"squared correlation above one fifth", {{0, 1.0f}, {-130, 1.0f}, {-100, 1.5f}}, 130, 130},
      {"only a negative correlation", {{0, 1.0f}, {-41, -1.0f}}, 41, 0},
      {"equal correlations: the first lag searched", {{0, 1.0f}, {-40, 1.0f}, {-42, 1.0f}}, 41, 40},
      // An invalid lag code searches around the raw code: 124 .. 130 for 127.
      {"raw code 127 reaches 124", {{0, 1.0f}, {-124, 1.0f}}, 127, 124},
      {"raw code 127 misses 123", {{0, 1.0f}, {-123, 1.0f}}, 127, 0},
      // Centres above 142 are taken as 142, whose search ends at index 0.
      {"centre held at 142", {{0, 1.0f}, {-145, 1.0f}}, 200, 145},
  };
  for (const auto& c : cases) EXPECT_EQ(Classify(c.samples, c.lag), c.expected) << c.what;
}

TEST(PastExcitationRms, RootMeanSquareOfTheLast120) {
  Past past;
  EXPECT_EQ(PastExcitationRms(past.Last120()), 0.0f);
  for (int k = 0; k < 265; ++k) past.e[k] = k < 145 ? 1000.0f : (k % 2 ? 3.0f : -3.0f);
  EXPECT_EQ(PastExcitationRms(past.Last120()), 3.0f);
}

// 265 past samples, then the 240 of the frame, as in the decoder.
struct Frame {
  std::array<float, 505> e{};
  std::array<float, 240> out{};
  float* Current() { return e.data() + 265; }
};

TEST(RegenerateExcitation, NoiseGoesToSynthesisOnly) {
  Frame f;
  f.e.fill(7.0f);
  uint16_t seed = 0;
  RegenerateExcitation(f.Current(), f.out.data(), 0, 32768.0f, 1, seed);  // scale exactly 1
  const float first[5] = {259.0f, 4126.0f, -12783.0f, 24988.0f, -22657.0f};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(f.out[k], first[k]) << k;
  for (int k = 0; k < 240; ++k) {
    EXPECT_EQ(f.out[k], static_cast<float>(static_cast<int16_t>(SeedAfter(0, k + 1)))) << k;
    EXPECT_EQ(f.Current()[k], 0.0f) << k;
  }
  EXPECT_EQ(seed, SeedAfter(0, 240));
  EXPECT_EQ(f.e[264], 7.0f);  // the past stays

  // Gain 16384 halves the generator's values; the seed runs on.
  RegenerateExcitation(f.Current(), f.out.data(), 0, 16384.0f, 2, seed);
  EXPECT_EQ(f.out[0], static_cast<int16_t>(SeedAfter(0, 241)) * 0.5f);
  EXPECT_EQ(seed, SeedAfter(0, 480));
}

TEST(RegenerateExcitation, VoicedRepeatsTheLastLagSamplesScaled) {
  for (const auto& [count, gain] : {std::pair{1, 0.875f}, std::pair{2, 0.65625f}}) {
    Frame f;
    for (int k = 0; k < 265; ++k) f.e[k] = static_cast<float>((k * 37) % 101) - 50.0f;
    const Frame before = f;
    uint16_t seed = 99;
    RegenerateExcitation(f.Current(), f.out.data(), 40, gain, count, seed);
    for (int k = 0; k < 240; ++k) {
      const float repeated = before.e[265 - 40 + k % 40];
      EXPECT_EQ(f.Current()[k], static_cast<float>(static_cast<double>(repeated) * gain)) << count << " " << k;
      EXPECT_EQ(f.out[k], f.Current()[k]) << count << " " << k;
    }
    EXPECT_EQ(seed, 99);
  }
}

TEST(RegenerateExcitation, ThirdErasedFrameIsSilent) {
  for (int32_t lag : {0, 40}) {
    Frame f;
    f.e.fill(5.0f);
    f.out.fill(5.0f);
    uint16_t seed = 99;
    RegenerateExcitation(f.Current(), f.out.data(), lag, 0.5f, 3, seed);
    for (int k = 0; k < 240; ++k) {
      EXPECT_EQ(f.Current()[k], 0.0f) << k;
      EXPECT_EQ(f.out[k], 0.0f) << k;
    }
    EXPECT_EQ(seed, 99);
  }
}

}  // namespace
}  // namespace lorvan::test
