// Drives one decoder object with an arbitrary sequence of frames, lost
// frames and resets (format in decoder_input.h), starting as a freshly
// loaded module would. Besides the sanitizers' findings it stops on any
// broken promise of the entry points: a wrong result, a packet written to,
// a state value out of its range, or a non-finite value left in the state
// after a frame.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/decoder_input.h"
#include "interface/decoder.h"

namespace {

using namespace lorvan;

constexpr int kMaxFrames = 500;  // bounds the time of one input

[[noreturn]] void Fail(const char* what, int frame) {
  std::fprintf(stderr, "decoder fuzz: %s after frame %d\n", what, frame);
  std::abort();
}

bool Finite(const float* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

void CheckState(const Decoder& d, int frame) {
  const DecoderState& s = d.state;
  if (!Finite(s.excitation, kExcitationHistory) || !Finite(s.filters.synth_buf, kFilterMemory) ||
      !Finite(s.filters.post_buf, kFilterMemory) || !std::isfinite(s.filters.tilt) || !std::isfinite(s.erasure.gain)) {
    Fail("non-finite value left in the state", frame);
  }
  if (d.lost.count < 0 || d.lost.count > 10) Fail("lost_count out of range", frame);
  if (s.erasure.count < 0 || s.erasure.count > 3) Fail("erasure_count out of range", frame);
  if (s.past_frame_class < FrameUntransmitted || s.past_frame_class > FrameSid) Fail("bad past_frame_class", frame);
  if (s.noise.sid_gain_index < 0 || s.noise.sid_gain_index > 63) Fail("sid_gain_index out of range", frame);
  if (!(s.noise.gain >= 0.0f && s.noise.gain <= 344.0f)) Fail("noise_gain out of range", frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<Decoder> d(new Decoder);
  int16_t pcm[kFrameSamples];
  int frames = 0;
  size_t pos = 0;
  fuzz::Record r;
  while (frames < kMaxFrames && fuzz::NextRecord(data, size, pos, r)) {
    if (r.kind == fuzz::ResetRecord) {
      if (InitDecoder(*d, r.mode) != 0) Fail("InitDecoder result", frames);
      CheckState(*d, frames);
      continue;
    }
    if (r.kind == fuzz::LostRecord) {
      for (int i = 0; i < r.count; ++i, ++frames) {
        if (DecodeSoundFrame(*d, nullptr, pcm) != 1) Fail("lost frame result", frames);
        CheckState(*d, frames);
      }
      continue;
    }
    // A heap block of exactly the frame's size: any read past it is found.
    std::unique_ptr<uint8_t[]> packet(new uint8_t[r.frame_bytes]);
    std::memcpy(packet.get(), r.frame, r.frame_bytes);
    for (int i = 0; i < r.count; ++i, ++frames) {
      if (DecodeSoundFrame(*d, packet.get(), pcm) != r.frame_bytes / 2) Fail("frame result", frames);
      if (std::memcmp(packet.get(), r.frame, r.frame_bytes) != 0) Fail("packet written", frames);
      CheckState(*d, frames);
    }
  }
  return 0;
}
