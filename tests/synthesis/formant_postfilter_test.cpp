// Formant postfilter: the weighted all-pole section, the smoothed tilt
// compensation and the fixed gain.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "synthesis/synthesis.h"

namespace lorvan::test {
namespace {

struct Postfilter {
  std::array<float, 250> in{};   // synthesis output: memory, then the frame
  std::array<float, 250> out{};  // postfilter output: memory, then the frame
  std::array<float, 40> lpc{};
  float tilt = 0.0f;
  float Out(int n) const { return out[10 + n]; }
  void Run(int32_t enabled = 1) { FormantPostfilter(out.data() + 10, in.data() + 10, lpc.data(), tilt, enabled); }
};

// Constant input 1.0 from a reset state with all coefficients zero.
TEST(FormantPostfilter, ListedConstantInputExample) {
  Postfilter p;
  for (int n = 10; n < 250; ++n) p.in[n] = 1.0f;
  p.Run();
  EXPECT_EQ(p.Out(0), 1.03125f);  // the input before the frame is 0
  for (int n = 1; n < 60; ++n) EXPECT_EQ(p.Out(n), 0.864880383f) << n;
  for (int n = 60; n < 120; ++n) EXPECT_EQ(p.Out(n), 0.823287964f) << n;
  for (int n = 120; n < 180; ++n) EXPECT_EQ(p.Out(n), 0.812889874f) << n;
  EXPECT_EQ(p.tilt, 0.9794921875f);
}

TEST(FormantPostfilter, DisabledCopiesTheInput) {
  Postfilter p;
  for (int n = 0; n < 250; ++n) p.in[n] = static_cast<float>(n * n % 97) - 40.25f;
  p.lpc.fill(0.5f);
  p.tilt = 0.625f;
  p.Run(0);
  for (int n = 0; n < 240; ++n) EXPECT_EQ(p.Out(n), p.in[10 + n]) << n;
  EXPECT_EQ(p.tilt, 0.625f);
}

// A silent subframe measures no tilt, so the smoothed value keeps a quarter.
TEST(FormantPostfilter, SilentSubframesQuarterTheTilt) {
  Postfilter p;
  p.tilt = 0.8f;
  p.Run();
  EXPECT_EQ(p.tilt, 0.8f / 256);
  for (int n = 0; n < 240; ++n) EXPECT_EQ(p.Out(n), 0.0f) << n;
}

float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Coefficient i is weighted by 0.135^(i+1) (the listed single-precision
// values) and multiplies the output i + 1 samples back; coefficients 6 .. 9
// and older outputs take no part.
TEST(FormantPostfilter, AllPoleSectionUsesSixWeightedCoefficients) {
  const uint32_t weight_bits[6] = {0x3E0A3D71, 0x3C954C98, 0x3B213E3E, 0x39AE2481, 0x383C12F1, 0x36CB1EB3};
  for (int i = 0; i < 6; ++i) {
    Postfilter p;
    for (int s = 0; s < 4; ++s) {
      p.lpc[10 * s + i] = 1.0f;
      for (int k = 6; k < 10; ++k) p.lpc[10 * s + k] = 1000.0f;
    }
    for (int k = 0; k < 4; ++k) p.out[k] = 1000.0f;
    p.out[9 - i] = 1.0f;
    p.Run();
    EXPECT_EQ(p.Out(0), FromBits(weight_bits[i])) << i;
  }
}

TEST(FormantPostfilter, DecayOfTheAllPoleSection) {
  Postfilter p;
  for (int s = 0; s < 4; ++s) p.lpc[10 * s] = 1.0f;
  p.out[9] = 100.0f;
  p.Run();
  float y = 100.0f;
  for (int n = 0; n < 240; ++n) {
    y = static_cast<float>(static_cast<double>(FromBits(0x3E0A3D71)) * y);
    EXPECT_EQ(p.Out(n), y) << n;
  }
}

// The tilt section subtracts k times the previous input.
TEST(FormantPostfilter, TiltSubtractsThePreviousInput) {
  Postfilter p;
  p.tilt = 0.8f;
  p.in[10] = 1.0f;  // r0 = 1, r1 = 0: no tilt measured
  p.Run();
  const double t = static_cast<double>(0.8f) * 0.25;
  const float k = static_cast<float>(t * 0.21875);
  EXPECT_EQ(p.Out(0), 1.03125f);
  EXPECT_EQ(p.Out(1), static_cast<float>(-static_cast<double>(k) * 1.03125));
  EXPECT_LT(p.Out(1), 0.0f);
}

// An energy that is not 0 in double but underflows as a float measures no
// tilt: the smoothing goes on as for silence instead of turning infinite.
TEST(FormantPostfilter, EnergyUnderflowingAsAFloatMeasuresNoTilt) {
  Postfilter p;
  p.tilt = 0.5f;
  for (int n = 10; n < 70; ++n) p.in[n] = 1e-24f;
  p.Run();
  EXPECT_EQ(p.tilt, 0.5f / 256);
  for (int n = 0; n < 240; ++n) EXPECT_TRUE(std::isfinite(p.Out(n))) << n;
}

}  // namespace
}  // namespace lorvan::test
