// LSP to LPC conversion and the interpolation over the four subframes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "lsp/lsp.h"
#include "tables/cosine_table.h"
#include "tables/lsp_tables.h"

namespace lorvan::test {
namespace {

using Vector = std::array<float, 10>;

std::vector<double> Multiply(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out(a.size() + b.size() - 1, 0.0);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j) out[i + j] += a[i] * b[j];
  return out;
}

// a[k] = -A(k+1) of A(z) = ½[(1 + z⁻¹)·∏ even i + (1 − z⁻¹)·∏ odd i of
// (1 − 2cos ω_i z⁻¹ + z⁻²)], in double, with cos ω_i from the cosine table.
std::array<double, 10> ClosedForm(const Vector& lsp) {
  std::vector<double> even{1.0, 1.0}, odd{1.0, -1.0};
  for (int i = 0; i < 10; ++i) {
    const double x = std::fabs(lsp[i]);
    const int n = static_cast<int>(std::floor(x));
    const double c = CosineTable[n] + (x - n) * (CosineTable[n + 1] - CosineTable[n]);
    std::vector<double>& half = i % 2 == 0 ? even : odd;
    half = Multiply(half, {1.0, -2.0 * c, 1.0});
  }
  std::array<double, 10> a{};
  for (int k = 0; k < 10; ++k) a[k] = -0.5 * (even[k + 1] + odd[k + 1]);
  return a;
}

Vector Converted(Vector v) {
  LspToLpc(v.data());
  return v;
}

Vector Mean() {
  Vector v;
  for (int i = 0; i < 10; ++i) v[i] = LspMeanTable[i];
  return v;
}

TEST(LspToLpc, MeanVectorGivesTheListedCoefficients) {
  const double listed[10] = {0.8302, -0.5109, 0.5106, -0.4615, 0.3562, -0.3947, 0.2311, -0.2653, 0.1744, -0.1284};
  const Vector a = Converted(Mean());
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(a[k], listed[k], 0.5e-4) << k;
}

// Stepping A(z) down to its reflection coefficients: all inside the unit
// interval means 1/A(z) is stable.
TEST(LspToLpc, MeanVectorGivesAStableFilter) {
  const Vector a = Converted(Mean());
  std::vector<double> A(11);
  A[0] = 1.0;
  for (int k = 0; k < 10; ++k) A[k + 1] = -static_cast<double>(a[k]);
  for (int m = 10; m >= 1; --m) {
    const double k = A[m];
    ASSERT_LT(std::fabs(k), 1.0) << "order " << m;
    std::vector<double> lower(m);
    for (int i = 0; i < m; ++i) lower[i] = (A[i] - k * A[m - i]) / (1.0 - k * k);
    A = lower;
  }
}

TEST(LspToLpc, MatchesTheClosedForm) {
  const Vector vectors[] = {
      Mean(),
      {3.0f, 5.0f, 10.0f, 40.0f, 80.0f, 120.0f, 160.0f, 200.0f, 240.0f, 252.0f},
      {8.0f, 20.0f, 33.0f, 60.0f, 97.0f, 128.0f, 150.0f, 171.0f, 200.0f, 230.0f},  // exact table entries
      {12.25f, 30.5f, 47.75f, 71.125f, 96.0f, 127.5f, 128.5f, 180.0625f, 205.875f, 249.5f},
  };
  for (const Vector& v : vectors) {
    const Vector a = Converted(v);
    const std::array<double, 10> expected = ClosedForm(v);
    for (int k = 0; k < 10; ++k) EXPECT_NEAR(a[k], expected[k], 2e-5) << "first lsp " << v[0] << ", k " << k;
  }
}

TEST(LspToLpc, ValueBelowZeroIsLookedUpAsItsMagnitude) {
  Vector positive = Mean(), negative = Mean();
  positive[0] = 2.5f;
  negative[0] = -2.5f;
  EXPECT_EQ(Converted(negative), Converted(positive));
}

// Values no bitstream gives but a caller may: past 2^31 the period still
// holds, and a value with no angle makes every coefficient not-a-number
// (which the decoder's history check catches) without reading outside the
// table (the sanitizer build checks that).
TEST(LspToLpc, HugeValuesKeepThePeriodAndNonFiniteOnesGiveNotANumber) {
  const float kInf = std::numeric_limits<float>::infinity();
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  for (int at : {0, 5, 9}) {
    for (float value : {kNan, -kNan, kInf, -kInf}) {
      Vector v = Mean();
      v[at] = value;
      for (float a : Converted(v)) EXPECT_TRUE(std::isnan(a)) << "value " << value << " at " << at;
    }
    struct Case {
      float huge, reduced;  // the same angle
    };
    for (const Case c : {Case{2147483904.0f, 256.0f}, Case{-2147483904.0f, 256.0f}, Case{4294967296.0f, 0.0f},
                         Case{3.0e38f, static_cast<float>(std::fmod(static_cast<double>(3.0e38f), 512.0))}}) {
      Vector huge = Mean(), reduced = Mean();
      huge[at] = c.huge;
      reduced[at] = c.reduced;
      EXPECT_EQ(Converted(huge), Converted(reduced)) << c.huge << " at " << at;
    }
  }
}

TEST(InterpolateLsp, EqualVectorsGiveFourEqualSets) {
  const Vector v = {12.25f, 30.5f, 47.75f, 71.125f, 96.0f, 127.5f, 128.5f, 180.0625f, 205.875f, 249.5f};
  float lpc[40];
  InterpolateLsp(lpc, v.data(), v.data());
  const Vector a = Converted(v);
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < 10; ++k) EXPECT_EQ(lpc[10 * s + k], a[k]) << s << " " << k;
}

// Subframe s converts prev + w·(cur − prev) with w = 0.25, 0.5, 0.75, 1.
TEST(InterpolateLsp, WeightsTheCurrentVectorByASubframeMore) {
  const Vector cur = Mean();
  Vector prev;
  for (int i = 0; i < 10; ++i) prev[i] = cur[i] + (i % 2 ? 6.0f : -5.0f);
  const Vector prev_copy = prev, cur_copy = cur;
  float lpc[40];
  InterpolateLsp(lpc, cur.data(), prev.data());
  const double weights[4] = {0.25, 0.5, 0.75, 1.0};
  for (int s = 0; s < 4; ++s) {
    Vector mixed;
    for (int i = 0; i < 10; ++i) {
      mixed[i] = static_cast<float>((static_cast<double>(cur[i]) - prev[i]) * weights[s] + prev[i]);
    }
    const Vector a = Converted(mixed);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(lpc[10 * s + k], a[k]) << s << " " << k;
  }
  EXPECT_EQ(prev, prev_copy);
  EXPECT_EQ(cur, cur_copy);
}

}  // namespace
}  // namespace lorvan::test
