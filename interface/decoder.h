#ifndef LORVAN_INTERFACE_DECODER_H
#define LORVAN_INTERFACE_DECODER_H

// The C++ front of the decoder: one decoder object and its frame calls. The
// module's two entry points and the handle API (lorvan/decoder.h) drive it.

#include <cstdint>

#include "core/state.h"
#include "lorvan/decoder.h"

namespace lorvan {

// One complete decoder. A default constructed Decoder is in the state of a
// freshly loaded library; call InitDecoder before the first frame of a
// stream. Decoders are independent, so any number can run side by side (one
// thread each at a time).
struct Decoder {
  DecoderState state{};
  LostFillState lost{};
  int32_t postfilter_on = 1;
};

// Resets `decoder` for a new stream. The mode (0 announces 5.3 kbit/s) is
// accepted for the entry point's sake: every frame's own type field gives
// its rate. Always returns 0.
int32_t InitDecoder(Decoder& decoder, int16_t mode);

// Decodes the frame at `bytes` (FrameBytesOf(bytes[0]) of them are read)
// into pcm[0..239] and moves the histories on; a null `bytes` fills in a lost
// frame. A frame that leaves a non-finite value in the histories clears the
// signal histories instead, so the stream goes on from silence. Returns
// what was done (status always LORVAN_OK).
lorvan_outcome DecodeFrame(Decoder& decoder, const uint8_t* bytes, int16_t pcm[kFrameSamples]);

// The module's entry point: DecodeFrame, returning the frame's length in
// 16-bit words (12, 10, 2 or 1), or 1 for a lost frame.
int16_t DecodeSoundFrame(Decoder& decoder, const void* packet, int16_t* pcm);

}  // namespace lorvan

#endif  // LORVAN_INTERFACE_DECODER_H
