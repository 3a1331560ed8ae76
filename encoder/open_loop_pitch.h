#ifndef LORVAN_ENCODER_OPEN_LOOP_PITCH_H
#define LORVAN_ENCODER_OPEN_LOOP_PITCH_H

namespace lorvan::encoder {

inline constexpr int kMinLag = 18;
inline constexpr int kMaxLag = 141;  // the lags a 7-bit code carries

// Open-loop pitch lag of the half frame at w[0..119] of weighted speech
// (w[-kMaxLag..-1] readable): the lag with the best normalised positive
// correlation, moved to a submultiple that does nearly as well, so that the
// adaptive codebook is not asked for a double period. `previous` is the last
// half frame's lag, kept on a near tie.
int OpenLoopPitch(const float* w, int previous);

}  // namespace lorvan::encoder

#endif  // LORVAN_ENCODER_OPEN_LOOP_PITCH_H
