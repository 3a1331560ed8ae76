#ifndef LORVAN_ENCODER_HIGHPASS_H
#define LORVAN_ENCODER_HIGHPASS_H

#include <cstdint>

namespace lorvan::encoder {

// First-order DC blocker in front of the analysis: a zero at DC and a pole
// just inside it, so nothing audible is touched.
struct HighPass {
  float last_input = 0.0f;
  float last_output = 0.0f;
};

void HighPassFilter(HighPass& filter, const int16_t* in, float* out, int n);

}  // namespace lorvan::encoder

#endif  // LORVAN_ENCODER_HIGHPASS_H
