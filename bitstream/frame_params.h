#ifndef LORVAN_BITSTREAM_FRAME_PARAMS_H
#define LORVAN_BITSTREAM_FRAME_PARAMS_H

#include <cstdint>

#include "core/frame.h"

namespace lorvan {

struct SubframeParams {
  int32_t lag_offset;  // 1 in subframes 0 and 2, the 2-bit code in 1 and 3
  int32_t gain_index;  // row of the adaptive-codebook gain table
  int32_t train;       // pulse train flag (6.3 kbit/s, short lags only)
  int32_t amp_index;   // fixed-codebook gain, 0..23
  int32_t grid;        // pulse grid, 0 or 1
  int32_t signs;
  int32_t positions;
};

struct FrameParams {
  int32_t erasure;  // number of invalid values found; 0 for a good frame
  int32_t frame_class;  // a FrameClass
  int32_t rate;         // the codebook of an active frame, from its type field
  int32_t sid_gain_index;
  int32_t lsp_index[3];
  int32_t open_loop_lag[2];  // for subframes 0-1 and 2-3
  SubframeParams subframes[kSubframes];
};

}  // namespace lorvan

#endif  // LORVAN_BITSTREAM_FRAME_PARAMS_H
