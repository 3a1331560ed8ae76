#include "synthesis/synthesis.h"
#include "tables/postfilter_tables.h"

namespace lorvan {

namespace {

// Ratio of the first to the zeroth autocorrelation of one subframe.
float TiltMeasure(const float* x) {
  double r0 = 0.0;
  for (int n = 0; n < 60; ++n) r0 += static_cast<double>(x[n]) * x[n];
  if (r0 == 0.0) return 0.0f;
  // An energy that underflows single precision counts as silence too: the
  // division would otherwise leave not-a-number in the tilt for good.
  const float r0_stored = static_cast<float>(r0);
  if (r0_stored == 0.0f) return 0.0f;
  double r1 = 0.0;
  for (int n = 0; n < 59; ++n) r1 += static_cast<double>(x[n]) * x[n + 1];
  return static_cast<float>(static_cast<double>(static_cast<float>(r1)) / r0_stored);
}

}  // namespace

void FormantPostfilter(float* out, const float* in, const float lpc_coeffs[40], float& pf_tilt,
                       int32_t postfilter_on) {
  if (postfilter_on == 0) {
    for (int n = 0; n < 240; ++n) out[n] = in[n];
    return;
  }
  for (int s = 0; s < 4; ++s) {
    const float* x = in + 60 * s;
    float* y = out + 60 * s;
    float c[6];
    for (int i = 0; i < 6; ++i) {
      c[i] = static_cast<float>(static_cast<double>(FormantWeightTable[i]) * lpc_coeffs[10 * s + i]);
    }

    const float b = TiltMeasure(x);
    const double t = pf_tilt + (static_cast<double>(b) - pf_tilt) * 0.75;
    pf_tilt = static_cast<float>(t);
    const double k = static_cast<float>(t * 0.21875);

    for (int n = 0; n < 60; ++n) {
      double sum = static_cast<double>(c[0]) * y[n - 1];
      for (int i = 1; i < 6; ++i) sum += static_cast<double>(c[i]) * y[n - 1 - i];
      y[n] = static_cast<float>(sum + (x[n] - k * x[n - 1]) * 1.03125);
    }
  }
}

}  // namespace lorvan
