#ifndef LORVAN_ENCODER_FRAME_ENCODER_H
#define LORVAN_ENCODER_FRAME_ENCODER_H

#include <cstdint>

#include "bitstream/frame_params.h"
#include "encoder/adaptive_search.h"
#include "encoder/highpass.h"
#include "encoder/vad.h"
#include "encoder/weighting.h"
#include "interface/decoder.h"

namespace lorvan::encoder {

inline constexpr int kLookahead = 60;  // samples of input beyond the frame
inline constexpr int kWeightedHistory = 145;

struct EncoderOptions {
  int32_t rate = Rate6300;  // Rate6300 (multipulse) or Rate5300 (algebraic)
  bool dtx = false;         // silence compression: SID and untransmitted frames in pauses
};

// One encoder. It carries the decoder that will receive its frames and
// feeds it every frame it writes, so the adaptive codebook, the LSP
// prediction and the comfort noise it searches against are the far end's own.
struct Encoder {
  EncoderOptions options;
  HighPass analysis_highpass;
  HighPass target_highpass;
  // Both: last subframe, frame, lookahead. `speech` feeds the LPC analysis,
  // the pitch and the voice detector; `target` is the waveform matched.
  float speech[kLookahead + kFrameSamples + kLookahead];
  float target[kLookahead + kFrameSamples + kLookahead];
  double loudest;  // energy a sample of the loudest recent frame, decaying
  float weighted[kWeightedHistory + kFrameSamples];       // perceptually weighted speech
  float last_lsp[10];                                     // last unquantised vector, for a failed conversion
  int last_lag;
  ErrorMemory memory;
  Vad vad;
  Dtx dtx;
  Decoder far_end;
  float excitation[kExcitationHistory];  // the excitation history as this encoder built it
  FrameParams last_frame;                // parameters of the last frame written
  // Working space of one frame, here rather than on the stack: each
  // subframe's weighted synthesis response and its covariance, shared by
  // every lag tried, and the adaptive candidates of the lags an even
  // subframe tries.
  struct Scratch {
    SharpenedResponse response[4];
    AdaptiveCandidate lags[5];
  } scratch;
};

void InitEncoder(Encoder& encoder, const EncoderOptions& options);

// Takes the first kLookahead samples of a signal before its first frame.
// Primed, the encoder's frame k describes input samples 240k .. 240k + 239,
// so the decoded output lines up with the input; unprimed, each frame
// describes the input from kLookahead samples before the samples it is given.
void PrimeEncoder(Encoder& encoder, const int16_t pcm[kLookahead]);

// EncodeFrame's result when the search chose parameters no frame can carry
// (a fault of the encoder): nothing is written, and the encoder is spent.
inline constexpr int kFrameFault = -7;

// Packs `frame` into bytes and gives it to the far-end decoder; returns its
// length, or kFrameFault with neither bytes nor the far end touched.
int EmitFrame(Encoder& encoder, const FrameParams& frame, uint8_t bytes[kPacketBytes]);

// Encodes the next 240 input samples (the frame's last 180 samples and the
// lookahead). Writes the frame into bytes[0..23] and returns its length: 24
// or 20 for speech, 4 for a SID frame, 1 for an untransmitted frame; or
// kFrameFault.
int EncodeFrame(Encoder& encoder, const int16_t pcm[kFrameSamples], uint8_t bytes[kPacketBytes]);

// Whether the far-end decoder's excitation history is the one this encoder
// built for its last frame (it always should be).
bool LocalDecoderInStep(const Encoder& encoder);

}  // namespace lorvan::encoder

#endif  // LORVAN_ENCODER_FRAME_ENCODER_H
