#ifndef LORVAN_COMFORT_NOISE_COMFORT_NOISE_H
#define LORVAN_COMFORT_NOISE_COMFORT_NOISE_H

#include <cstdint>

#include "bitstream/frame_params.h"
#include "core/state.h"

namespace lorvan {

// One draw below n from the comfort-noise generator.
int32_t RandomBelow(int32_t n, uint16_t& seed);

// The random long-lag pitch repetition of a comfort-noise frame: its first
// eight draws, the two open-loop lags (123..143), the lag offsets and the
// four tap rows. Only those fields are set.
FrameParams NoisePitch(uint16_t& seed);

// Writes the 240 comfort-noise excitation samples at `excitation` (the past
// 145 samples before it are read): the random pitch repetition plus eleven
// random pulses per half frame, scaled to rms `gain`. Draws 30 values.
void NoiseExcitation(float* excitation, uint16_t& seed, float gain);

// Handles a SID or untransmitted frame: keeps the SID gain and the smoothed
// target level (a pause starts at the SID level when the frame before was
// active), writes the frame's LSP vector and its excitation.
void ComfortNoise(ComfortNoiseState& noise, bool after_speech, float* excitation, const FrameParams& frame,
                  float cur_lsp[10], const float prev_lsp[10]);

}  // namespace lorvan

#endif  // LORVAN_COMFORT_NOISE_COMFORT_NOISE_H
