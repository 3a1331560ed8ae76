#ifndef LORVAN_INTERFACE_DECODER_H
#define LORVAN_INTERFACE_DECODER_H

#include <cstdint>

#include "bitstream/frame_params.h"

namespace lorvan {

inline constexpr int kExcitationHistory = 265;  // past samples the codebooks reach back to
inline constexpr int kExcitationSize = kExcitationHistory + kFrameSamples;
inline constexpr int kFilterMemory = 10;
inline constexpr int kPacketBytes = 24;

// Everything the decoder carries from one frame to the next.
struct DecoderState {
  int32_t erasure_count;  // consecutive erased active frames, held at 3
  float pf_tilt;          // smoothed tilt of the formant postfilter
  uint16_t erasure_seed;  // noise generator of erased frames
  int32_t interp_lag;     // regeneration lag of the current erasure run; 0 = unvoiced
  float interp_gain;
  float prev_lsp[10];
  float excitation[kExcitationSize];  // 265 past samples, then the current frame
  float synth_buf[kFilterMemory + kFrameSamples];
  float post_buf[kFilterMemory + kFrameSamples];
  int32_t past_frame_type;
  uint16_t noise_seed;  // comfort-noise generator, 12345 after every active frame
  int32_t sid_gain_index;
  float noise_gain;  // smoothed comfort-noise level
};

// One complete decoder: the state and the frame-entry values. A default
// constructed Decoder is in the state of a freshly loaded library; call
// InitDecoder before the first frame of a stream. Decoders are independent,
// so any number can run side by side (one thread each at a time).
struct Decoder {
  DecoderState state{};
  int32_t rate = Rate6300;
  int32_t postfilter_on = 1;
  int16_t lost_count = 0;  // consecutive lost frames filled in, 0..10
  int16_t last_output[kFrameSamples]{};
  uint8_t packet[kPacketBytes]{};
  // Frames that left an infinity or not-a-number in the histories, which
  // were then cleared (see DecodeFrame); counted since construction.
  uint32_t history_clears = 0;
};

// Resets `decoder` for a new stream. Mode 0 selects 5.3 kbit/s, any other
// value 6.3 kbit/s (every packet's own frame-type field overrides it).
// Always returns 0.
int32_t InitDecoder(Decoder& decoder, int16_t mode);

// Decodes one frame into pcm[0..239]. `packet` holds the frame as stored in
// 16-bit words (24, 20, 4 or 2 bytes by the frame-type field of its first
// byte); a null packet fills in a lost frame. Returns the frame's length in
// 16-bit words (12, 10, 2 or 1), or 1 for a lost frame.
int16_t DecodeSoundFrame(Decoder& decoder, const void* packet, int16_t* pcm);

// Words a frame occupies by the frame-type field of its first byte.
int FrameWords(uint8_t first_byte);

// Decodes the frame in decoder.packet into out[0..239] and moves the
// histories on. A frame that leaves a non-finite value in them clears the
// signal histories instead, so the stream goes on from silence.
void DecodeFrame(Decoder& decoder, int16_t out[kFrameSamples]);

// Rounds to nearest (halves away from zero) and saturates to 16 bits;
// not-a-number gives 0.
void ToPcm16(int16_t out[kFrameSamples], const float in[kFrameSamples]);

}  // namespace lorvan

#endif  // LORVAN_INTERFACE_DECODER_H
