#include "synthesis/frame_filters.h"

#include "excitation/excitation.h"
#include "synthesis/filter_steps.h"
#include "synthesis/synthesis.h"

namespace lorvan {

namespace {

struct Filters {
  float* x;  // synthesis output, synth_buf + 10
  float* y;  // postfilter output, post_buf + 10
  int16_t* pcm;
  double a[40];
  double c[24];
  SynthesisPast synthesis;
  PostfilterPast postfilter;
  // The synthesis input: given, or the excitation through the pitch postfilter.
  const float* input;
  const double* window;     // the excitation in double, at the frame's first sample
  int32_t lag[4];           // open-loop lag of each subframe
  PitchPostfilterGains gains[4];
  PitchSearch search;  // of the subframe after the block's
};

// Block b: the synthesis of subframe b with its tilt sums and, on the active
// branch, the pitch search of subframe b + 1; beside them the postfilter of
// subframe b - 1, which reads only outputs of the block before. None of the
// three waits for another within the block.
template <bool kSynthesis, bool kPostfilter, bool kPitch, bool kSearch>
void RunBlock(Filters& f, int b, double k, double& r0_out, double& r1_out) {
  // Locals, so that the running values stay in registers.
  SynthesisPast synthesis = f.synthesis;
  PostfilterPast postfilter = f.postfilter;
  PitchSearch search{};
  const double* a = f.a + (kSynthesis ? 10 * b : 0);
  const double* c = f.c + (kPostfilter ? 6 * (b - 1) : 0);
  PitchPostfilterGains gains{0, 0.0f, 1.0f};
  if constexpr (kPitch) gains = f.gains[b];
  const double* e = f.window + (kPitch ? 60 * b : 0);  // the excitation
  const double* ahead = f.window + (kSearch ? 60 * (b + 1) : 0);
  int ahead_lag = 0;
  if constexpr (kSearch) ahead_lag = f.lag[b + 1];
  float* x = f.x + 60 * b;
  double r0 = 0.0;
  double r1 = 0.0;
  for (int n = 0; n < 60; ++n) {
    if constexpr (kSynthesis) {
      float input;
      if constexpr (kPitch) {
        input = PitchPostfilterSample(e, n, gains);
      } else {
        input = f.input[60 * b + n];
      }
      const float v = SynthesisSample(a, synthesis, input);
      x[n] = v;
      r0 += static_cast<double>(v) * v;
      if (n > 0) r1 += static_cast<double>(x[n - 1]) * v;
    }
    if constexpr (kSearch) PitchSearchStep(search, ahead, n, ahead_lag);
    if constexpr (kPostfilter) {
      const int m = 60 * (b - 1) + n;
      const float v = PostfilterSample(c, postfilter, f.x[m], f.x[m - 1], k);
      f.y[m] = v;
      f.pcm[m] = RoundToPcm16(v);
    }
  }
  f.synthesis = synthesis;
  f.postfilter = postfilter;
  if constexpr (kSearch) f.search = search;
  r0_out = r0;
  r1_out = r1;
}

template <bool kPitch>
void Run(Filters& f, float& pf_tilt) {
  double r0, r1;
  RunBlock<true, false, kPitch, kPitch>(f, 0, 0.0, r0, r1);
  for (int b = 1; b < 4; ++b) {
    if (kPitch) f.gains[b] = PitchPostfilterFromSearch(f.search, f.window + 60 * b, f.lag[b], b, 1);
    const double k = PostfilterTiltFactor(r0, r1, pf_tilt);
    if (b < 3) {
      RunBlock<true, true, kPitch, kPitch>(f, b, k, r0, r1);
    } else {
      RunBlock<true, true, kPitch, false>(f, b, k, r0, r1);
    }
  }
  RunBlock<false, true, false, false>(f, 4, PostfilterTiltFactor(r0, r1, pf_tilt), r0, r1);
}

void Prepare(Filters& f, FilterState& s, const float lpc_coeffs[40], int16_t pcm[kFrameSamples]) {
  f.x = s.synth_buf + kFilterMemory;
  f.y = s.post_buf + kFilterMemory;
  f.pcm = pcm;
  SynthesisCoefficients(f.a, lpc_coeffs);
  PostfilterCoefficients(f.c, lpc_coeffs);
  f.synthesis = LoadSynthesisPast(s.synth_buf + kFilterMemory - 1);
  f.postfilter = LoadPostfilterPast(s.post_buf + kFilterMemory - 1);
  f.input = nullptr;
  f.window = nullptr;
}

// The excitation the searches read, in double; zeros after the frame for
// the forward lags they do not use. Returns the frame's first sample.
const double* LoadPitchWindow(double window[kPitchWindowSize], const float* e) {
  for (int k = 0; k < kPitchWindowBefore + kFrameSamples; ++k) window[k] = e[k - kPitchWindowBefore];
  for (int k = kPitchWindowBefore + kFrameSamples; k < kPitchWindowSize; ++k) window[k] = 0.0;
  return window + kPitchWindowBefore;
}

}  // namespace

void FilterFrame(FilterState& s, const float synth_input[kFrameSamples], const float lpc_coeffs[40],
                 int32_t postfilter_on, int16_t pcm[kFrameSamples]) {
  if (postfilter_on == 0) {
    SynthesisFilter(s.synth_buf, synth_input, lpc_coeffs);
    FormantPostfilter(s.post_buf + kFilterMemory, s.synth_buf + kFilterMemory, lpc_coeffs, s.tilt, 0);
    ToPcm16(pcm, s.post_buf + kFilterMemory);
    return;
  }
  // Every field set, so that no path copies one it leaves unwritten.
  Filters f{};
  Prepare(f, s, lpc_coeffs, pcm);
  f.input = synth_input;
  Run<false>(f, s.tilt);
}

void FilterActiveFrame(FilterState& s, const float* e, const int32_t open_loop_lag[2], const float lpc_coeffs[40],
                       int32_t postfilter_on, int16_t pcm[kFrameSamples]) {
  if (postfilter_on == 0) {
    // The pitch postfilter passes every subframe: lag gain 0, current gain 1.
    float synth_input[kFrameSamples];
    for (int n = 0; n < kFrameSamples; ++n) {
      synth_input[n] = static_cast<float>(static_cast<double>(e[n]) * 0.0f + static_cast<double>(e[n]) * 1.0f);
    }
    FilterFrame(s, synth_input, lpc_coeffs, postfilter_on, pcm);
    return;
  }
  double window[kPitchWindowSize];
  Filters f{};
  Prepare(f, s, lpc_coeffs, pcm);
  f.window = LoadPitchWindow(window, e);
  for (int i = 0; i < kSubframes; ++i) f.lag[i] = open_loop_lag[i >> 1];
  f.gains[0] = PitchPostfilterAt(f.window, f.lag[0], 0, 1);
  Run<true>(f, s.tilt);
}

}  // namespace lorvan

namespace lorvan {

void PitchPostfilteredInput(const float* excitation, const int32_t open_loop_lag[2], float* input, int stride) {
  double window[kPitchWindowSize];
  const double* x = LoadPitchWindow(window, excitation);
  for (int i = 0; i < kSubframes; ++i) {
    const double* subframe = x + kSubframeSamples * i;
    const PitchPostfilterGains gains = PitchPostfilterAt(subframe, open_loop_lag[i >> 1], i, 1);
    float* out = input + kSubframeSamples * i * stride;
    for (int n = 0; n < kSubframeSamples; ++n) out[n * stride] = PitchPostfilterSample(subframe, n, gains);
  }
}

}  // namespace lorvan
