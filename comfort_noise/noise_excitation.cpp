#include <cmath>

#include "comfort_noise/comfort_noise.h"
#include "excitation/excitation.h"
#include "tables/gain_tables.h"

namespace lorvan {

namespace {

constexpr int kPulsesPerHalf = 11;
constexpr double kOneEleventh = 1.0f / 11.0f;  // single-precision constant

struct HalfFramePulses {
  int position[kPulsesPerHalf];  // from the start of the half frame
  double sign[kPulsesPerHalf];   // +1 or -1
};

// Draws the positions of `count` pulses of one subframe without replacement
// from the 30 slots of its grid.
void DrawPositions(int* position, int count, int base, uint16_t& seed) {
  int pool[30];
  for (int q = 0; q < 30; ++q) pool[q] = q;
  for (int j = 0; j < count; ++j) {
    const int r = RandomBelow(30 - j, seed);
    position[j] = base + 2 * pool[r];
    pool[r] = pool[29 - j];
  }
}

// Smaller root of x^2 + 2bx + c = 0, or -b when there is no real root.
double PulseAmplitude(float b, float c) {
  const double bb = static_cast<double>(b) * b;
  if (!(bb > c)) return -static_cast<double>(b);
  const float d = static_cast<float>(bb);
  const double diff = static_cast<double>(d) - c;
  const double w = diff > 0.0 ? std::sqrt(diff) : 0.0;
  const float x1 = static_cast<float>(-(b + w));
  const double x2 = w - b;
  if (std::fabs(static_cast<double>(x1)) <= std::fabs(x2)) return x1;
  return static_cast<float>(x2);
}

}  // namespace

int32_t RandomBelow(int32_t n, uint16_t& seed) {
  const int32_t r = NextRandom(seed) & 0x7fff;
  return (n * r) >> 15;
}

FrameParams NoisePitch(uint16_t& seed) {
  FrameParams frame{};
  SubframeParams* sub = frame.subframes;
  frame.open_loop_lag[0] = 123 + RandomBelow(21, seed);
  frame.open_loop_lag[1] = 123 + RandomBelow(21, seed);
  sub[0].lag_offset = 1;
  sub[1].lag_offset = 0;
  sub[2].lag_offset = 1;
  sub[3].lag_offset = 3;
  for (int k = 0; k < 4; ++k) sub[k].gain_index = 1 + RandomBelow(50, seed);
  return frame;
}

void NoiseExcitation(float* excitation, uint16_t& seed, float gain) {
  const FrameParams frame = NoisePitch(seed);
  const SubframeParams* sub = frame.subframes;

  HalfFramePulses half[2];
  int base[4];
  for (int m = 0; m < 2; ++m) {
    const int32_t r = RandomBelow(8192, seed);
    base[2 * m] = r & 1;
    base[2 * m + 1] = 60 + ((r >> 1) & 1);
    for (int i = 0; i < kPulsesPerHalf; ++i) half[m].sign[i] = ((r >> (2 + i)) & 1) ? 1.0 : -1.0;
  }
  for (int m = 0; m < 2; ++m) {
    DrawPositions(half[m].position, 6, base[2 * m], seed);
    DrawPositions(half[m].position + 6, 5, base[2 * m + 1], seed);
  }

  const float c0 = static_cast<float>(static_cast<double>(gain) * gain * -120.0);

  for (int m = 0; m < 2; ++m) {
    float* h = excitation + 120 * m;
    for (int k = 2 * m; k < 2 * m + 2; ++k) {
      AdaptiveExcitation(h + 60 * (k - 2 * m), SubframeLag(frame, k), AcbGainTable170[sub[k].gain_index]);
    }

    const HalfFramePulses& p = half[m];
    double correlation = p.sign[0] * h[p.position[0]];
    for (int i = 1; i < kPulsesPerHalf; ++i) correlation += p.sign[i] * h[p.position[i]];
    const float b = static_cast<float>(correlation * kOneEleventh);

    double energy = 0.0;
    for (int n = 0; n < 120; ++n) energy += static_cast<double>(h[n]) * h[n];
    const float c = static_cast<float>((energy + c0) * kOneEleventh);

    double x = PulseAmplitude(b, c);
    if (x > 5000.0) x = 5000.0;
    if (x < -5000.0) x = -5000.0;
    for (int i = 0; i < kPulsesPerHalf; ++i) {
      h[p.position[i]] = static_cast<float>(h[p.position[i]] + p.sign[i] * x);
    }
  }
}

}  // namespace lorvan
