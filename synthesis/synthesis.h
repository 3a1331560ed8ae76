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

// --- Steps, for running both filters side by side (interface/frame_filters.h) --

// The newest outputs of a recursion, newest first, as doubles of the floats
// that were stored. The steps below are written out term by term, so that
// every optimisation level keeps them in registers.
struct SynthesisPast {
  double y1, y2, y3, y4, y5, y6, y7, y8, y9, y10;
};
struct PostfilterPast {
  double y1, y2, y3, y4, y5, y6;
};

inline SynthesisPast LoadSynthesisPast(const float* newest) {
  return {newest[0], newest[-1], newest[-2], newest[-3], newest[-4],
          newest[-5], newest[-6], newest[-7], newest[-8], newest[-9]};
}

inline PostfilterPast LoadPostfilterPast(const float* newest) {
  return {newest[0], newest[-1], newest[-2], newest[-3], newest[-4], newest[-5]};
}

// One synthesis output: the coefficients times the past outputs from the
// newest on, left to right, and the excitation last.
inline float SynthesisSample(const double a[10], SynthesisPast& p, float excitation) {
  double sum = a[0] * p.y1;
  sum += a[1] * p.y2;
  sum += a[2] * p.y3;
  sum += a[3] * p.y4;
  sum += a[4] * p.y5;
  sum += a[5] * p.y6;
  sum += a[6] * p.y7;
  sum += a[7] * p.y8;
  sum += a[8] * p.y9;
  sum += a[9] * p.y10;
  const float out = static_cast<float>(sum + excitation);
  p = {out, p.y1, p.y2, p.y3, p.y4, p.y5, p.y6, p.y7, p.y8, p.y9};
  return out;
}

// One postfilter output: the weighted coefficients times the past outputs,
// left to right, then the tilt-compensated input (x[n] - k x[n-1]) * 1.03125.
inline float PostfilterSample(const double c[6], PostfilterPast& p, float x, float x_before, double k) {
  double sum = c[0] * p.y1;
  sum += c[1] * p.y2;
  sum += c[2] * p.y3;
  sum += c[3] * p.y4;
  sum += c[4] * p.y5;
  sum += c[5] * p.y6;
  const float out = static_cast<float>(sum + (x - k * x_before) * 1.03125);
  p = {out, p.y1, p.y2, p.y3, p.y4, p.y5};
  return out;
}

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

}  // namespace lorvan

#endif  // LORVAN_SYNTHESIS_SYNTHESIS_H
