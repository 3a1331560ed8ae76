#ifndef LORVAN_TOOLS_DECODE_DECODE_OUTPUT_H
#define LORVAN_TOOLS_DECODE_DECODE_OUTPUT_H

// What lorvan-decode's two inputs, frame files and captures, share: decoding
// frames into an output file.

#include <cstddef>
#include <string>
#include <vector>

#include "tools/cli/cli.h"
#include "tools/io/audio_output.h"
#include "tools/io/frame_file.h"

namespace lorvan::tools {

// A WAV file's sizes are 32-bit: at most this many frames of 480 bytes.
inline constexpr size_t kMaxWavFrames = (0xFFFFFFFFu - 44u) / (2 * 240);

// Is `path` a folder (or a link to one)? ("-" never is.)
bool IsDirectory(const std::string& path);

// Do both paths name one file? ("-" never does.)
bool SameFile(const std::string& a, const std::string& b);

// Decodes `frames` (those set in `lost` as null packets) through one new
// decoder into `path`, all or nothing. False with the reason in `error`.
bool DecodeToOutput(const std::string& path, AudioFormat format, const std::vector<FileFrame>& frames,
                    const std::vector<bool>& lost, std::string& error);

// The same into `output`, finished but not yet renamed (AudioOutput::Commit
// does that): for several outputs that are all written or none.
bool DecodeInto(AudioOutput& output, const std::string& path, AudioFormat format, const std::vector<FileFrame>& frames,
                const std::vector<bool>& lost, std::string& error);

// One stream of DecodeIntoAll: its output, the output's name, and its frames
// (those set in `lost` go in as null packets).
struct OutputJob {
  AudioOutput* output;
  const std::string* path;
  const std::vector<FileFrame>* frames;
  const std::vector<bool>* lost;
};

// Each job as DecodeInto does it, the streams together through a decoder
// bank: every output finished, none renamed. -1 when all are; else the
// first job that failed, with the reason in `error` (nothing more is written).
int DecodeIntoAll(const std::vector<OutputJob>& jobs, AudioFormat format, std::string& error);

// "N frames do not fit a WAV file ...; write raw samples with --raw".
std::string WavTooLongMessage(size_t frames);

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_DECODE_DECODE_OUTPUT_H
