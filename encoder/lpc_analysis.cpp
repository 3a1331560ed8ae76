#include "encoder/lpc_analysis.h"

#include <cmath>

namespace lorvan::encoder {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Narrower than 80 Hz: with the target high-passed at 1.3 Hz, it keeps the
// spectral distance where it was.
constexpr double kLagWindowHz = 40.0;
constexpr double kNoiseFloor = 1.0001;
constexpr double kBandwidth = 0.994;

struct Windows {
  double hamming[kLpcWindow];
  double lag[11];
  Windows() {
    for (int n = 0; n < kLpcWindow; ++n) hamming[n] = 0.54 - 0.46 * std::cos(2.0 * kPi * n / (kLpcWindow - 1));
    for (int k = 0; k <= 10; ++k) {
      const double w = 2.0 * kPi * kLagWindowHz * k / 8000.0;
      lag[k] = std::exp(-0.5 * w * w);
    }
  }
};

// Built at load time rather than on first use: a function-local static
// would need the C++ runtime's guard, which C hosts of the static library lack.
const Windows kWindows;
const Windows& TheWindows() { return kWindows; }

}  // namespace

void WindowedAutocorrelation(const float* x, double r[11]) {
  const Windows& w = TheWindows();
  double xw[kLpcWindow];
  for (int n = 0; n < kLpcWindow; ++n) xw[n] = x[n] * w.hamming[n];
  for (int k = 0; k <= 10; ++k) {
    double sum = 0.0;
    for (int n = k; n < kLpcWindow; ++n) sum += xw[n] * xw[n - k];
    r[k] = sum * w.lag[k];
  }
  r[0] *= kNoiseFloor;
}

double LevinsonDurbin(const double r[11], float a[10]) {
  double p[10] = {};
  double err = r[0];
  bool ok = err > 0.0;
  for (int i = 0; ok && i < 10; ++i) {
    double acc = r[i + 1];
    for (int j = 0; j < i; ++j) acc -= p[j] * r[i - j];
    const double k = acc / err;
    if (!(std::fabs(k) < 1.0)) {
      ok = false;
      break;
    }
    double next[10];
    for (int j = 0; j < i; ++j) next[j] = p[j] - k * p[i - 1 - j];
    next[i] = k;
    for (int j = 0; j <= i; ++j) p[j] = next[j];
    err *= 1.0 - k * k;
  }
  if (!ok) {
    for (int j = 0; j < 10; ++j) a[j] = 0.0f;
    return r[0] > 0.0 ? r[0] : 0.0;
  }
  for (int j = 0; j < 10; ++j) a[j] = static_cast<float>(p[j]);
  return err;
}

void ExpandBandwidth(float a[10], double gamma) {
  double g = gamma;
  for (int k = 0; k < 10; ++k) {
    a[k] = static_cast<float>(a[k] * g);
    g *= gamma;
  }
}

void AnalyseFrame(const float* speech, float lpc[4][10]) {
  for (int i = 0; i < 4; ++i) {
    double r[11];
    WindowedAutocorrelation(speech + 60 * i, r);
    LevinsonDurbin(r, lpc[i]);
    ExpandBandwidth(lpc[i], kBandwidth);
  }
}

}  // namespace lorvan::encoder
