#ifndef LORVAN_ENCODER_ADAPTIVE_SEARCH_H
#define LORVAN_ENCODER_ADAPTIVE_SEARCH_H

#include "encoder/weighting.h"

namespace lorvan::encoder {

// The five tap vectors of one lag after the weighted synthesis filter, and
// their correlations with the target: all that the error of any tap row
// needs.
inline constexpr int kMaxTapRows = 176;  // the larger table's 170 rows, padded to a whole number of blocks
struct AdaptiveCandidate {
  int lag = 0;
  float filtered[5][kSub];  // h * (excitation one lag back, shifted by tap - 2)
  double target_corr[5];    // target . filtered[j]
  double cross[5][5];       // filtered[j] . filtered[k]
  double row_error[kMaxTapRows];  // RowError of each row of the table SearchRows last searched (and of padding)
};

// Fills `c` for `lag` from the excitation before `subframe` (the decoder's
// buffer layout), repeating the last lag samples into the subframe for short
// lags as AdaptiveExcitation does.
void PrepareCandidate(AdaptiveCandidate& c, const float* subframe, int lag, const float h[kSub],
                      const float target[kSub]);

// Fills c[0 .. count - 1] for the lags first .. first + count - 1, as
// PrepareCandidate would one by one. Lags past the periodic extension read
// shifts of one stretch of excitation, so those share their filtered
// vectors and correlations: each tap vector is filtered once, from the one
// before it.
void PrepareCandidates(AdaptiveCandidate* c, const float* subframe, int first, int count, const float h[kSub],
                       const float target[kSub]);

// Weighted error energy less |target|^2 of tap row t.
double RowError(const AdaptiveCandidate& c, const float t[5]);

// The filtered adaptive contribution of tap row t.
void RowContribution(const AdaptiveCandidate& c, const float t[5], float out[kSub]);

struct AdaptiveChoice {
  int row = 0;
  double error = 0.0;  // as RowError
};

// Best row of a tap table (rows x 5, one of the decoder's two) for one
// candidate lag; leaves every row's error in c.row_error.
AdaptiveChoice SearchRows(AdaptiveCandidate& c, const float (*table)[5], int rows);

// The `count` (up to kMaxBestRows) best rows by c.row_error, best first;
// returns how many.
inline constexpr int kMaxBestRows = 8;
int BestRows(const AdaptiveCandidate& c, int rows, int count, int* out);

}  // namespace lorvan::encoder

#endif  // LORVAN_ENCODER_ADAPTIVE_SEARCH_H
