#ifndef LORVAN_ENCODER_PACK_H
#define LORVAN_ENCODER_PACK_H

#include <cstdint>

#include "bitstream/frame_params.h"

namespace lorvan {

// Writes fields least significant bit first, the bit order the unpacker reads.
struct BitWriter {
  uint8_t* bytes;
  int position;
};

void WriteBits(BitWriter& writer, int32_t value, int n);

// A frame as its raw bit fields, before any decoding: what a packer (or a
// test building invalid frames) sets directly.
struct FrameCodes {
  int32_t type_field;     // 0 = 6.3 kbit/s, 1 = 5.3 kbit/s, 2 = SID, 3 = untransmitted
  int32_t lsp_index[3];   // SID and active
  int32_t sid_gain_index; // SID, 6 bits
  int32_t lag_code[2];    // 7 bits each; 124..127 are invalid
  int32_t lag_offset[2];  // of subframes 1 and 3, 2 bits each
  int32_t gain_code[4];   // 12 bits each
  int32_t grid[4];
  int32_t unused_bit;     // 6.3 kbit/s: the bit before the combined index
  int32_t combined;       // 6.3 kbit/s: 13-bit combined position index
  int32_t positions[4];   // 16/14/16/14-bit fields at 6.3 kbit/s, 12 bits at 5.3
  int32_t signs[4];       // 6/5/6/5 bits at 6.3 kbit/s, 4 bits at 5.3
};

// Writes the frame into bytes[0..23] (bytes past the frame's length are
// zeroed) and returns its length in bytes: 24, 20, 4 or 1.
int PackFrame(const FrameCodes& codes, uint8_t bytes[24]);

// The codes of a frame whose parameters are all valid, the inverse of
// UnpackFrame for `rate`. Returns false for a value the bitstream cannot carry.
bool CodesFromParams(const FrameParams& frame, int32_t rate, FrameCodes& codes);

}  // namespace lorvan

#endif  // LORVAN_ENCODER_PACK_H
