#include <cmath>

#include "excitation/excitation.h"

namespace lorvan {

namespace {

constexpr int kSearchLags = 7;  // L - 3 .. L + 3
constexpr int kLongestLag = 141 + 3;

// One pass over the subframe x for both searches and its energy: the
// correlations with the seven segments L + 3 .. L - 3 back (back[t] for
// the segment at seg_back + t) and with the kForward segments ahead, each an
// independent chain accumulated in double in sample order.
template <int kForward>
void Search(float back[kSearchLags], float forward[kSearchLags], float& e0, const double* x,
            const double* seg_back, const double* seg_forward) {
  double b[kSearchLags] = {};
  double f[kForward > 0 ? kForward : 1] = {};
  double energy = 0.0;
  for (int n = 0; n < 60; ++n) {
    const double xn = x[n];
    for (int t = 0; t < kSearchLags; ++t) b[t] += seg_back[n + t] * xn;
    for (int t = 0; t < kForward; ++t) f[t] += seg_forward[n + t] * xn;
    energy += xn * xn;
  }
  for (int t = 0; t < kSearchLags; ++t) back[t] = static_cast<float>(b[t]);
  for (int t = 0; t < kForward; ++t) forward[t] = static_cast<float>(f[t]);
  e0 = static_cast<float>(energy);
}

// The first of `count` consecutive lags from `first_lag` with the largest
// positive correlation.
struct Candidate {
  int lag = 0;  // 0: none found
  float correlation = 0.0f;
};

Candidate Best(const float correlation[kSearchLags], int first_lag, int count) {
  Candidate best;
  for (int t = 0; t < count; ++t) {
    if (correlation[t] > best.correlation) {
      best.correlation = correlation[t];
      best.lag = first_lag + t;
    }
  }
  return best;
}

}  // namespace

PitchPostfilterGains PitchPostfilter(const float* e, int open_loop_lag, int i,
                                     int32_t postfilter_on) {
  const PitchPostfilterGains neutral{0, 0.0f, 1.0f};
  if (postfilter_on == 0) return neutral;

  // The samples both searches read, in double: from L + 3 back to the end
  // of the last forward segment, which must lie inside the current frame.
  const int first = open_loop_lag - 3;
  const int last = open_loop_lag + 3 < 180 - 60 * i ? open_loop_lag + 3 : 180 - 60 * i;
  const int count = last >= first ? last - first + 1 : 0;
  const int before = open_loop_lag + 3;
  const int after = count ? 60 + last : 60;
  double window[kLongestLag + 240];
  for (int k = 0; k < before + after; ++k) window[k] = e[k - before];
  const double* x = window + before;

  float longest_first[kSearchLags];
  float fwd_c[kSearchLags];
  float e0;
  const double* seg_back = x - before;
  const double* seg_forward = x + first;
  switch (count) {
    case 7: Search<7>(longest_first, fwd_c, e0, x, seg_back, seg_forward); break;
    case 6: Search<6>(longest_first, fwd_c, e0, x, seg_back, seg_forward); break;
    case 5: Search<5>(longest_first, fwd_c, e0, x, seg_back, seg_forward); break;
    case 4: Search<4>(longest_first, fwd_c, e0, x, seg_back, seg_forward); break;
    case 3: Search<3>(longest_first, fwd_c, e0, x, seg_back, seg_forward); break;
    case 2: Search<2>(longest_first, fwd_c, e0, x, seg_back, seg_forward); break;
    case 1: Search<1>(longest_first, fwd_c, e0, x, seg_back, seg_forward); break;
    default: Search<0>(longest_first, fwd_c, e0, x, seg_back, seg_forward); break;
  }
  float back_c[kSearchLags];
  for (int t = 0; t < kSearchLags; ++t) back_c[t] = longest_first[kSearchLags - 1 - t];
  const Candidate back = Best(back_c, first, kSearchLags);
  const Candidate fwd = Best(fwd_c, first, count);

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
