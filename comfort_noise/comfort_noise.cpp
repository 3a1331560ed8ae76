#include "comfort_noise/comfort_noise.h"

#include "interface/decoder.h"
#include "lsp/lsp.h"
#include "tables/gain_tables.h"

namespace lorvan {

void ComfortNoise(DecoderState& state, float* excitation, FrameParams& frame, float cur_lsp[10],
                  const float prev_lsp[10]) {
  if (frame.frame_type == FrameSid) {
    state.sid_gain_index = frame.sid_gain_index;
    DecodeLsp(cur_lsp, prev_lsp, frame.lsp_index, 0);
  }

  const double level = SidGainTable[state.sid_gain_index];
  if (state.past_frame_type == FrameActive) {
    state.noise_gain = static_cast<float>(level);  // a pause starts at the SID level
  } else {
    state.noise_gain = static_cast<float>(level * 0.125 + static_cast<double>(state.noise_gain) * 0.875);
  }

  NoiseExcitation(excitation, frame, state.noise_seed, state.noise_gain);

  if (frame.frame_type == FrameUntransmitted) {
    for (int i = 0; i < 10; ++i) cur_lsp[i] = prev_lsp[i];
  }
}

}  // namespace lorvan
