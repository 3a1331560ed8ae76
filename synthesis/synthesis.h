#ifndef LORVAN_SYNTHESIS_SYNTHESIS_H
#define LORVAN_SYNTHESIS_SYNTHESIS_H

#include <cstdint>

namespace lorvan {

// 10th-order all-pole synthesis of the frame: writes synth_buf[10..249] from
// synth_input and the four coefficient sets, with synth_buf[0..9] as memory.
void SynthesisFilter(float synth_buf[250], const float synth_input[240], const float lpc_coeffs[40]);

// Formant postfilter of the frame: out[0..239] from in[0..239] with out[-6..-1]
// and in[-1] as memory. Updates the smoothed tilt. With postfilter_on 0 the
// input is copied.
void FormantPostfilter(float* out, const float* in, const float lpc_coeffs[40], float& pf_tilt,
                       int32_t postfilter_on);

}  // namespace lorvan

#endif  // LORVAN_SYNTHESIS_SYNTHESIS_H
