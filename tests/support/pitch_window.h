#ifndef LORVAN_TESTS_SUPPORT_PITCH_WINDOW_H
#define LORVAN_TESTS_SUPPORT_PITCH_WINDOW_H

#include <cstdint>

#include "core/frame.h"
#include "excitation/excitation.h"

namespace lorvan::test {

// The pitch postfilter of subframe i from a float excitation buffer (the
// frame at subframe - 60 i, with at least 144 samples of past before it),
// read as the filter pass reads it: in double, zeros after the frame.
inline PitchPostfilterGains PitchPostfilterOfFloats(const float* subframe, int open_loop_lag, int i,
                                                    int32_t postfilter_on) {
  const float* frame = subframe - kSubframeSamples * i;
  double window[kPitchWindowSize] = {};
  for (int k = 0; k < kPitchWindowBefore + kFrameSamples; ++k) window[k] = frame[k - kPitchWindowBefore];
  return PitchPostfilterAt(window + kPitchWindowBefore + kSubframeSamples * i, open_loop_lag, i, postfilter_on);
}

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUPPORT_PITCH_WINDOW_H
