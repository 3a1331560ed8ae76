#ifndef LORVAN_TOOLS_IO_DECODE_FRAMES_H
#define LORVAN_TOOLS_IO_DECODE_FRAMES_H

// Decoding a sequence of frames, some of them lost, through one decoder of
// the handle API: the one decoding loop of the tools and the Python package;
// and many sequences together through a decoder bank.

#include <cstdint>
#include <functional>
#include <vector>

#include "lorvan/decoder.h"
#include "tools/io/frame_file.h"

namespace lorvan::tools {

inline constexpr int kSampleRate = 8000;

// Takes each frame's 240 samples and what the decoder did with it, in
// order; returns false to stop decoding.
using PcmSink = std::function<bool(const int16_t* pcm, const lorvan_outcome& outcome)>;

// Decodes `frames` in order through one new decoder. Frame i goes in as
// lost (filled in) where lost[i] is set; `lost` is empty or as long as
// `frames`. Returns false if the sink stopped, or if no decoder could be
// made (out of memory).
bool DecodeFrames(const std::vector<FileFrame>& frames, const std::vector<bool>& lost, const PcmSink& sink);

// The same, collecting all samples (240 a frame).
std::vector<int16_t> DecodeFrames(const std::vector<FileFrame>& frames, const std::vector<bool>& lost);

// A frame sequence for DecodeSequences: its frames and which go in as lost
// (empty, or as long as the frames).
struct FrameSequence {
  const std::vector<FileFrame>* frames;
  const std::vector<bool>* lost;
};

// Takes frame `frame` of sequence `sequence`: its 240 samples and what its
// decoder did with it.
using SequenceSink =
    std::function<void(size_t sequence, size_t frame, const int16_t* pcm, const lorvan_outcome& outcome)>;

// Decodes the sequences side by side, each through a decoder of its own
// reset for a new stream, a frame of each at a time through a decoder bank
// (a sequence that ends leaves it); each sequence's samples are exactly
// what DecodeFrames gives it alone. The sink sees each sequence's frames in
// order, sequences interleaved.
void DecodeSequences(const std::vector<FrameSequence>& sequences, const SequenceSink& sink);

// The same, collecting each sequence's samples (240 a frame).
std::vector<std::vector<int16_t>> DecodeSequences(const std::vector<FrameSequence>& sequences);

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_IO_DECODE_FRAMES_H
