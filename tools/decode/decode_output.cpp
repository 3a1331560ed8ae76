#include "tools/decode/decode_output.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "tools/io/decode_frames.h"

namespace lorvan::tools {

namespace {

constexpr size_t kFramesPerWrite = 64;

}  // namespace

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return path != "-" && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return a != "-" && b != "-" && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool DecodeInto(AudioOutput& output, const std::string& path, AudioFormat format, const std::vector<FileFrame>& frames,
                const std::vector<bool>& lost, std::string& error) {
  if (!output.Open(path, format, error)) return false;
  std::vector<int16_t> chunk;
  chunk.reserve(kFramesPerWrite * LORVAN_DECODER_FRAME_SAMPLES);
  auto flush = [&]() {
    const bool ok = chunk.empty() || output.Write(chunk.data(), chunk.size(), error);
    chunk.clear();
    return ok;
  };
  const bool decoded = DecodeFrames(frames, lost, [&](const int16_t* pcm, const lorvan_outcome&) {
    chunk.insert(chunk.end(), pcm, pcm + LORVAN_DECODER_FRAME_SAMPLES);
    return chunk.size() < chunk.capacity() || flush();
  });
  if (!decoded && error.empty()) error = "out of memory for a decoder";
  return decoded && flush() && output.Finish(error);
}

bool DecodeToOutput(const std::string& path, AudioFormat format, const std::vector<FileFrame>& frames,
                    const std::vector<bool>& lost, std::string& error) {
  AudioOutput output;
  return DecodeInto(output, path, format, frames, lost, error) && output.Commit(error);
}

std::string WavTooLongMessage(size_t frames) {
  return FramesText(frames) + " do not fit a WAV file (at most " + std::to_string(kMaxWavFrames) +
         "); write raw samples with --raw";
}

}  // namespace lorvan::tools
