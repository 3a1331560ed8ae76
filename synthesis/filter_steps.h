#ifndef LORVAN_SYNTHESIS_FILTER_STEPS_H
#define LORVAN_SYNTHESIS_FILTER_STEPS_H

// The two filters one output at a time, for the filters of this folder: each
// on its own, and both side by side in the frame pass (frame_filters.h).

#include <cstdint>

#include "synthesis/synthesis.h"

namespace lorvan {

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


}  // namespace lorvan

#endif  // LORVAN_SYNTHESIS_FILTER_STEPS_H
