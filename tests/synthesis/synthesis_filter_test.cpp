// LPC synthesis filter: coefficient orientation, memory and the switch of
// coefficient set at each subframe.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "synthesis/synthesis.h"

namespace lorvan::test {
namespace {

struct Synthesis {
  std::array<float, 250> buf{};  // 10 samples of memory, then the frame
  std::array<float, 240> input{};
  std::array<float, 40> lpc{};
  float Out(int m) const { return buf[10 + m]; }
  void Run() { SynthesisFilter(buf.data(), input.data(), lpc.data()); }
};

TEST(SynthesisFilter, SilenceStaysSilent) {
  Synthesis s;
  s.lpc.fill(0.3f);
  s.Run();
  for (int m = 0; m < 240; ++m) EXPECT_EQ(s.Out(m), 0.0f) << m;
}

TEST(SynthesisFilter, ZeroCoefficientsPassTheInput) {
  Synthesis s;
  for (int m = 0; m < 240; ++m) s.input[m] = static_cast<float>(m) - 119.5f;
  s.buf.fill(1000.0f);  // memory is multiplied by zero
  s.Run();
  for (int m = 0; m < 240; ++m) EXPECT_EQ(s.Out(m), s.input[m]) << m;
}

// Coefficient k multiplies the output k + 1 samples back, with a plus sign.
TEST(SynthesisFilter, CoefficientKReachesKPlusOneBack) {
  for (int k = 0; k < 10; ++k) {
    Synthesis s;
    for (int sub = 0; sub < 4; ++sub) s.lpc[10 * sub + k] = 0.5f;
    s.input[0] = 1.0f;
    s.Run();
    for (int m = 0; m < 240; ++m) {
      const float expected = m % (k + 1) == 0 ? std::ldexp(1.0f, -m / (k + 1)) : 0.0f;
      EXPECT_EQ(s.Out(m), expected) << "k " << k << ", m " << m;
    }
  }
}

TEST(SynthesisFilter, MemoryIsTheLastTenOutputs) {
  for (int k = 0; k < 10; ++k) {
    Synthesis s;
    s.lpc[k] = 1.0f;
    s.buf[9 - k] = 3.0f;  // the output k + 1 samples before the frame
    s.Run();
    EXPECT_EQ(s.Out(0), 3.0f) << k;
    for (int m = 1; m <= k; ++m) EXPECT_EQ(s.Out(m), 0.0f) << k << " " << m;
  }
}

// Subframe s uses coefficient set s from its first sample on, with the
// previous subframe's outputs as its past.
TEST(SynthesisFilter, SwitchesCoefficientSetEverySixtySamples) {
  Synthesis s;
  const float a0[4] = {0.5f, -1.0f, 1.0f, -0.5f};
  for (int sub = 0; sub < 4; ++sub) s.lpc[10 * sub] = a0[sub];
  s.input[0] = 1.0f;
  s.Run();
  double expected = 1.0;
  for (int m = 0; m < 240; ++m) {
    if (m > 0) expected *= a0[m / 60];
    EXPECT_EQ(s.Out(m), static_cast<float>(expected)) << m;
  }
}

}  // namespace
}  // namespace lorvan::test
