#include <cmath>

#include "excitation/excitation.h"

namespace lorvan {

namespace {

// Sum of a[n] * b[n] over the subframe, accumulated in double.
float Correlate60(const float* a, const float* b) {
  double sum = 0.0;
  for (int n = 0; n < 60; ++n) sum += static_cast<double>(a[n]) * b[n];
  return static_cast<float>(sum);
}

struct Candidate {
  int lag = 0;  // 0: none found
  float correlation = 0.0f;
};

// First lag of L-3..L+3 (up to max_lag) with the largest positive
// correlation between e and e shifted by direction * lag.
Candidate SearchLag(const float* e, int open_loop_lag, int direction, int max_lag) {
  Candidate best;
  for (int j = open_loop_lag - 3; j <= open_loop_lag + 3 && j <= max_lag; ++j) {
    const float c = Correlate60(e + direction * j, e);
    if (c > best.correlation) {
      best.correlation = c;
      best.lag = j;
    }
  }
  return best;
}

}  // namespace

PitchPostfilterGains PitchPostfilter(const float* e, int open_loop_lag, int i,
                                     int32_t postfilter_on) {
  const PitchPostfilterGains neutral{0, 0.0f, 1.0f};
  if (postfilter_on == 0) return neutral;

  const Candidate back = SearchLag(e, open_loop_lag, -1, open_loop_lag + 3);
  const float back_energy = back.lag ? Correlate60(e - back.lag, e - back.lag) : 0.0f;
  // The forward segment must end inside the current frame.
  const Candidate fwd = SearchLag(e, open_loop_lag, +1, 180 - 60 * i);
  const float fwd_energy = fwd.lag ? Correlate60(e + fwd.lag, e + fwd.lag) : 0.0f;
  const float e0 = Correlate60(e, e);

  if (!back.lag && !fwd.lag) return neutral;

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

}  // namespace lorvan
