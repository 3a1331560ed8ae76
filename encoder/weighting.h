#ifndef LORVAN_ENCODER_WEIGHTING_H
#define LORVAN_ENCODER_WEIGHTING_H

namespace lorvan::encoder {

inline constexpr int kSub = 60;  // samples a subframe

// Filters on predictors a[0..9] in the decoder's convention. Both read ten
// samples of history before their pointer: the input's for the analysis
// filter A(z), y[n] = x[n] - sum a[k] x[n-1-k]; the output's for the
// synthesis filter 1/A(z), y[n] = x[n] + sum a[k] y[n-1-k].
void AnalysisFilter(const float a[10], const float* x, float* y, int n);
void SynthesisSection(const float a[10], const float* x, float* y, int n);

// The perceptual weighting W(z) = A(z/g1) / A(z/g2) of one subframe, from its
// unquantised predictor.
struct Weighting {
  float num[10];  // a[k] g1^(k+1)
  float den[10];  // a[k] g2^(k+1)
};
Weighting MakeWeighting(const float a[10]);

// Memories of the weighted error of the analysis by synthesis: the encoder's
// own synthesis and the error filter W(z) on speech minus synthesis.
struct ErrorMemory {
  float synthesis[10] = {};  // last outputs of 1/Aq(z)
  float error[10] = {};      // last speech - synthesis
  float weighted[10] = {};   // last outputs of W(z) on that error
};

// The target of a subframe: W(z) on the speech minus the zero-input response
// of the synthesis filter, with the memories as they stand.
void WeightedTarget(const ErrorMemory& memory, const Weighting& w, const float aq[10], const float speech[kSub],
                    float target[kSub]);

// Moves the memories over a subframe whose excitation is now known, and
// returns the subframe's weighted error energy.
double UpdateMemory(ErrorMemory& memory, const Weighting& w, const float aq[10], const float speech[kSub],
                  const float excitation[kSub]);

// Impulse response of W(z) / Aq(z), zero state, 60 samples.
void ImpulseResponse(const Weighting& w, const float aq[10], float h[kSub]);

// y = h * x over the subframe, zero state.
void Convolve(const float h[kSub], const float x[kSub], float y[kSub]);

// y = h * (pulses of sign[k] at position[k]) over the subframe, zero state.
void ConvolvePulses(const float h[kSub], const int* position, const int* sign, int pulses, float y[kSub]);

double Dot(const float* a, const float* b, int n);

// What a pulse codebook search needs of a subframe: the target filtered
// backward through h, d[n] = sum_k target[k] h[k-n], and the covariance of
// the shifted responses, phi[i][j] = sum_k h[k-i] h[k-j] (truncated at the
// subframe's end), filled for i <= j only: phi is symmetric.
void BackwardFilter(const float target[kSub], const float h[kSub], double d[kSub]);
void Covariance(const float h[kSub], double phi[kSub][kSub]);

// The weighted synthesis response through a pitch repetition the decoder
// applies to the pulses (period `period`, gain `beta`; none for a period of
// 58 or more: the 5.3 kbit/s sharpening, or the 6.3 kbit/s pulse train at
// gain 1), with its covariance: shared by every target searched with it.
struct SharpenedResponse {
  float h[kSub];
  double phi[kSub][kSub];
};
void SharpenResponse(const float h[kSub], int period, float beta, SharpenedResponse& r);

}  // namespace lorvan::encoder

#endif  // LORVAN_ENCODER_WEIGHTING_H
