#include "excitation/excitation.h"
#include "tables/gain_tables.h"
#include "tables/pulse_tables.h"

namespace lorvan {

namespace {

// Six or five pulses on one grid, their positions coded combinatorially:
// a code of C(30, Np) or more places none.
void MultipulseCodebook(float scratch[64], const SubframeParams& sub, int i, float gain) {
  const int pulses = (i & 1) ? 5 : 6;
  int row = 6 - pulses;
  int32_t code = sub.positions;
  int sign_bit = pulses - 1;
  for (int j = 0; sub.grid + 2 * j < 60 && row < 6; ++j) {
    const int32_t ways = BinomialTable[row][j];
    if (code < ways) {
      scratch[sub.grid + 2 * j] = ((sub.signs >> sign_bit) & 1) ? -gain : gain;
      --sign_bit;
      ++row;
    } else {
      code -= ways;
    }
  }
}

// Repeats every pulse each `period` samples to the end of the subframe.
void PulseTrain(float scratch[64], int period) {
  for (int k = period; k < 60; ++k) {
    scratch[k] = static_cast<float>(static_cast<double>(scratch[k - period]) + scratch[k]);
  }
}

// Four pulses, one per interleaved track; positions past the subframe fall
// into the spare scratch entries.
void AlgebraicCodebook(float scratch[64], const SubframeParams& sub, float gain) {
  for (int k = 0; k < 4; ++k) {
    const int position = sub.grid + 2 * k + 8 * ((sub.positions >> (3 * k)) & 7);
    scratch[position] = ((sub.signs >> k) & 1) ? gain : -gain;
  }
}

void PitchSharpening(float scratch[64], int period, double beta) {
  for (int k = period; k < 60; ++k) {
    const float lagged = static_cast<float>(scratch[k - period] * beta);
    scratch[k] = static_cast<float>(static_cast<double>(lagged) + scratch[k]);
  }
}

}  // namespace

void DecodeFixedExcitation(float* e, const FrameParams& frame, int32_t rate, int i) {
  float scratch[64] = {};
  const SubframeParams& sub = frame.subframes[i];
  const float gain = FcbGainTable[sub.amp_index];

  if (rate == Rate6300) {
    MultipulseCodebook(scratch, sub, i, gain);
    const int open_loop_lag = frame.open_loop_lag[i >> 1];
    if (sub.train == 1 && open_loop_lag < 60) PulseTrain(scratch, open_loop_lag);
  } else {
    AlgebraicCodebook(scratch, sub, gain);
    const int period = SubframeLag(frame, i) + SharpenLagTable[sub.gain_index];
    if (period < 58) PitchSharpening(scratch, period, SharpenGainTable[sub.gain_index]);
  }

  for (int k = 0; k < 60; ++k) e[k] = static_cast<float>(static_cast<double>(e[k]) + scratch[k]);
}

}  // namespace lorvan
