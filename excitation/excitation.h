#ifndef LORVAN_EXCITATION_EXCITATION_H
#define LORVAN_EXCITATION_EXCITATION_H

#include <cstdint>

#include "bitstream/frame_params.h"

namespace lorvan {

// One step of the 16-bit generator: seed := seed * 521 + 259 (mod 65536);
// returns the new seed as a signed 16-bit value.
int16_t NextRandom(uint16_t& seed);

// --- Adaptive codebook -----------------------------------------------------

// Writes the adaptive contribution e[0..59] at `subframe`: the excitation one
// `lag` back through the five taps t0..t4 (t2 on the sample exactly one lag
// back). Reads from subframe - lag - 2 on.
void AdaptiveExcitation(float* subframe, int lag, const float taps[5]);

// Subframe lag of subframe i: open-loop lag of its half frame plus the offset.
int SubframeLag(const FrameParams& frame, int i);

// Taps of subframe i of an active frame at the given rate.
const float* AdaptiveTaps(const FrameParams& frame, int32_t rate, int i);

// --- Fixed codebook ----------------------------------------------------------

// Adds subframe i's pulses (multipulse with optional train at 6.3 kbit/s,
// algebraic with pitch sharpening at 5.3 kbit/s) into subframe[0..59].
void DecodeFixedExcitation(float* subframe, const FrameParams& frame, int32_t rate, int i);

// --- Pitch postfilter ----------------------------------------------------------

struct PitchPostfilterGains {
  int32_t offset;  // -lag backward, +lag forward, 0 for none
  float lag_gain;
  float cur_gain;
};

// Sample n of the subframe at x (the excitation in double) through its pitch
// postfilter.
inline float PitchPostfilterSample(const double* x, int n, const PitchPostfilterGains& gains) {
  return static_cast<float>(x[n + gains.offset] * gains.lag_gain + x[n] * gains.cur_gain);
}

// Chooses the long-term postfilter of subframe i from the finished frame's
// excitation in double, x at the subframe (reaching 144 samples back and to
// the end of the frame, zeros after it). The open-loop lag is one a valid
// frame codes, 18..141.
PitchPostfilterGains PitchPostfilterAt(const double* x, int open_loop_lag, int i, int32_t postfilter_on);

// The same search one sample at a time, so that it can run beside other
// work. Two doubles side by side hold two independent sums (a GCC and Clang
// vector type: one instruction for both where the machine has one).
typedef double DoublePair __attribute__((vector_size(16)));

// The searches of one subframe: its correlations with the eight segments
// L + 3 - t back and L - 3 + t ahead (t = 0..7; the eighth back and any
// beyond the frame ahead are not used) and its energy, each summed in double
// in sample order.
struct PitchSearch {
  DoublePair back[4];
  DoublePair ahead[4];
  double energy;
};

// Samples of the frame's excitation in double that the searches read, from
// 144 before the frame to the end of the last subframe's farthest segment
// (samples after the frame are only read for lags that are not used).
inline constexpr int kPitchWindowBefore = 144;
inline constexpr int kPitchWindowSize = kPitchWindowBefore + 180 + 59 + 141 + 4 + 1;

// Sample n (0..59) of the search of the subframe at x, in a window that
// reaches L + 3 before it and L + 63 after.
inline void PitchSearchStep(PitchSearch& s, const double* x, int n, int open_loop_lag) {
  const double xn = x[n];
  const DoublePair both = {xn, xn};
  const double* back = x + n - open_loop_lag - 3;
  const double* ahead = x + n + open_loop_lag - 3;
  for (int t = 0; t < 4; ++t) {
    DoublePair b, a;
    __builtin_memcpy(&b, back + 2 * t, sizeof b);
    __builtin_memcpy(&a, ahead + 2 * t, sizeof a);
    s.back[t] += b * both;
    s.ahead[t] += a * both;
  }
  s.energy += xn * xn;
}

// The gains of subframe i from its finished search and the window it ran on.
PitchPostfilterGains PitchPostfilterFromSearch(const PitchSearch& s, const double* x, int open_loop_lag, int i,
                                               int32_t postfilter_on);

// --- Erasure regeneration --------------------------------------------------------

// Looks for a pitch lag near `lag` in the 120 past samples at past[0..119]
// (past[-145] must be readable). Returns the lag, or 0 for unvoiced.
int32_t ClassifyErasure(const float* past, int32_t lag);

// Rms of the 120 past samples at past[0..119]: the level of unvoiced regeneration.
float PastExcitationRms(const float* past);

// Regenerates the 240 samples of an erased frame at `frame_excitation` (with
// its past before it) and its synthesis input: the past repeated at `lag`,
// or noise when lag is 0; silence from the third erased frame on.
void RegenerateExcitation(float* frame_excitation, float synth_input[240], int32_t lag, float gain,
                          int32_t count, uint16_t& seed);

}  // namespace lorvan

#endif  // LORVAN_EXCITATION_EXCITATION_H
