#ifndef LORVAN_SYNTHESIS_FRAME_FILTERS_H
#define LORVAN_SYNTHESIS_FRAME_FILTERS_H

// The end of every frame: the synthesis filter, the formant postfilter and
// the rounding to 16 bits in one pass over the frame. Each sum is formed as
// the filters form it on their own; what changes is only what runs beside
// what. The synthesis recursion is the frame's longest chain of dependent
// additions, so the rest is arranged to wait on its time rather than add to
// it: the postfilter of each subframe runs alongside the synthesis of the
// next (it needs the tilt of its whole subframe first), and on the active
// branch so does the pitch postfilter's search for the subframe after.

#include <cstdint>

#include "core/state.h"

namespace lorvan {

// Filters the frame's finished synthesis input (comfort noise, erased
// frames) into the filter memories, the tilt and pcm.
void FilterFrame(FilterState& filters, const float synth_input[kFrameSamples], const float lpc_coeffs[40],
                 int32_t postfilter_on, int16_t pcm[kFrameSamples]);

// The same for an active frame, whose synthesis input is its excitation
// (the frame's 240 samples at `excitation`, its history before them) through
// the pitch postfilter of each subframe. The open-loop lags are those of a
// valid frame, 18..141.
void FilterActiveFrame(FilterState& filters, const float* excitation, const int32_t open_loop_lag[2],
                       const float lpc_coeffs[40], int32_t postfilter_on, int16_t pcm[kFrameSamples]);

// The synthesis input of an active frame with the postfilters on, as
// FilterActiveFrame forms it from the frame's excitation (its history before
// it): input[n * stride] for n = 0..239.
void PitchPostfilteredInput(const float* excitation, const int32_t open_loop_lag[2], float* input, int stride);

}  // namespace lorvan

#endif  // LORVAN_SYNTHESIS_FRAME_FILTERS_H
