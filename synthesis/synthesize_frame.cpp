#include "synthesis/synthesis.h"

namespace lorvan {

namespace {

struct FrameFilters {
  const float* input;  // synthesis input
  float* x;            // synthesis output, synth_buf + 10
  float* y;            // postfilter output, post_buf + 10
  int16_t* pcm;
  double a[40];
  double c[24];
  SynthesisPast synthesis;
  PostfilterPast postfilter;
};

// Block b: the synthesis of subframe b with its tilt sums, and beside it the
// postfilter of subframe b - 1, which reads only outputs of the block
// before. Neither recursion waits for the other.
template <bool kSynthesis, bool kPostfilter>
void RunBlock(FrameFilters& f, int b, double k, double& r0_out, double& r1_out) {
  // Locals, so that the past outputs stay in registers.
  SynthesisPast synthesis = f.synthesis;
  PostfilterPast postfilter = f.postfilter;
  const double* a = f.a + (kSynthesis ? 10 * b : 0);
  const double* c = f.c + (kPostfilter ? 6 * (b - 1) : 0);
  double r0 = 0.0;
  double r1 = 0.0;
  for (int n = 0; n < 60; ++n) {
    if constexpr (kSynthesis) {
      float* x = f.x + 60 * b;
      const float v = SynthesisSample(a, synthesis, f.input[60 * b + n]);
      x[n] = v;
      r0 += static_cast<double>(v) * v;
      if (n > 0) r1 += static_cast<double>(x[n - 1]) * v;
    }
    if constexpr (kPostfilter) {
      const int m = 60 * (b - 1) + n;
      const float v = PostfilterSample(c, postfilter, f.x[m], f.x[m - 1], k);
      f.y[m] = v;
      f.pcm[m] = RoundToPcm16(v);
    }
  }
  f.synthesis = synthesis;
  f.postfilter = postfilter;
  r0_out = r0;
  r1_out = r1;
}

}  // namespace

void SynthesizeFrame(float synth_buf[250], float post_buf[250], const float synth_input[240],
                     const float lpc_coeffs[40], float& pf_tilt, int32_t postfilter_on, int16_t pcm[240]) {
  if (postfilter_on == 0) {
    SynthesisFilter(synth_buf, synth_input, lpc_coeffs);
    FormantPostfilter(post_buf + 10, synth_buf + 10, lpc_coeffs, pf_tilt, 0);
    for (int n = 0; n < 240; ++n) pcm[n] = RoundToPcm16(post_buf[10 + n]);
    return;
  }
  FrameFilters f;
  f.input = synth_input;
  f.x = synth_buf + 10;
  f.y = post_buf + 10;
  f.pcm = pcm;
  SynthesisCoefficients(f.a, lpc_coeffs);
  PostfilterCoefficients(f.c, lpc_coeffs);
  f.synthesis = LoadSynthesisPast(synth_buf + 9);
  f.postfilter = LoadPostfilterPast(post_buf + 9);

  double r0, r1;
  RunBlock<true, false>(f, 0, 0.0, r0, r1);
  double k = PostfilterTiltFactor(r0, r1, pf_tilt);
  for (int b = 1; b < 4; ++b) {
    RunBlock<true, true>(f, b, k, r0, r1);
    k = PostfilterTiltFactor(r0, r1, pf_tilt);
  }
  RunBlock<false, true>(f, 4, k, r0, r1);
}

}  // namespace lorvan
