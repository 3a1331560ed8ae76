#include "encoder/algebraic_search.h"

#include <cmath>

#include "encoder/gain.h"

namespace lorvan::encoder {

namespace {

constexpr int kTracks = 4;
constexpr int kPlaces = 8;

}  // namespace

AlgebraicChoice SearchAlgebraic(const float target[kSub], const float h[kSub], int period, float beta) {
  // The sharpening repeats every pulse at the period with a decaying gain:
  // fold it into the impulse response.
  float hs[kSub];
  for (int n = 0; n < kSub; ++n) hs[n] = h[n];
  if (period < 58) {
    for (int n = period; n < kSub; ++n) hs[n] = static_cast<float>(hs[n] + static_cast<double>(beta) * hs[n - period]);
  }

  PulseCorrelations c;
  CorrelatePulses(target, hs, c);
  const double* d = c.d;

  AlgebraicChoice best;
  double best_num = -1.0, best_den = 1.0;
  int best_place[kTracks] = {};
  int best_grid = 0;
  for (int grid = 0; grid < 2; ++grid) {
    // Per track and place: the position (or -1 past the subframe), the
    // signed correlation and the signed covariances with the other tracks.
    int pos[kTracks][kPlaces];
    double corr[kTracks][kPlaces];
    double sign[kTracks][kPlaces];
    for (int t = 0; t < kTracks; ++t) {
      for (int m = 0; m < kPlaces; ++m) {
        const int p = grid + 2 * t + 8 * m;
        pos[t][m] = p < kSub ? p : -1;
        sign[t][m] = p < kSub && d[p] < 0.0 ? -1.0 : 1.0;
        corr[t][m] = p < kSub ? std::fabs(d[p]) : 0.0;
      }
    }
    // phi between two places, sign-weighted; zero for a dropped pulse.
    auto phi = [&](int t1, int m1, int t2, int m2) {
      const int p1 = pos[t1][m1], p2 = pos[t2][m2];
      if (p1 < 0 || p2 < 0) return 0.0;
      return c.phi[p1][p2] * sign[t1][m1] * sign[t2][m2];
    };
    double self[kTracks][kPlaces];
    double pair[kTracks][kTracks][kPlaces][kPlaces];
    for (int t = 0; t < kTracks; ++t)
      for (int m = 0; m < kPlaces; ++m) self[t][m] = phi(t, m, t, m);
    for (int t1 = 0; t1 < kTracks; ++t1)
      for (int t2 = t1 + 1; t2 < kTracks; ++t2)
        for (int m1 = 0; m1 < kPlaces; ++m1)
          for (int m2 = 0; m2 < kPlaces; ++m2) pair[t1][t2][m1][m2] = 2.0 * phi(t1, m1, t2, m2);

    for (int m0 = 0; m0 < kPlaces; ++m0) {
      const double c0 = corr[0][m0], e0 = self[0][m0];
      for (int m1 = 0; m1 < kPlaces; ++m1) {
        const double c1 = c0 + corr[1][m1];
        const double e1 = e0 + self[1][m1] + pair[0][1][m0][m1];
        for (int m2 = 0; m2 < kPlaces; ++m2) {
          const double c2 = c1 + corr[2][m2];
          const double e2 = e1 + self[2][m2] + pair[0][2][m0][m2] + pair[1][2][m1][m2];
          for (int m3 = 0; m3 < kPlaces; ++m3) {
            const double c3 = c2 + corr[3][m3];
            const double e3 = e2 + self[3][m3] + pair[0][3][m0][m3] + pair[1][3][m1][m3] + pair[2][3][m2][m3];
            if (e3 <= 0.0) continue;
            // c3^2 / e3 > best_num / best_den, without dividing.
            if (c3 * c3 * best_den > best_num * e3) {
              best_num = c3 * c3;
              best_den = e3;
              best_place[0] = m0;
              best_place[1] = m1;
              best_place[2] = m2;
              best_place[3] = m3;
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
  float pulses[kSub] = {};
  for (int t = 0; t < kTracks; ++t) {
    const int m = best_place[t];
    best.positions |= m << (3 * t);
    const int p = best_grid + 2 * t + 8 * m;
    const bool positive = p >= kSub || d[p] >= 0.0;
    if (positive) best.signs |= 1 << t;
    if (p < kSub) pulses[p] = positive ? 1.0f : -1.0f;
  }
  Convolve(hs, pulses, best.filtered);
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
