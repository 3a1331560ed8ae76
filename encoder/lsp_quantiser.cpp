#include "encoder/lsp_quantiser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/best_list.h"
#include "lsp/lsp.h"
#include "tables/lsp_tables.h"

namespace lorvan::encoder {

namespace {

constexpr double kPrediction = 0.375;  // the decoder's factor for a good frame
// Rows kept a band for the joint choice: the best two's eight combinations
// (four's 64 took a tenth of the encoder's time for speech no better on
// average).
constexpr int kKeep = 2;
constexpr int kBins = 48;              // envelope samples the joint choice compares

// The kKeep rows of least weighted squared error, best first.
template <int Width>
void SearchBand(const float (*table)[Width], const double* target, const double* weight, int32_t best[kKeep]) {
  BestList<kKeep> list;
  for (int32_t row = 0; row < 256; ++row) {
    double error = 0.0;
    for (int k = 0; k < Width; ++k) {
      const double d = target[k] - table[row][k];
      error += weight[k] * d * d;
    }
    list.Offer(error, row);
  }
  for (int k = 0; k < kKeep; ++k) best[k] = list.index[k];
}

struct Envelope {
  double cos_table[kBins][10], sin_table[kBins][10];
  Envelope() {
    for (int b = 0; b < kBins; ++b) {
      const double w = 3.14159265358979323846 * (b + 0.5) / kBins;
      for (int k = 0; k < 10; ++k) {
        cos_table[b][k] = std::cos(w * (k + 1));
        sin_table[b][k] = std::sin(w * (k + 1));
      }
    }
  }
  // Log power of A(e^jw) at bin b, and at all the bins.
  double LogPowerAt(const float a[10], int b) const {
    double re = 1.0, im = 0.0;
    for (int k = 0; k < 10; ++k) {
      re -= a[k] * cos_table[b][k];
      im += a[k] * sin_table[b][k];
    }
    return std::log(re * re + im * im + 1e-12);
  }
  void LogPower(const float a[10], double out[kBins]) const {
    for (int b = 0; b < kBins; ++b) out[b] = LogPowerAt(a, b);
  }
};

// At load time, as lpc_analysis's windows.
const Envelope kEnvelope;
const Envelope& TheEnvelope() { return kEnvelope; }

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
  int32_t rows[3][kKeep];
  SearchBand<3>(LspBandTable0, target, weight, rows[0]);
  SearchBand<3>(LspBandTable1, target + 3, weight + 3, rows[1]);
  SearchBand<4>(LspBandTable2, target + 6, weight + 6, rows[2]);

  // The bands meet in the decoder's spacing step and in the envelope: of
  // the kept rows, the combination whose decoded envelope is nearest.
  const Envelope& env = TheEnvelope();
  float a[10];
  std::memcpy(a, lsp, sizeof a);
  LspToLpc(a);
  double reference[kBins];
  env.LogPower(a, reference);
  double best = -1.0;
  for (int i0 = 0; i0 < kKeep; ++i0) {
    for (int i1 = 0; i1 < kKeep; ++i1) {
      for (int i2 = 0; i2 < kKeep; ++i2) {
        const int32_t candidate[3] = {rows[0][i0], rows[1][i1], rows[2][i2]};
        float v[10];
        DecodeLsp(v, prev_lsp, candidate, 0);
        LspToLpc(v);
        // Bin by bin, given up once it cannot be the nearest.
        double distance = 0.0;
        int b = 0;
        for (; b < kBins && (best < 0.0 || distance < best); ++b) {
          const double d = env.LogPowerAt(v, b) - reference[b];
          distance += d * d;
        }
        if (b == kBins && (best < 0.0 || distance < best)) {
          best = distance;
          std::memcpy(index, candidate, sizeof candidate);
        }
      }
    }
  }
  DecodeLsp(quantised, prev_lsp, index, 0);
}

}  // namespace lorvan::encoder
