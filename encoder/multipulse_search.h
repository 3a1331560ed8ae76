#ifndef LORVAN_ENCODER_MULTIPULSE_SEARCH_H
#define LORVAN_ENCODER_MULTIPULSE_SEARCH_H

#include <cstdint>

#include "encoder/weighting.h"

namespace lorvan::encoder {

// One multipulse codeword of the 6.3 kbit/s codebook.
struct MultipulseChoice {
  int32_t grid = 0;
  int32_t train = 0;
  int32_t positions = 0;  // combinatorial code of the pulse positions
  int32_t signs = 0;      // first pulse in the most significant of the Np bits; 1 = negative
  int32_t amp_index = 0;
  float filtered[kSub];   // h (with its train) on the pulses at unit amplitude, signed
  double error = 0.0;     // weighted error energy less |target|^2 at the chosen amplitude
};

// Searches `pulses` (6 or 5) equal-magnitude pulses on either grid, with and
// without the pulse train at period `train_lag` (0: no train allowed): for a
// few quantised amplitudes around the estimate the pulses are placed one at
// a time, the best set gets one pass of moving each pulse where it does most
// good, and the amplitude is chosen last for the pulses found.
// `plain` is the subframe's response with no train (SharpenResponse with a
// period of 58), shared by every target searched in the subframe.
MultipulseChoice SearchMultipulse(const float target[kSub], const SharpenedResponse& plain, int pulses,
                                  int train_lag);

// The combinatorial code of pulses at ascending grid slots slot[0..pulses-1]
// (0..29), the inverse of the decoder's scan.
int32_t PositionCode(const int* slot, int pulses);

}  // namespace lorvan::encoder

#endif  // LORVAN_ENCODER_MULTIPULSE_SEARCH_H
