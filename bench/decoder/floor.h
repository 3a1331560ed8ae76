#ifndef LORVAN_BENCH_DECODER_FLOOR_H
#define LORVAN_BENCH_DECODER_FLOOR_H

// The floor under the decoder's speed: nothing but the two recursions of one
// frame, the 10-tap synthesis filter and the formant postfilter's 6-tap
// all-pole section with its tilt-compensated input, each sum in the order
// that keeps the output exact. The coefficients and the four tilt factors
// are given, so no other work stands in the way: the postfilter runs one
// sample behind the synthesis, and each synthesis sample waits only for the
// previous one.

#include <cstdint>

namespace lorvan::bench {

struct FloorFrame {
  float excitation[240];
  float lpc_coeffs[40];  // four sets of ten
  float weighted[24];    // four sets of six postfilter coefficients
  float tilt_factor[4];
};

// The filters' memories, in the decoder's layout: ten past samples, then the frame.
struct FloorMemory {
  float synth[250]{};
  float post[250]{};
};

// One frame of speech-like excitation with the coefficients and tilt
// factors the decoder derives for it, from a fresh decoder's memories.
FloorFrame MakeFloorFrame(uint32_t seed);

// Runs both recursions over the frame and moves the memories on.
void FloorKernel(FloorMemory& memory, const FloorFrame& frame);

// True when FloorKernel, from zero memories, gives bit for bit what the
// decoder's own filters give for the frame.
bool FloorMatchesDecoder(const FloorFrame& frame);

}  // namespace lorvan::bench

#endif  // LORVAN_BENCH_DECODER_FLOOR_H
