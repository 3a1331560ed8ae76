#ifndef LORVAN_ENCODER_LSP_QUANTISER_H
#define LORVAN_ENCODER_LSP_QUANTISER_H

#include <cstdint>

namespace lorvan::encoder {

// Chooses the three split-vector indices for `lsp` against the decoder's
// prediction from `prev_lsp` (its previous vector), each band by the least
// squared error weighted toward closely spaced pairs, and writes the vector
// the decoder will rebuild (DecodeLsp) into `quantised`.
void QuantiseLsp(const float lsp[10], const float prev_lsp[10], int32_t index[3], float quantised[10]);

}  // namespace lorvan::encoder

#endif  // LORVAN_ENCODER_LSP_QUANTISER_H
