#include "encoder/stream.h"

#include "lorvan/encoder.h"

namespace lorvan::encoder {

size_t FramesFor(size_t samples) { return (samples + kFrameSamples - 1) / kFrameSamples; }

StreamCounts EncodeSignal(const EncoderOptions& options, const int16_t* pcm, size_t samples,
                          std::vector<uint8_t>& out) {
  StreamCounts counts;
  lorvan_encoder* encoder = nullptr;
  counts.error = lorvan_encoder_create(options.rate == Rate5300 ? 5300 : 6300, options.dtx, &encoder);
  if (counts.error != LORVAN_ENCODER_OK) return counts;
  // Past the end the signal is silence.
  auto sample = [&](size_t at) { return at < samples ? pcm[at] : int16_t{0}; };
  int16_t start[kLookahead];
  for (size_t n = 0; n < kLookahead; ++n) start[n] = sample(n);
  lorvan_encoder_prime(encoder, start, kLookahead);
  const size_t frames = FramesFor(samples);
  for (size_t f = 0; f < frames; ++f) {
    int16_t frame[kFrameSamples];
    for (size_t n = 0; n < kFrameSamples; ++n) frame[n] = sample(kLookahead + f * kFrameSamples + n);
    uint8_t bytes[kPacketBytes];
    const int length = lorvan_encoder_encode(encoder, frame, kFrameSamples, bytes, sizeof bytes);
    if (length <= 0) {
      counts.error = length;
      break;
    }
    out.insert(out.end(), bytes, bytes + length);
    const FrameClass kind = FrameClassOf(TypeFieldOf(bytes[0]));
    if (kind == FrameSid) {
      ++counts.sid;
    } else if (kind == FrameUntransmitted) {
      ++counts.untransmitted;
    } else {
      ++counts.speech;
    }
  }
  lorvan_encoder_destroy(encoder);
  return counts;
}

}  // namespace lorvan::encoder
