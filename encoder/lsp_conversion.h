#ifndef LORVAN_ENCODER_LSP_CONVERSION_H
#define LORVAN_ENCODER_LSP_CONVERSION_H

namespace lorvan::encoder {

// Line spectral pairs of the predictor a[0..9] (decoder convention) in the
// decoder's unit, where x stands for x*pi/256 radians per sample: the roots
// of the sum polynomial (lowest first) interlaced with those of the
// difference polynomial, as LspToLpc rebuilds them. Returns false, leaving
// lsp untouched, when the ten roots cannot all be found (an unstable or
// degenerate predictor).
bool LpcToLsp(const float a[10], float lsp[10]);

}  // namespace lorvan::encoder

#endif  // LORVAN_ENCODER_LSP_CONVERSION_H
