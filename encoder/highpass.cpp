#include "encoder/highpass.h"

namespace lorvan::encoder {

void HighPassFilter(HighPass& filter, const int16_t* in, float* out, int n) {
  for (int i = 0; i < n; ++i) {
    const float x = in[i];
    const float y = static_cast<float>(static_cast<double>(x) - filter.last_input + filter.pole * filter.last_output);
    filter.last_input = x;
    filter.last_output = y;
    out[i] = y;
  }
}

}  // namespace lorvan::encoder
