#ifndef LORVAN_TOOLS_DECODE_DECODE_OUTPUT_H
#define LORVAN_TOOLS_DECODE_DECODE_OUTPUT_H

// What lorvan-decode's two inputs, frame files and captures, share: exit
// statuses, messages, and decoding frames into an output file.

#include <cstddef>
#include <string>
#include <vector>

#include "tools/io/audio_output.h"
#include "tools/io/frame_file.h"

namespace lorvan::tools {

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;     // nothing written
inline constexpr int kUsage = 2;      // bad command line
inline constexpr int kTruncated = 3;  // input ends inside a frame or record; what came before it was decoded

// A WAV file's sizes are 32-bit: at most this many frames of 480 bytes.
inline constexpr size_t kMaxWavFrames = (0xFFFFFFFFu - 44u) / (2 * 240);

// "lorvan-decode: NAME: MESSAGE" on standard error.
void Complain(const std::string& name, const std::string& message);

std::string FramesText(size_t n);

// Do both paths name one file? ("-" never does.)
bool SameFile(const std::string& a, const std::string& b);

// Decodes `frames` (those set in `lost` as null packets) through one new
// decoder into `path`, all or nothing. False with the reason in `error`.
bool DecodeToOutput(const std::string& path, AudioFormat format, const std::vector<FileFrame>& frames,
                    const std::vector<bool>& lost, std::string& error);

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_DECODE_DECODE_OUTPUT_H
