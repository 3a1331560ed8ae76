#include "encoder/weighting.h"

#include <cstring>

namespace lorvan::encoder {

namespace {

constexpr double kGammaZero = 0.9;
constexpr double kGammaPole = 0.5;

void Weigh(const float a[10], double gamma, float out[10]) {
  double g = gamma;
  for (int k = 0; k < 10; ++k) {
    out[k] = static_cast<float>(a[k] * g);
    g *= gamma;
  }
}

// Runs W(z) on e[0..59] from `error` and `weighted` memories into out.
void RunWeighting(const Weighting& w, const float error_memory[10], const float weighted_memory[10],
                  const float e[kSub], float out[kSub]) {
  float in[10 + kSub];
  float mid[kSub];
  float res[10 + kSub];
  std::memcpy(in, error_memory, sizeof(float) * 10);
  std::memcpy(in + 10, e, sizeof(float) * kSub);
  AnalysisFilter(w.num, in + 10, mid, kSub);
  std::memcpy(res, weighted_memory, sizeof(float) * 10);
  SynthesisSection(w.den, mid, res + 10, kSub);
  std::memcpy(out, res + 10, sizeof(float) * kSub);
}

}  // namespace

void AnalysisFilter(const float a[10], const float* x, float* y, int n) {
  for (int i = 0; i < n; ++i) {
    double sum = x[i];
    for (int k = 0; k < 10; ++k) sum -= static_cast<double>(a[k]) * x[i - 1 - k];
    y[i] = static_cast<float>(sum);
  }
}

void SynthesisSection(const float a[10], const float* x, float* y, int n) {
  for (int i = 0; i < n; ++i) {
    double sum = x[i];
    for (int k = 0; k < 10; ++k) sum += static_cast<double>(a[k]) * y[i - 1 - k];
    y[i] = static_cast<float>(sum);
  }
}

Weighting MakeWeighting(const float a[10]) {
  Weighting w;
  Weigh(a, kGammaZero, w.num);
  Weigh(a, kGammaPole, w.den);
  return w;
}

void WeightedTarget(const ErrorMemory& memory, const Weighting& w, const float aq[10], const float speech[kSub],
                    float target[kSub]) {
  float zir[10 + kSub];
  const float zeros[kSub] = {};
  std::memcpy(zir, memory.synthesis, sizeof(float) * 10);
  SynthesisSection(aq, zeros, zir + 10, kSub);
  float e[kSub];
  for (int n = 0; n < kSub; ++n) e[n] = speech[n] - zir[10 + n];
  RunWeighting(w, memory.error, memory.weighted, e, target);
}

double UpdateMemory(ErrorMemory& memory, const Weighting& w, const float aq[10], const float speech[kSub],
                  const float excitation[kSub]) {
  float syn[10 + kSub];
  std::memcpy(syn, memory.synthesis, sizeof(float) * 10);
  SynthesisSection(aq, excitation, syn + 10, kSub);
  float e[kSub];
  for (int n = 0; n < kSub; ++n) e[n] = speech[n] - syn[10 + n];
  float we[kSub];
  RunWeighting(w, memory.error, memory.weighted, e, we);
  std::memcpy(memory.synthesis, syn + kSub, sizeof(float) * 10);
  std::memcpy(memory.error, e + kSub - 10, sizeof(float) * 10);
  std::memcpy(memory.weighted, we + kSub - 10, sizeof(float) * 10);
  return Dot(we, we, kSub);
}

void ImpulseResponse(const Weighting& w, const float aq[10], float h[kSub]) {
  float x[10 + kSub] = {};
  x[10] = 1.0f;
  float num[kSub];
  AnalysisFilter(w.num, x + 10, num, kSub);
  float pole[10 + kSub] = {};
  SynthesisSection(w.den, num, pole + 10, kSub);
  float out[10 + kSub] = {};
  SynthesisSection(aq, pole + 10, out + 10, kSub);
  std::memcpy(h, out + 10, sizeof(float) * kSub);
}

void Convolve(const float h[kSub], const float x[kSub], float y[kSub]) {
  // Output by output, each sum in the order of m; the loop over the outputs
  // inside is the one that vectorises.
  // Two m a pass, their terms added one after the other, so that the sums
  // are loaded and stored half as often.
  static_assert(kSub % 2 == 0);
  double sum[kSub] = {};
  for (int m = 0; m < kSub; m += 2) {
    const double h0 = h[m], h1 = h[m + 1];
    sum[m] += h0 * x[0];
    for (int n = m + 1; n < kSub; ++n) sum[n] = sum[n] + h0 * x[n - m] + h1 * x[n - m - 1];
  }
  for (int n = 0; n < kSub; ++n) y[n] = static_cast<float>(sum[n]);
}

void ConvolvePulses(const float h[kSub], const int* position, const int* sign, int pulses, float y[kSub]) {
  double sum[kSub] = {};
  for (int k = 0; k < pulses; ++k) {
    for (int n = position[k]; n < kSub; ++n) sum[n] += sign[k] * static_cast<double>(h[n - position[k]]);
  }
  for (int n = 0; n < kSub; ++n) y[n] = static_cast<float>(sum[n]);
}

double Dot(const float* a, const float* b, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += static_cast<double>(a[i]) * b[i];
  return sum;
}

}  // namespace lorvan::encoder

namespace lorvan::encoder {

void BackwardFilter(const float target[kSub], const float h[kSub], double d[kSub]) {
  // d[n] summed in the order of k = n + j, the outputs side by side.
  // Two j a pass, as in Convolve.
  static_assert(kSub % 2 == 0);
  for (int n = 0; n < kSub; ++n) d[n] = 0.0;
  for (int j = 0; j < kSub; j += 2) {
    const double h0 = h[j], h1 = h[j + 1];
    for (int n = 0; n + j + 1 < kSub; ++n) {
      d[n] = d[n] + static_cast<double>(target[n + j]) * h0 + static_cast<double>(target[n + j + 1]) * h1;
    }
    d[kSub - 1 - j] += static_cast<double>(target[kSub - 1]) * h0;
  }
}

void Covariance(const float h[kSub], double phi[kSub][kSub]) {
  // phi(i+1, j+1) is phi(i, j) less its last term. Each entry is summed in
  // the order of k as ever, but row by row, so that the loops over j (with h
  // read backward from a reversed copy) vectorise.
  double hd[kSub], rh[kSub];
  for (int k = 0; k < kSub; ++k) {
    hd[k] = h[k];
    rh[kSub - 1 - k] = h[k];
  }
  double* first = phi[0];
  for (int j = 0; j < kSub; ++j) first[j] = 0.0;
  // Two k a pass, as in Convolve.
  static_assert(kSub % 2 == 0);
  for (int k = 0; k < kSub; k += 2) {
    const double h0 = hd[k], h1 = hd[k + 1];
    const double* back0 = rh + kSub - 1 - k;  // back0[j] = h[k - j]
    const double* back1 = back0 - 1;          // back1[j] = h[k + 1 - j]
    for (int j = 0; j <= k; ++j) first[j] = first[j] + h0 * back0[j] + h1 * back1[j];
    first[k + 1] += h1 * back1[k + 1];
  }
  for (int i = 1; i < kSub; ++i) {
    const double hi = hd[kSub - i];
    const double* above = phi[i - 1];
    double* row = phi[i];
    for (int p = i; p < kSub; ++p) row[p] = above[p - 1] - hi * rh[p - 1];
  }
}

}  // namespace lorvan::encoder

namespace lorvan::encoder {

void SharpenResponse(const float h[kSub], int period, float beta, SharpenedResponse& r) {
  // The repetition puts every pulse again one period later at gain beta:
  // fold it into the impulse response.
  for (int n = 0; n < kSub; ++n) r.h[n] = h[n];
  if (period < 58) {
    for (int n = period; n < kSub; ++n) r.h[n] = static_cast<float>(r.h[n] + static_cast<double>(beta) * r.h[n - period]);
  }
  Covariance(r.h, r.phi);
}

}  // namespace lorvan::encoder
