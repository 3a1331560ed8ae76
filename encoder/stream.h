#ifndef LORVAN_ENCODER_STREAM_H
#define LORVAN_ENCODER_STREAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/frame_encoder.h"

namespace lorvan::encoder {

// Frames a whole signal of `samples` samples takes: one per 240 samples,
// the last one padded with silence.
size_t FramesFor(size_t samples);

// Frame kinds written, for reports.
struct StreamCounts {
  size_t speech = 0;
  size_t sid = 0;
  size_t untransmitted = 0;
  int error = 0;  // LORVAN_ENCODER_OK; _ERROR_MEMORY (nothing written) or _FAULT (written up to it)
};

// Encodes a whole signal through the C API (lorvan/encoder.h), zero-padded to FramesFor(samples) frames, and
// appends the frames to `out` one after the other in their own lengths
// (24, 20, 4 or 1 bytes), the layout of a stream file. The encoder is
// primed with the signal's start, so decoded sample n is input sample n.
StreamCounts EncodeSignal(const EncoderOptions& options, const int16_t* pcm, size_t samples,
                          std::vector<uint8_t>& out);

}  // namespace lorvan::encoder

#endif  // LORVAN_ENCODER_STREAM_H
