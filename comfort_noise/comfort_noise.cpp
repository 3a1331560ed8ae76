#include "comfort_noise/comfort_noise.h"

#include "lsp/lsp.h"
#include "tables/gain_tables.h"

namespace lorvan {

void ComfortNoise(ComfortNoiseState& noise, bool after_speech, float* excitation, const FrameParams& frame,
                  float cur_lsp[10], const float prev_lsp[10]) {
  if (frame.frame_class == FrameSid) {
    noise.sid_gain_index = frame.sid_gain_index;
    DecodeLsp(cur_lsp, prev_lsp, frame.lsp_index, 0);
  }

  const double level = SidGainTable[noise.sid_gain_index];
  if (after_speech) {
    noise.gain = static_cast<float>(level);  // a pause starts at the SID level
  } else {
    noise.gain = static_cast<float>(level * 0.125 + static_cast<double>(noise.gain) * 0.875);
  }

  NoiseExcitation(excitation, noise.seed, noise.gain);

  if (frame.frame_class == FrameUntransmitted) {
    for (int i = 0; i < 10; ++i) cur_lsp[i] = prev_lsp[i];
  }
}

}  // namespace lorvan
