#include "excitation/excitation.h"
#include "tables/gain_tables.h"

namespace lorvan {

void CopyPastExcitation(float* destination, const float* source) {
  const long d = destination - source;
  if (d > 61) return;
  // Ascending and in place: lags below 31 read samples this copy just wrote.
  for (long k = 0; k <= 61 - d; ++k) destination[k] = source[k];
}

void AdaptiveExcitation(float* e, int lag, const float taps[5]) {
  CopyPastExcitation(e, e - lag);
  const double t0 = taps[0], t1 = taps[1], t2 = taps[2], t3 = taps[3], t4 = taps[4];
  // Downward, so every read (all below n since lag >= 17) sees the copy, not
  // an output of this loop. Each partial sum is rounded to single precision.
  for (int n = 59; n >= 0; --n) {
    const float* x = e + n - lag - 2;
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
  if (rate == Rate6300 && frame.open_loop_lag[i >> 1] < 58) return AcbGainTable85[row];
  return AcbGainTable170[row];
}

}  // namespace lorvan
