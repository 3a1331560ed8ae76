#ifndef LORVAN_ENCODER_ALGEBRAIC_SEARCH_H
#define LORVAN_ENCODER_ALGEBRAIC_SEARCH_H

#include <cstdint>

#include "encoder/weighting.h"

namespace lorvan::encoder {

// One codeword of the 5.3 kbit/s algebraic codebook.
struct AlgebraicChoice {
  int32_t grid = 0;
  int32_t positions = 0;  // three bits a track, track 0 lowest
  int32_t signs = 0;      // bit k set: pulse k positive
  int32_t amp_index = 0;
  float filtered[kSub];   // h (sharpened) on the pulses at unit amplitude, signed
  double error = 0.0;     // weighted error energy less |target|^2 at the chosen amplitude
};

// Search of the four tracks on both grids, with each pulse's sign set by
// the backward-filtered target: every combination of each track's most
// promising places. `plain` is the subframe's weighted synthesis response
// (no sharpening); the pulses go through the decoder's pitch sharpening of
// period `period` and gain `beta` (none for a period of 58 or more).
AlgebraicChoice SearchAlgebraic(const float target[kSub], const SharpenedResponse& plain, int period, float beta);

}  // namespace lorvan::encoder

#endif  // LORVAN_ENCODER_ALGEBRAIC_SEARCH_H
