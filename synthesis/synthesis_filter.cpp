#include "synthesis/synthesis.h"

namespace lorvan {

void SynthesisFilter(float synth_buf[250], const float synth_input[240], const float lpc_coeffs[40]) {
  float* y = synth_buf + 10;
  for (int s = 0; s < 4; ++s) {
    const float* a = lpc_coeffs + 10 * s;
    for (int m = 60 * s; m < 60 * s + 60; ++m) {
      // Left to right from the newest past sample; the excitation comes last.
      double sum = static_cast<double>(a[0]) * y[m - 1];
      for (int k = 1; k < 10; ++k) sum += static_cast<double>(a[k]) * y[m - 1 - k];
      y[m] = static_cast<float>(sum + synth_input[m]);
    }
  }
}

}  // namespace lorvan
