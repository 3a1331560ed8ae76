#include "bench/decoder/floor.h"

#include <cstring>
#include <random>

#include "interface/decoder.h"
#include "lsp/lsp.h"
#include "tools/testing/frames.h"
#include "synthesis/synthesis.h"
#include "tables/postfilter_tables.h"

namespace lorvan::bench {

FloorFrame MakeFloorFrame(uint32_t seed) {
  // The excitation and coefficients of a decoded active frame.
  std::mt19937 rng(seed);
  Decoder d;
  InitDecoder(d, 1);
  int16_t pcm[kFrameSamples];
  float prev_lsp[10];
  for (int i = 0; i < 12; ++i) {
    std::memcpy(prev_lsp, d.state.prev_lsp, sizeof prev_lsp);
    const test::Packet p = test::RandomActive(rng, i & 1);
    DecodeSoundFrame(d, p.data(), pcm);
  }
  FloorFrame f{};
  std::memcpy(f.excitation, d.state.excitation + kExcitationHistory - kFrameSamples, sizeof f.excitation);
  InterpolateLsp(f.lpc_coeffs, d.state.prev_lsp, prev_lsp);

  // The postfilter's weighted coefficients and tilt factors for the speech
  // this synthesises, from a tilt of 0.
  float synth[250] = {};
  SynthesisFilter(synth, f.excitation, f.lpc_coeffs);
  float tilt = 0.0f;
  for (int s = 0; s < 4; ++s) {
    for (int i = 0; i < 6; ++i) {
      f.weighted[6 * s + i] =
          static_cast<float>(static_cast<double>(FormantWeightTable[i]) * f.lpc_coeffs[10 * s + i]);
    }
    const float* x = synth + 10 + 60 * s;
    double r0 = 0.0, r1 = 0.0;
    for (int n = 0; n < 60; ++n) r0 += static_cast<double>(x[n]) * x[n];
    for (int n = 0; n < 59; ++n) r1 += static_cast<double>(x[n]) * x[n + 1];
    const float b = r0 == 0.0 ? 0.0f
                              : static_cast<float>(static_cast<double>(static_cast<float>(r1)) /
                                                   static_cast<float>(r0));
    const double t = tilt + (static_cast<double>(b) - tilt) * 0.75;
    tilt = static_cast<float>(t);
    f.tilt_factor[s] = static_cast<float>(t * 0.21875);
  }
  return f;
}

void FloorKernel(FloorMemory& memory, const FloorFrame& frame) {
  float* y = memory.synth + 10;
  float* p = memory.post + 10;
  // The past outputs live in registers, as doubles of the stored floats; the
  // coefficients are converted once a subframe.
  double y1 = y[-1], y2 = y[-2], y3 = y[-3], y4 = y[-4], y5 = y[-5];
  double y6 = y[-6], y7 = y[-7], y8 = y[-8], y9 = y[-9], y10 = y[-10];
  double p1 = p[-1], p2 = p[-2], p3 = p[-3], p4 = p[-4], p5 = p[-5], p6 = p[-6];
  for (int s = 0; s < 4; ++s) {
    double a[10];
    double c[6];
    for (int i = 0; i < 10; ++i) a[i] = frame.lpc_coeffs[10 * s + i];
    for (int i = 0; i < 6; ++i) c[i] = frame.weighted[6 * s + i];
    const double k = frame.tilt_factor[s];
    for (int m = 60 * s; m < 60 * s + 60; ++m) {
      double sum = a[0] * y1;
      sum += a[1] * y2;
      sum += a[2] * y3;
      sum += a[3] * y4;
      sum += a[4] * y5;
      sum += a[5] * y6;
      sum += a[6] * y7;
      sum += a[7] * y8;
      sum += a[8] * y9;
      sum += a[9] * y10;
      const float out = static_cast<float>(sum + frame.excitation[m]);
      y[m] = out;

      double q = c[0] * p1;
      q += c[1] * p2;
      q += c[2] * p3;
      q += c[3] * p4;
      q += c[4] * p5;
      q += c[5] * p6;
      const float post = static_cast<float>(q + (out - k * y1) * 1.03125);
      p[m] = post;

      y10 = y9, y9 = y8, y8 = y7, y7 = y6, y6 = y5, y5 = y4, y4 = y3, y3 = y2, y2 = y1, y1 = out;
      p6 = p5, p5 = p4, p4 = p3, p3 = p2, p2 = p1, p1 = post;
    }
  }
  std::memcpy(memory.synth, memory.synth + 240, 10 * sizeof(float));
  std::memcpy(memory.post, memory.post + 240, 10 * sizeof(float));
}

bool FloorMatchesDecoder(const FloorFrame& frame) {
  FloorMemory floor;
  FloorKernel(floor, frame);
  float synth[250] = {};
  float post[250] = {};
  float tilt = 0.0f;
  SynthesisFilter(synth, frame.excitation, frame.lpc_coeffs);
  FormantPostfilter(post + 10, synth + 10, frame.lpc_coeffs, tilt, 1);
  // The kernel's shift wrote only the first ten samples of each buffer.
  return std::memcmp(floor.synth + 10, synth + 10, 240 * sizeof(float)) == 0 &&
         std::memcmp(floor.post + 10, post + 10, 240 * sizeof(float)) == 0;
}

}  // namespace lorvan::bench
