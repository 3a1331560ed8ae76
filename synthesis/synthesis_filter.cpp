#include "synthesis/filter_steps.h"
#include "synthesis/synthesis.h"

namespace lorvan {

void SynthesisCoefficients(double a[40], const float lpc_coeffs[40]) {
  for (int k = 0; k < 40; ++k) a[k] = lpc_coeffs[k];
}

void SynthesisFilter(float synth_buf[250], const float synth_input[240], const float lpc_coeffs[40]) {
  double a[40];
  SynthesisCoefficients(a, lpc_coeffs);
  SynthesisPast past = LoadSynthesisPast(synth_buf + 9);
  float* y = synth_buf + 10;
  for (int m = 0; m < 240; ++m) y[m] = SynthesisSample(a + 10 * (m / 60), past, synth_input[m]);
}

void ToPcm16(int16_t out[240], const float in[240]) {
  for (int n = 0; n < 240; ++n) out[n] = RoundToPcm16(in[n]);
}

}  // namespace lorvan
