#ifndef LORVAN_ENCODER_VAD_H
#define LORVAN_ENCODER_VAD_H

#include <cstdint>

namespace lorvan::encoder {

// Voice activity by frame energy against the noise floor, the quietest
// frame of the last kVadWindow, in the whole band and in its upper part
// (where fricatives stand out of most backgrounds), with a hangover that
// keeps word endings active.
inline constexpr int kVadWindow = 40;  // 1.2 s
struct Vad {
  double energy_db[2][kVadWindow] = {};  // the last frames' energies, whole band and upper, a ring
  int frames = 0;                        // frames seen
  int run = 0;                           // consecutive frames above the threshold
  int hangover = 0;                      // frames still to keep active
};

// Decides the frame at x[0..n-1] (the frame and its lookahead).
bool DetectVoice(Vad& vad, const float* x, int n);

// Silence compression: what an inactive frame becomes.
struct Dtx {
  bool in_pause = false;          // the last frame was inactive
  float sid_lpc[10] = {};         // the last SID's predictor, as the decoder has it
  double sid_level = 0.0;         // the residual rms it was sent for, before quantisation
  double level_correction = 1.0;  // SID level over residual rms that matched the pause's start
  double recent_r[3][11] = {};    // the last inactive frames' autocorrelations
  double recent_energy[3] = {};   // ... and energies a sample
  int recent = 0;                 // how many of them are filled
};

// Adds an inactive frame's windowed autocorrelation r[0..10] (unnormalised)
// and its energy per sample to the background history.
void AddBackground(Dtx& dtx, const double r[11], double energy);

// The averaged background autocorrelation, normalised to r[0] = 1, and the
// averaged energy per sample.
void Background(const Dtx& dtx, double r[11], double& energy);

// Whether the background has moved far enough from what the last SID
// described that a new SID is due: its spectrum, as the excess of the
// prediction error of the SID predictor over the background's own best, or
// its level.
bool BackgroundChanged(const Dtx& dtx, const double r[11], double level);

// Prediction error energy of predictor a[0..9] on autocorrelation r.
double PredictionError(const double r[11], const float a[10]);

}  // namespace lorvan::encoder

#endif  // LORVAN_ENCODER_VAD_H
