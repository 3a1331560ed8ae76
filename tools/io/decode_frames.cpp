#include "tools/io/decode_frames.h"

#include <algorithm>
#include <memory>

#include "interface/decoder.h"
#include "interface/decoder_bank.h"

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

void DecodeSequences(const std::vector<FrameSequence>& sequences, const SequenceSink& sink) {
  const size_t n = sequences.size();
  if (n == 0) return;
  auto bank = std::make_unique<DecoderBank>();
  InitDecoderBank(*bank);
  std::vector<Decoder> decoders(n);
  for (Decoder& d : decoders) InitDecoder(d, 1);  // the frames' own type fields set the rate
  std::vector<int16_t> pcm(n * kFrameSamples);
  std::vector<Decoder*> members(n);
  std::vector<const void*> packets(n);
  std::vector<int16_t*> outputs(n);
  std::vector<size_t> which(n);
  std::vector<int16_t> words(n);
  std::vector<lorvan_outcome> outcomes(n);
  size_t longest = 0;
  for (const FrameSequence& s : sequences) longest = std::max(longest, s.frames->size());
  for (size_t f = 0; f < longest; ++f) {
    int used = 0;
    for (size_t i = 0; i < n; ++i) {
      const FrameSequence& s = sequences[i];
      if (f >= s.frames->size()) continue;
      const bool is_lost = f < s.lost->size() && (*s.lost)[f];
      members[used] = &decoders[i];
      packets[used] = is_lost ? nullptr : (*s.frames)[f].bytes.data();
      outputs[used] = pcm.data() + i * kFrameSamples;
      which[used] = i;
      ++used;
    }
    DecodeFrames(*bank, members.data(), packets.data(), outputs.data(), words.data(), used, outcomes.data());
    for (int k = 0; k < used; ++k) sink(which[k], f, outputs[k], outcomes[k]);
  }
}

std::vector<std::vector<int16_t>> DecodeSequences(const std::vector<FrameSequence>& sequences) {
  std::vector<std::vector<int16_t>> samples(sequences.size());
  for (size_t i = 0; i < sequences.size(); ++i) samples[i].reserve(sequences[i].frames->size() * kFrameSamples);
  DecodeSequences(sequences, [&samples](size_t i, size_t, const int16_t* pcm, const lorvan_outcome&) {
    samples[i].insert(samples[i].end(), pcm, pcm + kFrameSamples);
  });
  return samples;
}

}  // namespace lorvan::tools
