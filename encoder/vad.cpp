#include "encoder/vad.h"

#include <algorithm>
#include <cmath>

#include "encoder/lpc_analysis.h"

namespace lorvan::encoder {

namespace {

constexpr double kThresholdDb = 7.0;      // above the floor counts as speech
constexpr double kInitialFloorDb = 30.0;  // rms 32, -60 dBFS
constexpr int kStartFrames = 25;          // 0.75 s in which the floor is at most that
constexpr int kLongRun = 3;               // frames of speech that earn the long hangover
constexpr int kLongHangover = 6;
constexpr int kShortHangover = 2;
constexpr double kSpectralChange = 1.4;   // prediction error ratio (1.5 dB)
constexpr double kLevelChangeDb = 3.0;

}  // namespace

bool DetectVoice(Vad& vad, const float* x, int n) {
  // Whole band, and the first difference: a rising slope that takes the
  // lows out.
  double sum[2] = {};
  for (int i = 0; i < n; ++i) {
    sum[0] += static_cast<double>(x[i]) * x[i];
    if (i > 0) sum[1] += (static_cast<double>(x[i]) - x[i - 1]) * (static_cast<double>(x[i]) - x[i - 1]);
  }
  const int slot = vad.frames % kVadWindow;
  ++vad.frames;
  bool above = false;
  for (int b = 0; b < 2; ++b) {
    const double e = 10.0 * std::log10(sum[b] / n + 1.0);
    vad.energy_db[b][slot] = e;
    double floor = e;
    for (int k = 0; k < std::min(vad.frames, kVadWindow); ++k) floor = std::min(floor, vad.energy_db[b][k]);
    // A stream may start with speech: until a pause can have been seen, the
    // floor is held low.
    if (vad.frames <= kStartFrames) floor = std::min(floor, kInitialFloorDb);
    above = above || e > floor + kThresholdDb;
  }
  if (above) {
    ++vad.run;
    vad.hangover = vad.run >= kLongRun ? kLongHangover : kShortHangover;
    return true;
  }
  vad.run = 0;
  if (vad.hangover > 0) {
    --vad.hangover;
    return true;
  }
  return false;
}

void AddBackground(Dtx& dtx, const double r[11], double energy) {
  for (int k = 2; k > 0; --k) {
    for (int j = 0; j <= 10; ++j) dtx.recent_r[k][j] = dtx.recent_r[k - 1][j];
    dtx.recent_energy[k] = dtx.recent_energy[k - 1];
  }
  for (int j = 0; j <= 10; ++j) dtx.recent_r[0][j] = r[j];
  dtx.recent_energy[0] = energy;
  if (dtx.recent < 3) ++dtx.recent;
}

void Background(const Dtx& dtx, double r[11], double& energy) {
  for (int j = 0; j <= 10; ++j) r[j] = 0.0;
  energy = 0.0;
  for (int k = 0; k < dtx.recent; ++k) {
    for (int j = 0; j <= 10; ++j) r[j] += dtx.recent_r[k][j];
    energy += dtx.recent_energy[k];
  }
  if (dtx.recent > 0) energy /= dtx.recent;
  if (r[0] > 0.0) {
    for (int j = 10; j >= 0; --j) r[j] /= r[0];
  } else {
    r[0] = 1.0;
  }
}

double PredictionError(const double r[11], const float a[10]) {
  // e = r0 - 2 sum a_k r_k + sum_j sum_k a_j a_k r_|j-k|
  double e = r[0];
  for (int k = 0; k < 10; ++k) e -= 2.0 * a[k] * r[k + 1];
  for (int j = 0; j < 10; ++j)
    for (int k = 0; k < 10; ++k) e += static_cast<double>(a[j]) * a[k] * r[j > k ? j - k : k - j];
  return e;
}

bool BackgroundChanged(const Dtx& dtx, const double r[11], double level) {
  float own[10];
  const double best = LevinsonDurbin(r, own);
  const double with_sid = PredictionError(r, dtx.sid_lpc);
  if (best > 0.0 && with_sid > kSpectralChange * best) return true;
  if (level <= 0.0 || dtx.sid_level <= 0.0) return level != dtx.sid_level;
  return std::fabs(20.0 * std::log10(level / dtx.sid_level)) > kLevelChangeDb;
}

}  // namespace lorvan::encoder
