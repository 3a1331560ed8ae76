#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "lsp/lsp.h"
#include "tables/cosine_table.h"
#include "tables/lsp_tables.h"

namespace lorvan {

namespace {

// -cos(x*pi/256) by linear interpolation in the table. The cosine is even and
// has period 512, which keeps a corrupted value below 0 or beyond 511 inside
// the table. Infinity and not-a-number have no angle: not-a-number, without
// a table read.
float NegCosine(float value) {
  const double x = std::fabs(static_cast<double>(value));
  if (!std::isfinite(x)) return std::numeric_limits<float>::quiet_NaN();
  double n_floor;
  int n;
  if (x < 2147483648.0) {
    // Truncation is the floor here, and the mask the remainder.
    const int32_t whole = static_cast<int32_t>(x);
    n_floor = whole;
    n = whole & 511;
  } else {
    n_floor = std::floor(x);
    n = static_cast<int>(std::fmod(n_floor, 512.0));
  }
  const double frac = x - n_floor;
  const double c0 = CosineTable[n];
  const double c1 = CosineTable[(n + 1) & 511];
  return static_cast<float>(-(c0 + frac * (c1 - c0)));
}

// Builds the first six coefficients of one half polynomial, scaled by one
// half, from the five values u[0], u[2], .. u[8] (stride 2 in q).
void HalfPolynomial(float p[6], const float* q) {
  p[0] = 0.5f;
  p[1] = static_cast<float>(static_cast<double>(q[0]) + q[2]);
  p[2] = static_cast<float>(static_cast<double>(q[0]) * q[2] * 2.0 + 1.0);
  for (int k = 2; k <= 4; ++k) {
    const double u = q[2 * k];
    p[k + 1] = static_cast<float>((p[k] * u + p[k - 1]) * 2.0);
    for (int j = k; j >= 2; --j) {
      p[j] = static_cast<float>(p[j - 1] * u * 2.0 + p[j - 2] + p[j]);
    }
    p[1] = static_cast<float>(u + p[1]);
  }
}

}  // namespace

void LspToLpc(float v[10]) {
  float q[10];
  for (int i = 0; i < 10; ++i) q[i] = NegCosine(v[i]);

  float p[6];
  float r[6];
  HalfPolynomial(p, q);
  HalfPolynomial(r, q + 1);

  for (int j = 0; j < 5; ++j) {
    v[j] = static_cast<float>(static_cast<double>(r[j]) - r[j + 1] - p[j + 1] - p[j]);
    v[9 - j] = static_cast<float>(static_cast<double>(r[j + 1]) - r[j] - p[j + 1] - p[j]);
  }
}

void InterpolateLsp(float lpc_coeffs[40], const float cur_lsp[10], const float prev_lsp[10]) {
  float before[10];  // the previous subframe's interpolated vector
  for (int s = 0; s < 4; ++s) {
    const double w = LspWeightTable[s];
    float* v = lpc_coeffs + 10 * s;
    for (int i = 0; i < 10; ++i) {
      v[i] = static_cast<float>((static_cast<double>(cur_lsp[i]) - prev_lsp[i]) * w + prev_lsp[i]);
    }
    // A held vector (untransmitted frames) interpolates to itself in every
    // subframe: the same bits convert to the same coefficients.
    if (s > 0 && std::memcmp(v, before, sizeof before) == 0) {
      std::memcpy(v, v - 10, sizeof before);
      continue;
    }
    std::memcpy(before, v, sizeof before);
    LspToLpc(v);
  }
}

}  // namespace lorvan
