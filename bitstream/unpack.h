#ifndef LORVAN_BITSTREAM_UNPACK_H
#define LORVAN_BITSTREAM_UNPACK_H

#include <cstdint>

#include "bitstream/frame_params.h"

namespace lorvan {

// Reads fields least significant bit first from a byte sequence whose bit b is
// bit (b mod 8) of byte (b div 8).
struct BitReader {
  const uint8_t* bytes;
  int position;
};

// Returns the n-bit field (n = 1..16) at the reader's position and advances it.
int32_t ReadBits(BitReader& reader, int n);

// Fills `frame` from the frame at `bytes` (FrameBytesOf its first byte are
// read); its type field gives the class and the excitation layout. Invalid
// lag and gain codes are counted in frame.erasure. Returns the frame's byte
// count.
int UnpackFrame(FrameParams& frame, const uint8_t* bytes);

}  // namespace lorvan

#endif  // LORVAN_BITSTREAM_UNPACK_H
