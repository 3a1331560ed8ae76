#ifndef LORVAN_ENCODER_GAIN_H
#define LORVAN_ENCODER_GAIN_H

#include <cstdint>

namespace lorvan::encoder {

// Index of the fixed-codebook amplitude nearest to g > 0 on a log scale.
int NearestAmplitude(double g);

struct AmplitudeChoice {
  int index = 0;
  int sign = 1;        // -1: every pulse sign flipped
  double error = 0.0;  // -2 g c + g^2 e at the chosen amplitude
};

// Quantised amplitude of a codevector whose filtered form has correlation c
// with the target and energy e: the level of least error.
AmplitudeChoice QuantiseAmplitude(double c, double e);

// Weight of the energy mismatch against the weighted error in the gain
// choice of a subframe with `energy` a sample, the loudest recent frame
// having `loudest`: 1, rising to 6 from 10 to 20 dB below that frame. Quiet
// subframes next to loud speech fit worst and come out lowest.
double MismatchWeight(double energy, double loudest);

// SID gain index of a residual with root-mean-square value `rms`: the
// comfort-noise level nearest on a log scale.
int32_t SidGainIndex(double rms);

}  // namespace lorvan::encoder

#endif  // LORVAN_ENCODER_GAIN_H
