#ifndef LORVAN_LSP_LSP_H
#define LORVAN_LSP_LSP_H

#include <cstdint>

namespace lorvan {

// Dequantises the frame's LSP vector: the previous vector pulled toward the
// mean, plus the three split-vector codebook rows (good frames only), then
// spread to a stable ordering; a vector that will not settle in four passes
// is replaced by `prev_lsp`. An erased frame predicts harder, adds no rows and
// asks for wider spacing. `cur_lsp` and `prev_lsp` must not overlap.
void DecodeLsp(float cur_lsp[10], const float prev_lsp[10], const int32_t lsp_index[3],
               int32_t erasure);

// Converts ten LSP values in place to the coefficients a[0..9] of the synthesis
// recursion y[n] = e[n] + sum a[k] y[n-1-k]. Any value is taken: its angle
// repeats every 512; an infinite or not-a-number value makes every
// coefficient not-a-number.
void LspToLpc(float v[10]);

// Interpolates the previous and current LSP vectors for the four subframes and
// writes their coefficients to lpc_coeffs[10s .. 10s+9].
void InterpolateLsp(float lpc_coeffs[40], const float cur_lsp[10], const float prev_lsp[10]);

}  // namespace lorvan

#endif  // LORVAN_LSP_LSP_H
