#include <cmath>

#include "excitation/excitation.h"

namespace lorvan {

int32_t ClassifyErasure(const float* past, int32_t lag) {
  const int32_t center = lag > 142 ? 142 : lag;  // keeps the search inside the buffer
  const int32_t first = center - 3;
  // The past in double, from the longest lag's segment on, and its
  // correlations with the seven lags and its energy as side-by-side chains,
  // each accumulated in sample order. Segment t lies center + 3 - t back.
  const int before = center + 3;
  double x[145 + 120];
  for (int k = 0; k < before + 120; ++k) x[k] = past[k - before];
  const double* now = x + before;
  double sum[7] = {};
  double energy_sum = 0.0;
  for (int n = 0; n < 120; ++n) {
    const double xn = now[n];
    for (int t = 0; t < 7; ++t) sum[t] += xn * x[n + t];
    energy_sum += xn * xn;
  }

  int32_t best_lag = 0;
  float best = 0.0f;
  for (int32_t j = first; j <= center + 3; ++j) {
    const float c = static_cast<float>(sum[center + 3 - j]);
    if (c > best) {
      best = c;
      best_lag = j;
    }
  }
  if (best_lag == 0) return 0;

  const double* segment = now - best_lag;
  double lag_sum = 0.0;
  for (int n = 0; n < 120; ++n) lag_sum += segment[n] * segment[n];
  const float energy = static_cast<float>(energy_sum);
  const float lag_energy = static_cast<float>(lag_sum);
  // Squared normalised correlation above 0.2: voiced.
  if (static_cast<double>(energy) * lag_energy < 5.0 * best * best) return best_lag;
  return 0;
}

float PastExcitationRms(const float* past) {
  double sum = 0.0;
  for (int n = 0; n < 120; ++n) sum += static_cast<double>(past[n]) * past[n];
  const float mean = static_cast<float>(sum * static_cast<double>(0.008333334f));
  return static_cast<float>(std::sqrt(static_cast<double>(mean)));
}

void RegenerateExcitation(float* p, float out[240], int32_t lag, float gain, int32_t count,
                          uint16_t& seed) {
  if (count >= 3) {
    for (int k = 0; k < 240; ++k) p[k] = out[k] = 0.0f;
    return;
  }
  if (lag != 0) {
    // Ascending and in place: the last `lag` past samples repeat with period lag.
    for (int k = 0; k < 240; ++k) p[k] = p[k - lag];
    for (int k = 0; k < 240; ++k) {
      p[k] = static_cast<float>(static_cast<double>(p[k]) * gain);
      out[k] = p[k];
    }
    return;
  }
  // Noise reaches synthesis only; the next frame finds silence as its past.
  const float scale = static_cast<float>(static_cast<double>(gain) * (1.0 / 32768.0));
  for (int k = 0; k < 240; ++k) {
    p[k] = 0.0f;
    out[k] = static_cast<float>(static_cast<double>(NextRandom(seed)) * scale);
  }
}

}  // namespace lorvan
