#ifndef LORVAN_TABLES_LSP_TABLES_H
#define LORVAN_TABLES_LSP_TABLES_H

#include "tables/lsp_codebooks.h"

namespace lorvan {

// Long-term mean of the LSP vector: the prediction target and the start-of-stream vector.
inline constexpr float LspMeanTable[10] = {
    24.4609f, 36.8828f, 60.0781f, 84.4219f, 108.375f,
    128.867f, 154.312f, 173.906f, 199.094f, 216.547f,
};

// Weight of the current frame's vector in each subframe's interpolated vector.
inline constexpr float LspWeightTable[4] = {0.25f, 0.5f, 0.75f, 1.0f};

}  // namespace lorvan

#endif  // LORVAN_TABLES_LSP_TABLES_H
