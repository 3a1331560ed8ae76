#include "encoder/stream.h"

#include <memory>

namespace lorvan::encoder {

size_t FramesFor(size_t samples) { return (samples + kEncoderDelay + kFrameSamples - 1) / kFrameSamples; }

StreamCounts EncodeSignal(const EncoderOptions& options, const int16_t* pcm, size_t samples,
                          std::vector<uint8_t>& out) {
  auto encoder = std::make_unique<Encoder>();
  InitEncoder(*encoder, options);
  StreamCounts counts;
  const size_t frames = FramesFor(samples);
  for (size_t f = 0; f < frames; ++f) {
    int16_t frame[kFrameSamples] = {};
    for (size_t n = 0; n < kFrameSamples; ++n) {
      const size_t at = f * kFrameSamples + n;
      if (at < samples) frame[n] = pcm[at];
    }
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
