#ifndef LORVAN_ENCODER_LPC_ANALYSIS_H
#define LORVAN_ENCODER_LPC_ANALYSIS_H

namespace lorvan::encoder {

inline constexpr int kLpcWindow = 180;  // three subframes around the one analysed

// Autocorrelation r[0..10] of the kLpcWindow samples at x under a Hamming
// window, with a Gaussian lag window and a -40 dB noise floor, which keep the
// recursion well conditioned on narrow-band frames.
void WindowedAutocorrelation(const float* x, double r[11]);

// Levinson-Durbin recursion. Writes the predictor a[0..9] in the decoder's
// convention (y[n] = e[n] + sum a[k] y[n-1-k]) and returns the prediction
// error energy. A recursion that meets a reflection of magnitude 1 or more
// (or a zero r[0]) gives the flat predictor and returns r[0].
double LevinsonDurbin(const double r[11], float a[10]);

// a[k] *= gamma^(k+1): moves every pole toward the origin.
void ExpandBandwidth(float a[10], double gamma);

// The four subframe predictors of a frame. `speech` holds the previous
// frame's last subframe, the frame and 60 samples of lookahead (360 samples);
// the window of subframe i covers subframes i-1 .. i+1.
void AnalyseFrame(const float* speech, float lpc[4][10]);

}  // namespace lorvan::encoder

#endif  // LORVAN_ENCODER_LPC_ANALYSIS_H
