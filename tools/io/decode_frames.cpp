#include "tools/io/decode_frames.h"

#include <memory>

#include "interface/decoder.h"

namespace lorvan::tools {

bool DecodeFrames(const std::vector<FileFrame>& frames, const std::vector<bool>& lost, const PcmSink& sink) {
  // The decoder is a few kilobytes: keep it off the stack.
  auto decoder = std::make_unique<Decoder>();
  InitDecoder(*decoder, 1);  // the frames' own type fields set the rate
  int16_t pcm[kFrameSamples];
  for (size_t i = 0; i < frames.size(); ++i) {
    const bool is_lost = i < lost.size() && lost[i];
    DecodeSoundFrame(*decoder, is_lost ? nullptr : frames[i].bytes.data(), pcm);
    if (!sink(pcm)) return false;
  }
  return true;
}

std::vector<int16_t> DecodeFrames(const std::vector<FileFrame>& frames, const std::vector<bool>& lost) {
  std::vector<int16_t> samples;
  samples.reserve(frames.size() * kFrameSamples);
  DecodeFrames(frames, lost, [&samples](const int16_t* pcm) {
    samples.insert(samples.end(), pcm, pcm + kFrameSamples);
    return true;
  });
  return samples;
}

}  // namespace lorvan::tools
