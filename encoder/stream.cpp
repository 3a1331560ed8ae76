#include "encoder/stream.h"

#include <memory>

namespace lorvan::encoder {

size_t FramesFor(size_t samples) { return (samples + kFrameSamples - 1) / kFrameSamples; }

StreamCounts EncodeSignal(const EncoderOptions& options, const int16_t* pcm, size_t samples,
                          std::vector<uint8_t>& out) {
  auto encoder = std::make_unique<Encoder>();
  InitEncoder(*encoder, options);
  // Past the end the signal is silence.
  auto sample = [&](size_t at) { return at < samples ? pcm[at] : int16_t{0}; };
  int16_t start[kLookahead];
  for (size_t n = 0; n < kLookahead; ++n) start[n] = sample(n);
  PrimeEncoder(*encoder, start);
  StreamCounts counts;
  const size_t frames = FramesFor(samples);
  for (size_t f = 0; f < frames; ++f) {
    int16_t frame[kFrameSamples];
    for (size_t n = 0; n < kFrameSamples; ++n) frame[n] = sample(kLookahead + f * kFrameSamples + n);
    uint8_t bytes[kPacketBytes];
    const int length = EncodeFrame(*encoder, frame, bytes);
    out.insert(out.end(), bytes, bytes + length);
    if (length == 4) {
      ++counts.sid;
    } else if (length == 1) {
      ++counts.untransmitted;
    } else {
      ++counts.speech;
    }
  }
  return counts;
}

}  // namespace lorvan::encoder
