#include "encoder/adaptive_search.h"

#include "encoder/best_list.h"

namespace lorvan::encoder {

void PrepareCandidate(AdaptiveCandidate& c, const float* subframe, int lag, const float h[kSub],
                      const float target[kSub]) {
  c.lag = lag;
  // v[m] is the sample at subframe position m - lag - 2, with the subframe
  // itself holding the periodic extension of the last `lag` samples.
  float v[kSub + 4];
  for (int m = 0; m < kSub + 4; ++m) {
    int position = m - lag - 2;
    while (position >= 0) position -= lag;
    v[m] = subframe[position];
  }
  float tap4[kSub];
  for (int n = 0; n < kSub; ++n) tap4[n] = v[n + 4];
  Convolve(h, tap4, c.filtered[4]);
  // Tap j reads v shifted by one less than tap j + 1.
  for (int j = 3; j >= 0; --j) {
    c.filtered[j][0] = static_cast<float>(static_cast<double>(h[0]) * v[j]);
    for (int n = 1; n < kSub; ++n) {
      c.filtered[j][n] = static_cast<float>(c.filtered[j + 1][n - 1] + static_cast<double>(h[n]) * v[j]);
    }
  }
  for (int j = 0; j < 5; ++j) {
    c.target_corr[j] = Dot(target, c.filtered[j], kSub);
    for (int k = 0; k <= j; ++k) c.cross[j][k] = c.cross[k][j] = Dot(c.filtered[j], c.filtered[k], kSub);
  }
}

double RowError(const AdaptiveCandidate& c, const float t[5]) {
  double e = 0.0;
  for (int j = 0; j < 5; ++j) {
    e -= 2.0 * t[j] * c.target_corr[j];
    e += static_cast<double>(t[j]) * t[j] * c.cross[j][j];
    for (int k = 0; k < j; ++k) e += 2.0 * t[j] * t[k] * c.cross[j][k];
  }
  return e;
}

void RowContribution(const AdaptiveCandidate& c, const float t[5], float out[kSub]) {
  for (int n = 0; n < kSub; ++n) {
    double sum = 0.0;
    for (int j = 0; j < 5; ++j) sum += static_cast<double>(t[j]) * c.filtered[j][n];
    out[n] = static_cast<float>(sum);
  }
}

AdaptiveChoice SearchRows(const AdaptiveCandidate& c, const float (*table)[5], int rows) {
  AdaptiveChoice best;
  best.error = RowError(c, table[0]);
  for (int r = 1; r < rows; ++r) {
    const double e = RowError(c, table[r]);
    if (e < best.error) {
      best.error = e;
      best.row = r;
    }
  }
  return best;
}

int BestRows(const AdaptiveCandidate& c, const float (*table)[5], int rows, int count, int* out) {
  BestList<kMaxBestRows> best;
  for (int r = 0; r < rows; ++r) best.Offer(RowError(c, table[r]), r);
  const int n = best.count < count ? best.count : count;
  for (int k = 0; k < n; ++k) out[k] = best.index[k];
  return n;
}

}  // namespace lorvan::encoder
