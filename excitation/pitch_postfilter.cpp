#include <cmath>

#include "excitation/excitation.h"

namespace lorvan {

namespace {

constexpr int kSearchLags = 7;  // L - 3 .. L + 3

// The first of the lags first_lag .. first_lag + count - 1 with the largest
// positive correlation, correlation_of(t) being that of lag first_lag + t
// (stored as a float).
struct Candidate {
  int lag = 0;  // 0: none found
  float correlation = 0.0f;
};

template <typename CorrelationOf>
Candidate Best(int first_lag, int count, CorrelationOf correlation_of) {
  Candidate best;
  for (int t = 0; t < count; ++t) {
    const float c = static_cast<float>(correlation_of(t));
    if (c > best.correlation) {
      best.correlation = c;
      best.lag = first_lag + t;
    }
  }
  return best;
}

// Forward segments of subframe i must end inside the current frame.
int ForwardLags(int open_loop_lag, int i) {
  const int first = open_loop_lag - 3;
  const int last = open_loop_lag + 3 < 180 - 60 * i ? open_loop_lag + 3 : 180 - 60 * i;
  return last >= first ? last - first + 1 : 0;
}

// The choice between the two candidates and the gains, given the subframe
// x (in double, with the segments found) and its energy.
PitchPostfilterGains Gains(const double* x, const Candidate& back, const Candidate& fwd, float e0) {
  // The energies of the two segments found, side by side.
  const double* back_segment = x - back.lag;
  const double* fwd_segment = x + fwd.lag;
  double back_sum = 0.0, fwd_sum = 0.0;
  for (int n = 0; n < 60; ++n) {
    back_sum += back_segment[n] * back_segment[n];
    fwd_sum += fwd_segment[n] * fwd_segment[n];
  }
  const float back_energy = back.lag ? static_cast<float>(back_sum) : 0.0f;
  const float fwd_energy = fwd.lag ? static_cast<float>(fwd_sum) : 0.0f;
  if (!back.lag && !fwd.lag) return {0, 0.0f, 1.0f};

  int32_t offset;
  double c;
  double energy;
  const bool take_back =
      back.lag && (!fwd.lag || static_cast<double>(back.correlation) * back.correlation * fwd_energy >
                                   static_cast<double>(fwd.correlation) * fwd.correlation * back_energy);
  if (take_back) {
    offset = -back.lag;
    c = back.correlation;
    energy = back_energy;
  } else {
    offset = fwd.lag;
    c = fwd.correlation;
    energy = fwd_energy;
  }

  // Normalised correlation of 0.5 or less: unvoiced, leave it alone.
  if (!(c * c > 0.25 * e0 * energy)) return {offset, 0.0f, 1.0f};

  const double g = energy > c ? static_cast<float>(static_cast<double>(0.21375f) * c / energy) : 0.21375f;
  const double denominator = e0 + g * (g * energy + 2.0 * c);
  // Only reachable at subnormal levels; the root would not be real.
  if (!(denominator > 0.0)) return {offset, 0.0f, 1.0f};
  const float h = static_cast<float>(std::sqrt(e0 / denominator));
  return {offset, static_cast<float>(g * h), h};
}

double Lane(const DoublePair pairs[4], int t) { return pairs[t >> 1][t & 1]; }

}  // namespace

PitchPostfilterGains PitchPostfilterAt(const double* x, int open_loop_lag, int i, int32_t postfilter_on) {
  PitchSearch search{};
  for (int n = 0; n < 60; ++n) PitchSearchStep(search, x, n, open_loop_lag);
  return PitchPostfilterFromSearch(search, x, open_loop_lag, i, postfilter_on);
}

PitchPostfilterGains PitchPostfilterFromSearch(const PitchSearch& s, const double* x, int open_loop_lag, int i,
                                               int32_t postfilter_on) {
  if (postfilter_on == 0) return {0, 0.0f, 1.0f};
  // Lag L - 3 + t lies in back lane 6 - t and in ahead lane t.
  const int first = open_loop_lag - 3;
  const int count = ForwardLags(open_loop_lag, i);
  const Candidate back = Best(first, kSearchLags, [&](int t) { return Lane(s.back, 6 - t); });
  const Candidate fwd = Best(first, count, [&](int t) { return Lane(s.ahead, t); });
  return Gains(x, back, fwd, static_cast<float>(s.energy));
}

}  // namespace lorvan
