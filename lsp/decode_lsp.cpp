#include "lsp/lsp.h"

#include "tables/lsp_tables.h"

namespace lorvan {

void DecodeLsp(float cur_lsp[10], const float prev_lsp[10], const int32_t lsp_index[3],
               int32_t erasure) {
  const bool erased = erasure != 0;
  const double f = erased ? 0.71875 : 0.375;
  const double d = erased ? 4.0 : 2.0;
  const double t = d - 0.03125;

  for (int i = 0; i < 10; ++i) {
    cur_lsp[i] = static_cast<float>((static_cast<double>(prev_lsp[i]) - LspMeanTable[i]) * f +
                                    LspMeanTable[i]);
  }

  if (!erased) {
    const float* row0 = LspBandTable0[lsp_index[0]];
    const float* row1 = LspBandTable1[lsp_index[1]];
    const float* row2 = LspBandTable2[lsp_index[2]];
    for (int k = 0; k < 3; ++k) cur_lsp[k] = static_cast<float>(static_cast<double>(cur_lsp[k]) + row0[k]);
    for (int k = 0; k < 3; ++k) cur_lsp[3 + k] = static_cast<float>(static_cast<double>(cur_lsp[3 + k]) + row1[k]);
    for (int k = 0; k < 4; ++k) cur_lsp[6 + k] = static_cast<float>(static_cast<double>(cur_lsp[6 + k]) + row2[k]);
  }

  for (int pass = 0; pass < 4; ++pass) {
    if (cur_lsp[0] < 3.0f) cur_lsp[0] = 3.0f;
    if (cur_lsp[9] > 252.0f) cur_lsp[9] = 252.0f;

    for (int j = 0; j < 9; ++j) {
      // The overlap m and the push h stay in double.
      const double m = static_cast<double>(cur_lsp[j]) - cur_lsp[j + 1] + d;
      if (m > 0.0) {
        const double h = 0.5 * m;
        cur_lsp[j] = static_cast<float>(cur_lsp[j] - h);
        cur_lsp[j + 1] = static_cast<float>(h + cur_lsp[j + 1]);
      }
    }

    bool stable = true;
    for (int j = 1; j < 10; ++j) {
      if (static_cast<double>(cur_lsp[j]) - cur_lsp[j - 1] < t) {
        stable = false;
        break;
      }
    }
    if (stable) return;
  }

  for (int i = 0; i < 10; ++i) cur_lsp[i] = prev_lsp[i];
}

}  // namespace lorvan
