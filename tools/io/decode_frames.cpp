#include "tools/io/decode_frames.h"

#include <memory>

namespace lorvan::tools {

bool DecodeFrames(const std::vector<FileFrame>& frames, const std::vector<bool>& lost, const PcmSink& sink) {
  // The frames' own type fields set the rate; the mode only announces one.
  const std::unique_ptr<lorvan_decoder, void (*)(lorvan_decoder*)> decoder(lorvan_decoder_create(1),
                                                                           lorvan_decoder_destroy);
  if (!decoder) return false;
  int16_t pcm[LORVAN_DECODER_FRAME_SAMPLES];
  for (size_t i = 0; i < frames.size(); ++i) {
    const bool is_lost = i < lost.size() && lost[i];
    const FileFrame& f = frames[i];
    const lorvan_outcome outcome = is_lost ? lorvan_decoder_decode_lost(decoder.get(), pcm)
                                           : lorvan_decoder_decode(decoder.get(), f.bytes.data(), f.bytes.size(), pcm);
    if (!sink(pcm, outcome)) return false;
  }
  return true;
}

std::vector<int16_t> DecodeFrames(const std::vector<FileFrame>& frames, const std::vector<bool>& lost) {
  std::vector<int16_t> samples;
  samples.reserve(frames.size() * LORVAN_DECODER_FRAME_SAMPLES);
  DecodeFrames(frames, lost, [&samples](const int16_t* pcm, const lorvan_outcome&) {
    samples.insert(samples.end(), pcm, pcm + LORVAN_DECODER_FRAME_SAMPLES);
    return true;
  });
  return samples;
}

}  // namespace lorvan::tools
