#ifndef LORVAN_ENCODER_HIGHPASS_H
#define LORVAN_ENCODER_HIGHPASS_H

#include <cstdint>

namespace lorvan::encoder {

// First-order DC blocker: a zero at DC and a pole just inside it, so
// nothing audible is touched.
struct HighPass {
  double pole = 0.0;
  float last_input = 0.0f;
  float last_output = 0.0f;
};

// In front of the LPC analysis, the pitch search and the voice detector:
// about 20 Hz at 8 kHz, so rumble spends none of the predictor.
inline constexpr double kAnalysisPole = 0.985;
// In front of the waveform the searches match: about 1.3 Hz. The analysis
// pole's phase shift at the lowest harmonics would cost the match against
// the raw input.
inline constexpr double kTargetPole = 0.999;

void HighPassFilter(HighPass& filter, const int16_t* in, float* out, int n);

}  // namespace lorvan::encoder

#endif  // LORVAN_ENCODER_HIGHPASS_H
