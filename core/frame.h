#ifndef LORVAN_CORE_FRAME_H
#define LORVAN_CORE_FRAME_H

// What every block of the decoder shares: the frame's dimensions, the two
// enumerations of frame types and the rules that follow from the first byte.

#include <cstdint>

namespace lorvan {

inline constexpr int kFrameSamples = 240;
inline constexpr int kSubframeSamples = 60;
inline constexpr int kSubframes = 4;
inline constexpr int kLpcOrder = 10;
inline constexpr int kPacketBytes = 24;  // the longest frame

// The two-bit type field at the bottom of a frame's first byte.
enum TypeField : int32_t {
  TypeField6300 = 0,
  TypeField5300 = 1,
  TypeFieldSid = 2,
  TypeFieldUntransmitted = 3,
};

inline TypeField TypeFieldOf(uint8_t first_byte) { return static_cast<TypeField>(first_byte & 3); }

// The decoder's own classes of frame, as it remembers the last one.
enum FrameClass : int32_t {
  FrameUntransmitted = 0,
  FrameActive = 1,
  FrameSid = 2,
};

inline FrameClass FrameClassOf(TypeField field) {
  return field == TypeFieldUntransmitted ? FrameUntransmitted : field == TypeFieldSid ? FrameSid : FrameActive;
}

// Excitation codebook of an active frame.
enum Rate : int32_t {
  Rate6300 = 0,  // multipulse
  Rate5300 = 1,  // algebraic
};

// The codebook a type field selects (SID and untransmitted frames have none;
// they count as 6.3 kbit/s).
inline Rate RateOf(TypeField field) { return field == TypeField5300 ? Rate5300 : Rate6300; }

// Bytes a frame occupies, by its type field: 24, 20, 4 or 1.
inline int FrameBytes(int type_field) {
  constexpr int kBytes[4] = {24, 20, 4, 1};
  return kBytes[type_field & 3];
}
inline int FrameBytesOf(uint8_t first_byte) { return FrameBytes(first_byte & 3); }

// The same in 16-bit words, as the module's entry point stores and counts
// frames: 12, 10, 2 or 1.
inline int FrameWords(uint8_t first_byte) { return (FrameBytesOf(first_byte) + 1) / 2; }

// Rows of the adaptive-codebook gain table a subframe uses: short lags at
// 6.3 kbit/s take the 85-row table (and the code's spare top bit switches
// the pulse train on), everything else the 170-row one.
inline constexpr int32_t kShortLagLimit = 58;
inline int GainTableRows(int32_t rate, int32_t open_loop_lag) {
  return rate == Rate6300 && open_loop_lag < kShortLagLimit ? 85 : 170;
}

}  // namespace lorvan

#endif  // LORVAN_CORE_FRAME_H
