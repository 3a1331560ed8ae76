#include "encoder/lsp_quantiser.h"

#include <algorithm>

#include "lsp/lsp.h"
#include "tables/lsp_tables.h"

namespace lorvan::encoder {

namespace {

constexpr double kPrediction = 0.375;  // the decoder's factor for a good frame

template <int Width>
int32_t SearchBand(const float (*table)[Width], const double* target, const double* weight) {
  int32_t best = 0;
  double best_error = -1.0;
  for (int32_t row = 0; row < 256; ++row) {
    double error = 0.0;
    for (int k = 0; k < Width; ++k) {
      const double d = target[k] - table[row][k];
      error += weight[k] * d * d;
    }
    if (best_error < 0.0 || error < best_error) {
      best_error = error;
      best = row;
    }
  }
  return best;
}

}  // namespace

void QuantiseLsp(const float lsp[10], const float prev_lsp[10], int32_t index[3], float quantised[10]) {
  double target[10], weight[10];
  for (int i = 0; i < 10; ++i) {
    const double predicted = (static_cast<double>(prev_lsp[i]) - LspMeanTable[i]) * kPrediction + LspMeanTable[i];
    target[i] = lsp[i] - predicted;
    // Errors matter most where two lines are close: a formant peak.
    const double below = i == 0 ? lsp[0] : static_cast<double>(lsp[i]) - lsp[i - 1];
    const double above = i == 9 ? 256.0 - lsp[9] : static_cast<double>(lsp[i + 1]) - lsp[i];
    weight[i] = 1.0 / std::max(std::min(below, above), 1.0);
  }
  index[0] = SearchBand<3>(LspBandTable0, target, weight);
  index[1] = SearchBand<3>(LspBandTable1, target + 3, weight + 3);
  index[2] = SearchBand<4>(LspBandTable2, target + 6, weight + 6);
  DecodeLsp(quantised, prev_lsp, index, 0);
}

}  // namespace lorvan::encoder
