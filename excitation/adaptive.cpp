#include <cstring>

#include "excitation/excitation.h"
#include "tables/gain_tables.h"

namespace lorvan {

void AdaptiveExcitation(float* e, int lag, const float taps[5]) {
  // The 64 samples the taps read, from lag + 2 back: the past, repeated at
  // the lag where it runs into the subframe (a short lag's periodic
  // extension), kept apart so the subframe is written only below.
  float source[64];
  const int past = lag + 2 < 64 ? lag + 2 : 64;
  std::memcpy(source, e - lag - 2, past * sizeof(float));
  for (int t = past; t < 64; ++t) source[t] = source[t - lag];
  const double t0 = taps[0], t1 = taps[1], t2 = taps[2], t3 = taps[3], t4 = taps[4];
  // Each partial sum is rounded to single precision.
  for (int n = 0; n < 60; ++n) {
    const float* x = source + n;
    float s = static_cast<float>(t0 * x[0]);
    s = static_cast<float>(s + t1 * x[1]);
    s = static_cast<float>(s + t2 * x[2]);
    s = static_cast<float>(s + t3 * x[3]);
    e[n] = static_cast<float>(s + t4 * x[4]);
  }
}

int SubframeLag(const FrameParams& frame, int i) {
  return frame.open_loop_lag[i >> 1] + frame.subframes[i].lag_offset - 1;
}

const float* AdaptiveTaps(const FrameParams& frame, int32_t rate, int i) {
  const int32_t row = frame.subframes[i].gain_index;
  if (GainTableRows(rate, frame.open_loop_lag[i >> 1]) == 85) return AcbGainTable85[row];
  return AcbGainTable170[row];
}

}  // namespace lorvan
