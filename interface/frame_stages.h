#ifndef LORVAN_INTERFACE_FRAME_STAGES_H
#define LORVAN_INTERFACE_FRAME_STAGES_H

// A received frame's decoding in stages, so that a bank of decoders can run
// the filters of many streams together: everything up to the filters, the
// filters, and what follows them. DecodeFrame runs the three in turn.

#include <cstdint>

#include "interface/decoder.h"

namespace lorvan {

// What the filters of a frame start from.
struct FrameStart {
  float lpc_coeffs[40];
  float cur_lsp[10];
  int32_t open_loop_lag[2];
  // The synthesis input: null on an active frame, whose input is its
  // excitation through the pitch postfilter; else the comfort noise in the
  // excitation or the regenerated input below.
  const float* synth_input;
  float erased_input[kFrameSamples];
  lorvan_outcome outcome;  // so far: all but histories_cleared
};

// Decodes the frame at `bytes` (FrameBytesOf(bytes[0]) of them are read)
// up to its filters.
void StartFrame(Decoder& decoder, const uint8_t* bytes, FrameStart& start);

// The filters of a started frame, into out[0..239].
void FilterStartedFrame(Decoder& decoder, const FrameStart& start, int16_t out[kFrameSamples]);

// Moves the histories on after the filters; returns the frame's outcome.
lorvan_outcome FinishFrame(Decoder& decoder, const FrameStart& start);

// Fills in a lost frame (DecodeFrame with null bytes).
lorvan_outcome FillLostFrame(Decoder& decoder, int16_t pcm[kFrameSamples]);

}  // namespace lorvan

#endif  // LORVAN_INTERFACE_FRAME_STAGES_H
