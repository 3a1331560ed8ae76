#ifndef LORVAN_BITSTREAM_UNPACK_H
#define LORVAN_BITSTREAM_UNPACK_H

#include <cstdint>

#include "bitstream/frame_params.h"

namespace lorvan {

// Bytes a frame occupies, by its two-bit frame-type field (24, 20, 4 or 1).
int FrameBytes(int frame_type_field);

// Reads fields least significant bit first from a byte sequence whose bit b is
// bit (b mod 8) of byte (b div 8).
struct BitReader {
  const uint8_t* bytes;
  int position;
};

// Returns the n-bit field (n = 1..16) at the reader's position and advances it.
int32_t ReadBits(BitReader& reader, int n);

// Fills `frame` from the frame at `bytes` (FrameBytes of its first byte are
// read). `rate` picks the excitation layout of an active frame and must match
// its frame-type field. Invalid lag and gain codes are counted in
// frame.erasure. With a non-zero `erasure` nothing is read and only
// frame.erasure is written. Returns the frame's byte count, or 0 for an
// erasure passed in.
int UnpackFrame(FrameParams& frame, const uint8_t* bytes, int32_t rate, int32_t erasure);

}  // namespace lorvan

#endif  // LORVAN_BITSTREAM_UNPACK_H
