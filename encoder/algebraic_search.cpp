#include "encoder/algebraic_search.h"

#include <algorithm>
#include <cmath>

#include "encoder/best_list.h"
#include "encoder/gain.h"

namespace lorvan::encoder {

namespace {

constexpr int kTracks = 4;
constexpr int kPlaces = 8;
constexpr int kKept = 5;  // places of each track searched exhaustively

}  // namespace

AlgebraicChoice SearchAlgebraic(const float target[kSub], const SharpenedResponse& plain, int period, float beta) {
  // The sharpened response and its covariance; without sharpening, the
  // plain one's as it is.
  SharpenedResponse sharpened;
  if (period < 58) SharpenResponse(plain.h, period, beta, sharpened);
  const SharpenedResponse& r = period < 58 ? sharpened : plain;
  const float* h = r.h;
  auto phi_at = [&](int i, int j) { return i <= j ? r.phi[i][j] : r.phi[j][i]; };
  double d[kSub];
  BackwardFilter(target, h, d);
  double diag[kSub];
  for (int p = 0; p < kSub; ++p) diag[p] = phi_at(p, p);

  AlgebraicChoice best;
  double best_num = -1.0, best_den = 1.0;
  int best_place[kTracks] = {};
  int best_grid = 0;
  for (int grid = 0; grid < 2; ++grid) {
    // Per track, the kKept places of the strongest normalised correlation
    // (a pulse past the subframe, which the decoder drops, only on a track
    // with fewer live places): their places, positions (-1 when dropped),
    // signs and signed correlations.
    int place[kTracks][kKept];
    int pos[kTracks][kKept];
    double corr[kTracks][kKept];
    double sign[kTracks][kKept];
    for (int t = 0; t < kTracks; ++t) {
      BestList<kKept> strongest;
      for (int m = 0; m < kPlaces; ++m) {
        const int p = grid + 2 * t + 8 * m;
        strongest.Offer(p < kSub && diag[p] > 0.0 ? -std::fabs(d[p]) / std::sqrt(diag[p]) : -1e300, m);
      }
      for (int k = 0; k < kKept; ++k) {
        const int m = strongest.index[k];
        const int p = grid + 2 * t + 8 * m;
        place[t][k] = m;
        pos[t][k] = p < kSub ? p : -1;
        sign[t][k] = p < kSub && d[p] < 0.0 ? -1.0 : 1.0;
        corr[t][k] = p < kSub ? std::fabs(d[p]) : 0.0;
      }
    }
    // phi between two places, sign-weighted; zero for a dropped pulse.
    auto phi = [&](int t1, int m1, int t2, int m2) {
      const int p1 = pos[t1][m1], p2 = pos[t2][m2];
      if (p1 < 0 || p2 < 0) return 0.0;
      return (p1 == p2 ? diag[p1] : phi_at(p1, p2)) * sign[t1][m1] * sign[t2][m2];
    };
    double self[kTracks][kKept];
    double pair[kTracks][kTracks][kKept][kKept];
    for (int t = 0; t < kTracks; ++t)
      for (int m = 0; m < kKept; ++m) self[t][m] = phi(t, m, t, m);
    for (int t1 = 0; t1 < kTracks; ++t1)
      for (int t2 = t1 + 1; t2 < kTracks; ++t2)
        for (int m1 = 0; m1 < kKept; ++m1)
          for (int m2 = 0; m2 < kKept; ++m2) pair[t1][t2][m1][m2] = 2.0 * phi(t1, m1, t2, m2);

    // Bounds over the last track, for passing over a third track's place
    // whose every last place must lose: its largest correlation, and the
    // least term each third place has with the last. Rounding is monotone,
    // so sums of the bounds bound the sums as computed.
    double most_last = 0.0;
    for (int m3 = 0; m3 < kKept; ++m3) most_last = std::max(most_last, corr[3][m3]);
    double least_with_third[kKept];
    for (int m2 = 0; m2 < kKept; ++m2) {
      least_with_third[m2] = pair[2][3][m2][0];
      for (int m3 = 1; m3 < kKept; ++m3) least_with_third[m2] = std::min(least_with_third[m2], pair[2][3][m2][m3]);
    }
    for (int m0 = 0; m0 < kKept; ++m0) {
      const double c0 = corr[0][m0], e0 = self[0][m0];
      for (int m1 = 0; m1 < kKept; ++m1) {
        const double c1 = c0 + corr[1][m1];
        const double e1 = e0 + self[1][m1] + pair[0][1][m0][m1];
        // What the last track adds, less its term with the third.
        double last[kKept];
        double least_last = 0.0;
        for (int m3 = 0; m3 < kKept; ++m3) {
          last[m3] = self[3][m3] + pair[0][3][m0][m3] + pair[1][3][m1][m3];
          least_last = m3 == 0 ? last[0] : std::min(least_last, last[m3]);
        }
        for (int m2 = 0; m2 < kKept; ++m2) {
          const double c2 = c1 + corr[2][m2];
          const double e2 = e1 + self[2][m2] + pair[0][2][m0][m2] + pair[1][2][m1][m2];
          // Every c3 is at most c_most and every e3 at least e_least: with
          // e_least positive and a best found (best_num >= 0), none can win.
          if (best_num >= 0.0) {
            const double c_most = c2 + most_last;
            const double e_least = e2 + least_last + least_with_third[m2];
            if (e_least > 0.0 && !(c_most * c_most * best_den > best_num * e_least)) continue;
          }
          const double* with_third = pair[2][3][m2];
          for (int m3 = 0; m3 < kKept; ++m3) {
            const double c3 = c2 + corr[3][m3];
            const double e3 = e2 + last[m3] + with_third[m3];
            // c3^2 / e3 > best_num / best_den, without dividing.
            if (e3 > 0.0 && c3 * c3 * best_den > best_num * e3) {
              best_num = c3 * c3;
              best_den = e3;
              best_place[0] = place[0][m0];
              best_place[1] = place[1][m1];
              best_place[2] = place[2][m2];
              best_place[3] = place[3][m3];
              best_grid = grid;
            }
          }
        }
      }
    }
  }

  best.grid = best_grid;
  best.positions = 0;
  best.signs = 0;
  int positions[kTracks], signs[kTracks];
  int present = 0;
  for (int t = 0; t < kTracks; ++t) {
    const int m = best_place[t];
    best.positions |= m << (3 * t);
    const int p = best_grid + 2 * t + 8 * m;
    const bool positive = p >= kSub || d[p] >= 0.0;
    if (positive) best.signs |= 1 << t;
    if (p < kSub) {
      positions[present] = p;
      signs[present++] = positive ? 1 : -1;
    }
  }
  ConvolvePulses(h, positions, signs, present, best.filtered);
  const AmplitudeChoice a = QuantiseAmplitude(Dot(target, best.filtered, kSub), Dot(best.filtered, best.filtered, kSub));
  if (a.sign < 0) {
    best.signs ^= 0xf;
    for (float& v : best.filtered) v = -v;
  }
  best.amp_index = a.index;
  best.error = a.error;
  return best;
}

}  // namespace lorvan::encoder
