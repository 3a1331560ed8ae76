#ifndef LORVAN_COMFORT_NOISE_COMFORT_NOISE_H
#define LORVAN_COMFORT_NOISE_COMFORT_NOISE_H

#include <cstdint>

#include "bitstream/frame_params.h"

namespace lorvan {

struct DecoderState;

// One draw below n from the comfort-noise generator.
int32_t RandomBelow(int32_t n, uint16_t& seed);

// Writes the 240 comfort-noise excitation samples at `excitation` (the past
// 145 samples before it are read): random long-lag pitch repetition plus
// eleven random pulses per half frame, scaled to rms `gain`. Overwrites the
// pitch fields of `frame` with the random ones.
void NoiseExcitation(float* excitation, FrameParams& frame, uint16_t& seed, float gain);

// Handles a SID or untransmitted frame: keeps the SID gain and the smoothed
// target level, writes the frame's LSP vector and its excitation.
void ComfortNoise(DecoderState& state, float* excitation, FrameParams& frame, float cur_lsp[10],
                  const float prev_lsp[10]);

}  // namespace lorvan

#endif  // LORVAN_COMFORT_NOISE_COMFORT_NOISE_H
