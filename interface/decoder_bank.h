#ifndef LORVAN_INTERFACE_DECODER_BANK_H
#define LORVAN_INTERFACE_DECODER_BANK_H

// Many independent streams decoded a frame each at a time. Every stream's
// frame comes out bit for bit as its lone decoder's DecodeSoundFrame gives
// it; what changes is that the two recursive filters of up to 16 streams run
// together, a stream a lane, so that one stream's wait on its own last
// output is filled with the others' work. Each stream takes its own path
// where the paths differ: lost frames, and streams with the postfilters off,
// are decoded alone. Of a stream's filter buffers the bank writes back the
// memories the next frame starts from, not the rest of the frame, which
// nothing reads.

#include <cstdint>

#include "interface/decoder.h"
#include "interface/frame_stages.h"
#include "synthesis/bank_filters.h"

namespace lorvan {

// The bank's working storage for one group of streams, sized once: decoding
// allocates nothing. The decoders themselves stay the caller's.
struct DecoderBank {
  BankPath path = BankPath::Scalar;
  BankLanes lanes;
  FrameStart starts[kBankLanes];
  Decoder* members[kBankLanes];
  int16_t* outputs[kBankLanes];
  lorvan_outcome* outcomes[kBankLanes];
};

// Sets up a bank on the widest path the processor has, or on the one the
// environment variable LORVAN_BANK_PATH names ("scalar", "sse2", "avx2")
// where the processor has it.
void InitDecoderBank(DecoderBank& bank);

// Forces a path; false (and the path unchanged) where the processor lacks it.
bool SetBankPath(DecoderBank& bank, BankPath path);

// Decodes one frame of each of the n streams: decoders[i] (all distinct)
// decodes packets[i] (null for a lost frame, as DecodeSoundFrame takes it)
// into pcm[i][0..239], and words[i] gets what DecodeSoundFrame returns;
// outcomes[i], where `outcomes` is not null, what DecodeFrame returns.
void DecodeFrames(DecoderBank& bank, Decoder* const decoders[], const void* const packets[], int16_t* const pcm[],
                  int16_t words[], int n, lorvan_outcome outcomes[] = nullptr);

}  // namespace lorvan

#endif  // LORVAN_INTERFACE_DECODER_BANK_H
