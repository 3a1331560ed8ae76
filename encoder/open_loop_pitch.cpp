#include "encoder/open_loop_pitch.h"

#include <cstdlib>

namespace lorvan::encoder {

namespace {

constexpr int kHalf = 120;
constexpr double kSubmultiple = 0.85;  // share of the best score a submultiple needs
constexpr double kContinuity = 0.95;   // share of the best score the last lag needs

}  // namespace

int OpenLoopPitch(const float* w, int previous) {
  double score[kMaxLag + 1] = {};
  // Every lag's sums side by side, each in the order of n: the loop over
  // the lags inside is the one that vectorises.
  constexpr int kLags = kMaxLag - kMinLag + 1;
  double c[kLags] = {}, e[kLags] = {};
  // Two samples of n a pass (their terms added one after the other, as
  // one at a time would), so that the sums are loaded and stored half as
  // often.
  static_assert(kHalf % 2 == 0);
  for (int n = 0; n < kHalf; n += 2) {
    const double x0 = w[n], x1 = w[n + 1];
    const float* past = w + n - kMinLag;  // past[-k] is w[n - (kMinLag + k)]
    for (int k = 0; k < kLags; ++k) {
      const double y0 = past[-k], y1 = past[1 - k];
      c[k] = c[k] + x0 * y0 + x1 * y1;
      e[k] = e[k] + y0 * y0 + y1 * y1;
    }
  }
  int best = kMinLag;
  for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
    const double cl = c[lag - kMinLag], el = e[lag - kMinLag];
    score[lag] = cl > 0.0 && el > 0.0 ? cl * cl / el : 0.0;
    if (score[lag] > score[best]) best = lag;
  }
  if (score[best] <= 0.0) return previous >= kMinLag && previous <= kMaxLag ? previous : kMinLag;

  // The best score near best/k, for k = 4, 3, 2: the shortest that keeps
  // most of the correlation wins.
  for (int k = 4; k >= 2; --k) {
    const int centre = (best + k / 2) / k;
    int pick = 0;
    for (int lag = centre - 1; lag <= centre + 1; ++lag) {
      if (lag < kMinLag || lag > kMaxLag) continue;
      if (pick == 0 || score[lag] > score[pick]) pick = lag;
    }
    if (pick != 0 && score[pick] >= kSubmultiple * score[best]) {
      best = pick;
      break;
    }
  }
  // Near the last lag, a near tie keeps the track smooth.
  if (previous >= kMinLag && previous <= kMaxLag && std::abs(previous - best) > 2) {
    int pick = 0;
    for (int lag = previous - 2; lag <= previous + 2; ++lag) {
      if (lag < kMinLag || lag > kMaxLag) continue;
      if (pick == 0 || score[lag] > score[pick]) pick = lag;
    }
    if (pick != 0 && score[pick] >= kContinuity * score[best]) best = pick;
  }
  return best;
}

}  // namespace lorvan::encoder
