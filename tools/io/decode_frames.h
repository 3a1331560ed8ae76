#ifndef LORVAN_TOOLS_IO_DECODE_FRAMES_H
#define LORVAN_TOOLS_IO_DECODE_FRAMES_H

// Decoding a sequence of frames, some of them lost, through one decoder.

#include <cstdint>
#include <functional>
#include <vector>

#include "bitstream/frame_params.h"
#include "tools/io/frame_file.h"

namespace lorvan::tools {

inline constexpr int kSampleRate = 8000;

// Takes each frame's 240 samples in order; returns false to stop decoding.
using PcmSink = std::function<bool(const int16_t* pcm)>;

// Decodes `frames` in order through one decoder reset for a new stream.
// Frame i goes in as a null packet (lost, concealed) where lost[i] is set;
// `lost` is empty or as long as `frames`. Returns false if the sink stopped.
bool DecodeFrames(const std::vector<FileFrame>& frames, const std::vector<bool>& lost, const PcmSink& sink);

// The same, collecting all samples (240 a frame).
std::vector<int16_t> DecodeFrames(const std::vector<FileFrame>& frames, const std::vector<bool>& lost);

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_IO_DECODE_FRAMES_H
