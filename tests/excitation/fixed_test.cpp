// Fixed-codebook excitation: multipulse positions and signs, the pulse
// train, algebraic pulses and pitch sharpening.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <map>

#include "excitation/excitation.h"

namespace lorvan::test {
namespace {

using Pulses = std::map<int, float>;

struct Subframe {
  int i = 0;
  int32_t open_loop_lag = 100;
  int32_t lag_offset_code = 1;  // of subframes 1 and 3
  SubframeParams params{};
};

// The pulses DecodeFixedExcitation adds to a silent subframe.
std::array<float, 60> Decode(const Subframe& s, int32_t rate, std::array<float, 60> e = {}) {
  FrameParams frame{};
  frame.open_loop_lag[0] = frame.open_loop_lag[1] = s.open_loop_lag;
  for (int k = 0; k < 4; ++k) frame.subframes[k].lag_offset = k % 2 ? s.lag_offset_code : 1;
  const int32_t lag_offset = frame.subframes[s.i].lag_offset;
  frame.subframes[s.i] = s.params;
  frame.subframes[s.i].lag_offset = lag_offset;
  DecodeFixedExcitation(e.data(), frame, rate, s.i);
  return e;
}

void ExpectPulses(const std::array<float, 60>& e, const Pulses& pulses, const char* what) {
  for (int n = 0; n < 60; ++n) {
    const auto it = pulses.find(n);
    EXPECT_EQ(e[n], it == pulses.end() ? 0.0f : it->second) << what << ", sample " << n;
  }
}

Pulses Same(std::initializer_list<int> positions, float amplitude) {
  Pulses p;
  for (int n : positions) p[n] = amplitude;
  return p;
}

SubframeParams Multipulse(int32_t grid, int32_t positions, int32_t signs, int32_t amp_index, int32_t train = 0) {
  SubframeParams p{};
  p.grid = grid, p.positions = positions, p.signs = signs, p.amp_index = amp_index, p.train = train;
  return p;
}

TEST(MultipulseCodebook, PositionsAndSigns) {
  const struct { const char* what; Subframe s; Pulses pulses; } cases[] = {
      {"listed code 100000", {0, 100, 1, Multipulse(1, 100000, 44, 10)},
       {{1, -110.0f}, {19, 110.0f}, {23, -110.0f}, {37, -110.0f}, {45, 110.0f}, {51, 110.0f}}},
      {"first code", {0, 100, 1, Multipulse(0, 0, 0, 0)}, Same({0, 2, 4, 6, 8, 10}, 2.0f)},
      {"last six-pulse code", {2, 100, 1, Multipulse(0, 593774, 63, 23)}, Same({48, 50, 52, 54, 56, 58}, -13246.0f)},
      {"beyond the six-pulse codes", {0, 100, 1, Multipulse(0, 593775, 0, 5)}, {}},
      {"last five-pulse code", {1, 100, 1, Multipulse(0, 142505, 0b10101, 5)},
       {{50, -18.0f}, {52, 18.0f}, {54, -18.0f}, {56, 18.0f}, {58, -18.0f}}},
      {"beyond the five-pulse codes", {3, 100, 1, Multipulse(1, 142506, 0, 5)}, {}},
      {"first five-pulse code, odd grid", {3, 100, 1, Multipulse(1, 0, 0b10000, 1)},
       {{1, -4.0f}, {3, 4.0f}, {5, 4.0f}, {7, 4.0f}, {9, 4.0f}}},
  };
  for (const auto& c : cases) ExpectPulses(Decode(c.s, Rate6300), c.pulses, c.what);
}

// The train repeats the pulses at the half frame's open-loop lag.
TEST(MultipulseCodebook, PulseTrain) {
  Pulses at57 = Same({0, 2, 4, 6, 8, 10, 57, 59}, 8.0f);
  Pulses at20 = Same({1, 3, 5, 7, 9, 11, 21, 23, 25, 27, 29, 31, 41, 43, 45, 47, 49, 51}, 8.0f);
  const struct { const char* what; Subframe s; Pulses pulses; } cases[] = {
      {"lag 57", {0, 57, 1, Multipulse(0, 0, 0, 3, 1)}, at57},
      // Subframe 3 with offset code 3 (subframe lag 22) still repeats at 20.
      {"lag 20", {3, 20, 3, Multipulse(1, 0, 0, 3, 1)}, Same({1, 3, 5, 7, 9, 21, 23, 25, 27, 29, 41, 43, 45, 47, 49}, 8.0f)},
      {"lag 20, six pulses", {2, 20, 1, Multipulse(1, 0, 0, 3, 1)}, at20},
      {"no train bit", {0, 20, 1, Multipulse(1, 0, 0, 3, 0)}, Same({1, 3, 5, 7, 9, 11}, 8.0f)},
  };
  for (const auto& c : cases) ExpectPulses(Decode(c.s, Rate6300), c.pulses, c.what);
}

SubframeParams Algebraic(int32_t grid, int32_t positions, int32_t signs, int32_t amp_index, int32_t gain_index) {
  SubframeParams p{};
  p.grid = grid, p.positions = positions, p.signs = signs, p.amp_index = amp_index, p.gain_index = gain_index;
  return p;
}

TEST(AlgebraicCodebook, OnePulsePerTrack) {
  // Gain index 0 switches sharpening off (lag entry 60); the train bit is
  // not read at this rate.
  SubframeParams listed = Algebraic(1, 3929, 5, 10, 0);
  listed.train = 1;
  ExpectPulses(Decode({0, 20, 1, listed}, Rate5300), {{9, 110.0f}, {27, -110.0f}, {45, 110.0f}}, "octal 7531");
  ExpectPulses(Decode({1, 100, 1, Algebraic(0, 0, 0b1010, 0, 0)}, Rate5300),
               {{0, -2.0f}, {2, 2.0f}, {4, -2.0f}, {6, 2.0f}}, "first positions");
  ExpectPulses(Decode({2, 100, 1, Algebraic(1, 07777, 0xF, 23, 0)}, Rate5300), {{57, 13246.0f}, {59, 13246.0f}},
               "last positions");
}

float F32(double x) { return static_cast<float>(x); }

TEST(AlgebraicCodebook, PitchSharpening) {
  // Pulses +110 at 0, 2, 4, 6; T = subframe lag + the lag entry of the gain index.
  const float b1 = 0.075958f, b8 = 0.269867f, b12 = 0.354187f;
  Pulses t57 = Same({0, 2, 4, 6}, 110.0f);
  t57[57] = F32(110.0f * b1), t57[59] = F32(110.0f * b1);
  Pulses t20 = Same({0, 2, 4, 6}, 110.0f);
  for (int p : {20, 22, 24, 26}) t20[p] = F32(110.0f * b8);
  for (int p : {40, 42, 44, 46}) t20[p] = F32(F32(110.0f * b8) * b8);
  Pulses t21 = Same({0, 2, 4, 6}, 110.0f);
  for (int p : {21, 23, 25, 27}) t21[p] = F32(110.0f * b12);
  for (int p : {42, 44, 46, 48}) t21[p] = F32(F32(110.0f * b12) * b12);
  const struct { const char* what; Subframe s; Pulses pulses; } cases[] = {
      {"T 57", {0, 57, 1, Algebraic(0, 0, 0xF, 10, 1)}, t57},
      {"T 58", {0, 58, 1, Algebraic(0, 0, 0xF, 10, 1)}, Same({0, 2, 4, 6}, 110.0f)},
      {"lag entry -1", {0, 21, 1, Algebraic(0, 0, 0xF, 10, 8)}, t20},
      {"lag entry 2 on subframe lag 19", {1, 20, 0, Algebraic(0, 0, 0xF, 10, 12)}, t21},
      {"lag entry 60", {0, 18, 1, Algebraic(0, 0, 0xF, 10, 2)}, Same({0, 2, 4, 6}, 110.0f)},
  };
  for (const auto& c : cases) ExpectPulses(Decode(c.s, Rate5300), c.pulses, c.what);
}

// A pulse landing on a sharpened one: the lagged product is rounded before the sum.
TEST(AlgebraicCodebook, SharpeningAddsTheRoundedProduct) {
  // Track 1 at 2 + 8·2 = 18 meets the pulse at 0 repeated at T = 18.
  // With amplitude 76 rounding the product first changes the sum.
  const float b1 = 0.075958f;
  std::array<float, 60> e = Decode({0, 18, 1, Algebraic(0, 2 << 3, 0xF, 9, 1)}, Rate5300);
  EXPECT_EQ(e[18], F32(static_cast<double>(F32(76.0f * b1)) + 76.0f));
  EXPECT_EQ(e[36], F32(static_cast<double>(e[18]) * b1));
}

// The pulses are added to what the adaptive codebook wrote, which is itself
// neither sharpened nor repeated.
TEST(FixedExcitation, AddsToTheAdaptiveContribution) {
  std::array<float, 60> adaptive{};
  adaptive[0] = 1000.0f;
  adaptive[1] = 0.25f;
  adaptive[30] = -3.0f;
  const float b8 = 0.269867f;
  const std::array<float, 60> e = Decode({0, 21, 1, Algebraic(1, 0, 0xF, 10, 8)}, Rate5300, adaptive);
  Pulses expected = {{0, 1000.0f}, {1, 110.25f}, {3, 110.0f}, {5, 110.0f}, {7, 110.0f}, {30, -3.0f}};
  for (int p : {21, 23, 25, 27}) expected[p] = F32(110.0f * b8);
  for (int p : {41, 43, 45, 47}) expected[p] = F32(F32(110.0f * b8) * b8);
  ExpectPulses(e, expected, "sharpened");

  std::array<float, 60> multi = Decode({0, 20, 1, Multipulse(0, 0, 0, 0, 1)}, Rate6300, adaptive);
  Pulses train = Same({2, 4, 6, 8, 10, 20, 22, 24, 26, 28, 30, 40, 42, 44, 46, 48, 50}, 2.0f);
  train[0] = 1002.0f, train[1] = 0.25f, train[30] = -1.0f;
  ExpectPulses(multi, train, "train");
}

}  // namespace
}  // namespace lorvan::test
