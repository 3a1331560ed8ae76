#include "synthesis/filter_steps.h"
#include "synthesis/synthesis.h"
#include "tables/postfilter_tables.h"

namespace lorvan {

void PostfilterCoefficients(double c[24], const float lpc_coeffs[40]) {
  for (int s = 0; s < 4; ++s) {
    for (int i = 0; i < 6; ++i) {
      c[6 * s + i] = static_cast<float>(static_cast<double>(FormantWeightTable[i]) * lpc_coeffs[10 * s + i]);
    }
  }
}

double PostfilterTiltFactor(double r0, double r1, float& pf_tilt) {
  // Ratio of the first to the zeroth autocorrelation. An energy that
  // underflows single precision counts as silence too: the division would
  // otherwise leave not-a-number in the tilt for good.
  const float r0_stored = static_cast<float>(r0);
  const float b = r0 == 0.0 || r0_stored == 0.0f
                      ? 0.0f
                      : static_cast<float>(static_cast<double>(static_cast<float>(r1)) / r0_stored);
  const double t = pf_tilt + (static_cast<double>(b) - pf_tilt) * 0.75;
  pf_tilt = static_cast<float>(t);
  return static_cast<float>(t * 0.21875);
}

void FormantPostfilter(float* out, const float* in, const float lpc_coeffs[40], float& pf_tilt,
                       int32_t postfilter_on) {
  if (postfilter_on == 0) {
    for (int n = 0; n < 240; ++n) out[n] = in[n];
    return;
  }
  double c[24];
  PostfilterCoefficients(c, lpc_coeffs);
  PostfilterPast past = LoadPostfilterPast(out - 1);
  for (int s = 0; s < 4; ++s) {
    const float* x = in + 60 * s;
    double r0 = 0.0;
    for (int n = 0; n < 60; ++n) r0 += static_cast<double>(x[n]) * x[n];
    double r1 = 0.0;
    for (int n = 0; n < 59; ++n) r1 += static_cast<double>(x[n]) * x[n + 1];
    const double k = PostfilterTiltFactor(r0, r1, pf_tilt);
    for (int n = 0; n < 60; ++n) out[60 * s + n] = PostfilterSample(c + 6 * s, past, x[n], x[n - 1], k);
  }
}

}  // namespace lorvan
