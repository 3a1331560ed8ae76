#ifndef LORVAN_SYNTHESIS_SYNTHESIS_H
#define LORVAN_SYNTHESIS_SYNTHESIS_H

#include <cmath>
#include <cstdint>

namespace lorvan {

// 10th-order all-pole synthesis of the frame: writes synth_buf[10..249] from
// synth_input and the four coefficient sets, with synth_buf[0..9] as memory.
void SynthesisFilter(float synth_buf[250], const float synth_input[240], const float lpc_coeffs[40]);

// Formant postfilter of the frame: out[0..239] from in[0..239] with out[-6..-1]
// and in[-1] as memory. Updates the smoothed tilt. With postfilter_on 0 the
// input is copied.
void FormantPostfilter(float* out, const float* in, const float lpc_coeffs[40], float& pf_tilt,
                       int32_t postfilter_on);

// The four sets of ten synthesis coefficients, and the six weighted
// postfilter coefficients of each (0.135^(i+1) times coefficient i, stored
// as floats), in double.
void SynthesisCoefficients(double a[40], const float lpc_coeffs[40]);
void PostfilterCoefficients(double c[24], const float lpc_coeffs[40]);

// The subframe's tilt factor k from its energy r0 and first autocorrelation
// r1 (both summed from 0.0 in sample order); smooths pf_tilt on the way.
double PostfilterTiltFactor(double r0, double r1, float& pf_tilt);

// Rounds to nearest (halves away from zero) and saturates to 16 bits;
// not-a-number gives 0.
inline int16_t RoundToPcm16(float sample) {
  const double x = sample;
  // Half away from zero: 0.5 with the sign of x (for -0.0 that gives -0.5,
  // which still truncates to 0). x + 0.5 passes 32767 exactly when x passes
  // 32766.5 (and x - 0.5 passes -32768 at -32767.5), so limiting the sum
  // saturates at the same inputs.
  double r = x + std::copysign(0.5, x);
  r = r > 32767.0 ? 32767.0 : r;
  r = r < -32768.0 ? -32768.0 : r;
  const int16_t rounded = static_cast<int16_t>(static_cast<int32_t>(x == x ? r : 0.0));
  return rounded;
}

// RoundToPcm16 of a whole frame.
void ToPcm16(int16_t out[240], const float in[240]);

}  // namespace lorvan

#endif  // LORVAN_SYNTHESIS_SYNTHESIS_H
