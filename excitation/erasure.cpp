#include <cmath>

#include "excitation/excitation.h"

namespace lorvan {

namespace {

float Correlate120(const float* a, const float* b) {
  double sum = 0.0;
  for (int n = 0; n < 120; ++n) sum += static_cast<double>(a[n]) * b[n];
  return static_cast<float>(sum);
}

}  // namespace

int32_t ClassifyErasure(const float* x, int32_t lag) {
  const int32_t center = lag > 142 ? 142 : lag;  // keeps the search inside the buffer
  int32_t best_lag = 0;
  float best = 0.0f;
  for (int32_t j = center - 3; j <= center + 3; ++j) {
    const float c = Correlate120(x, x - j);
    if (c > best) {
      best = c;
      best_lag = j;
    }
  }
  if (best_lag == 0) return 0;

  const float energy = Correlate120(x, x);
  const float lag_energy = Correlate120(x - best_lag, x - best_lag);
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
