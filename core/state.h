#ifndef LORVAN_CORE_STATE_H
#define LORVAN_CORE_STATE_H

// Everything the decoder carries from one frame to the next, in the parts
// its blocks own. A block takes the part it works on, never the whole.

#include <cstdint>

#include "core/frame.h"

namespace lorvan {

inline constexpr int kExcitationHistory = 265;  // past samples the codebooks reach back to
inline constexpr int kExcitationSize = kExcitationHistory + kFrameSamples;
inline constexpr int kFilterMemory = 10;

// The concealment of invalid active frames.
struct ErasureState {
  int32_t count;  // consecutive erased active frames, held at 3
  uint16_t seed;  // noise generator of unvoiced regeneration
  int32_t lag;    // regeneration lag of the current run; 0 = unvoiced
  float gain;
};

// The synthesis filter and the formant postfilter: their memories before
// the frame's samples, and the postfilter's smoothed tilt.
struct FilterState {
  float tilt;
  float synth_buf[kFilterMemory + kFrameSamples];
  float post_buf[kFilterMemory + kFrameSamples];
};

// The comfort noise of a pause.
struct ComfortNoiseState {
  uint16_t seed;           // generator, 12345 after every active frame
  int32_t sid_gain_index;  // of the last SID frame
  float gain;              // smoothed level
};

// The fill-in of lost frames: the last output played backwards, fading.
struct LostFillState {
  int16_t count;  // consecutive lost frames filled in, 0..10
  int16_t last_output[kFrameSamples];
};

// The signal path and the frame-to-frame control of the decoding proper.
// The LSP vector and the excitation history are read by several blocks.
struct DecoderState {
  float prev_lsp[10];
  float excitation[kExcitationSize];  // 265 past samples, then the current frame
  int32_t past_frame_class;           // a FrameClass
  ErasureState erasure;
  FilterState filters;
  ComfortNoiseState noise;
};

}  // namespace lorvan

#endif  // LORVAN_CORE_STATE_H
