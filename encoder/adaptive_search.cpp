#include "encoder/adaptive_search.h"

#include <cstring>

#include "encoder/best_list.h"
#include "tables/acb_codebooks.h"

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
  // The twenty dot products in one pass, each summed in Dot's order.
  double corr[5] = {}, cross[5][5] = {};
  for (int n = 0; n < kSub; ++n) {
    double f[5];
    for (int j = 0; j < 5; ++j) f[j] = c.filtered[j][n];
    const double t = target[n];
    for (int j = 0; j < 5; ++j) {
      corr[j] += t * f[j];
      for (int k = 0; k <= j; ++k) cross[j][k] += f[j] * f[k];
    }
  }
  for (int j = 0; j < 5; ++j) {
    c.target_corr[j] = corr[j];
    for (int k = 0; k <= j; ++k) c.cross[j][k] = c.cross[k][j] = cross[j][k];
  }
}

namespace {

constexpr int kUnwrappedLag = 62;  // from this lag on, no tap reads into the subframe
constexpr int kMaxShared = 5;      // lags prepared together

}  // namespace

void PrepareCandidates(AdaptiveCandidate* c, const float* subframe, int first, int count, const float h[kSub],
                       const float target[kSub]) {
  int k = 0;
  for (; k < count && first + k < kUnwrappedLag; ++k) PrepareCandidate(c[k], subframe, first + k, h, target);
  while (k < count) {
    const int a = first + k;
    const int lags = count - k < kMaxShared ? count - k : kMaxShared;
    // Vector q is the excitation from subframe[2 - a - q] on, filtered:
    // lag a + i's tap j is vector i + 4 - j.
    constexpr int kMaxVectors = kMaxShared + 4;
    const int vectors = lags + 4;
    float f[kMaxVectors][kSub];
    float top[kSub];
    for (int n = 0; n < kSub; ++n) top[n] = subframe[n + 2 - a];
    Convolve(h, top, f[0]);
    for (int q = 1; q < vectors; ++q) {
      const double v = subframe[2 - a - q];
      f[q][0] = static_cast<float>(static_cast<double>(h[0]) * v);
      for (int n = 1; n < kSub; ++n) f[q][n] = static_cast<float>(f[q - 1][n - 1] + static_cast<double>(h[n]) * v);
    }
    // Each correlation once, summed in Dot's order; cross[q][d] is vector
    // q's with vector q + d.
    double corr[kMaxVectors] = {}, cross[kMaxVectors][5] = {};
    for (int n = 0; n < kSub; ++n) {
      const double t = target[n];
      double x[kMaxVectors];
      for (int q = 0; q < vectors; ++q) x[q] = f[q][n];
      for (int q = 0; q < vectors; ++q) {
        corr[q] += t * x[q];
        for (int d = 0; d < 5 && q + d < vectors; ++d) cross[q][d] += x[q] * x[q + d];
      }
    }
    for (int i = 0; i < lags; ++i) {
      AdaptiveCandidate& out = c[k + i];
      out.lag = a + i;
      for (int j = 0; j < 5; ++j) {
        const int q = i + 4 - j;
        std::memcpy(out.filtered[j], f[q], sizeof out.filtered[j]);
        out.target_corr[j] = corr[q];
        for (int m = 0; m <= j; ++m) out.cross[j][m] = out.cross[m][j] = cross[q][j - m];  // vector q with q + j - m
      }
    }
    k += lags;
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

namespace {

// RowError's twenty terms as weights of the candidate's correlations, a
// row per column, so that every row's error is one pass over the rows that
// the compiler can vectorise. Each weight is RowError's own product of taps
// (exact in double), and the terms are added in its order, so the errors
// are RowError's to the bit.
constexpr int kTerms = 20;
constexpr int kBlock = 8;  // rows summed at once, in registers
static_assert(kMaxTapRows % kBlock == 0);
struct RowWeights {
  double w[kTerms][kMaxTapRows] = {};  // rows past the table's: zero
  explicit RowWeights(const float (*table)[5], int rows) {
    for (int r = 0; r < rows; ++r) {
      const float* t = table[r];
      int m = 0;
      for (int j = 0; j < 5; ++j) {
        w[m++][r] = -(2.0 * t[j]);
        w[m++][r] = static_cast<double>(t[j]) * t[j];
        for (int k = 0; k < j; ++k) w[m++][r] = 2.0 * t[j] * t[k];
      }
    }
  }
};
const RowWeights kWeights85(AcbGainTable85, 85);
const RowWeights kWeights170(AcbGainTable170, 170);

// The candidate's correlations in the order of RowWeights' terms.
void Terms(const AdaptiveCandidate& c, double v[kTerms]) {
  int m = 0;
  for (int j = 0; j < 5; ++j) {
    v[m++] = c.target_corr[j];
    v[m++] = c.cross[j][j];
    for (int k = 0; k < j; ++k) v[m++] = c.cross[j][k];
  }
}

}  // namespace

AdaptiveChoice SearchRows(AdaptiveCandidate& c, const float (*table)[5], int rows) {
  AdaptiveChoice best;
  double* e = c.row_error;
  if ((table == AcbGainTable85 && rows == 85) || (table == AcbGainTable170 && rows == 170)) {
    const RowWeights& weights = rows == 85 ? kWeights85 : kWeights170;
    double v[kTerms];
    Terms(c, v);
    for (int block = 0; block < rows; block += kBlock) {
      double sum[kBlock] = {};
      // Unrolled: the loop's own steps were a third of the pass.
#pragma GCC unroll 20
      for (int m = 0; m < kTerms; ++m) {
        const double* w = weights.w[m] + block;
        const double vm = v[m];
        for (int k = 0; k < kBlock; ++k) sum[k] += w[k] * vm;
      }
      for (int k = 0; k < kBlock; ++k) e[block + k] = sum[k];
    }
  } else {
    for (int r = 0; r < rows; ++r) e[r] = RowError(c, table[r]);
  }
  best.error = e[0];
  for (int r = 1; r < rows; ++r) {
    if (e[r] < best.error) {
      best.error = e[r];
      best.row = r;
    }
  }
  return best;
}

int BestRows(const AdaptiveCandidate& c, int rows, int count, int* out) {
  BestList<kMaxBestRows> best;
  for (int r = 0; r < rows; ++r) best.Offer(c.row_error[r], r);
  const int n = best.count < count ? best.count : count;
  for (int k = 0; k < n; ++k) out[k] = best.index[k];
  return n;
}

}  // namespace lorvan::encoder
