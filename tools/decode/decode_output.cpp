#include "tools/decode/decode_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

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

int DecodeIntoAll(const std::vector<OutputJob>& jobs, AudioFormat format, std::string& error) {
  AllowOpenFiles(jobs.size());
  for (size_t k = 0; k < jobs.size(); ++k) {
    if (!jobs[k].output->Open(*jobs[k].path, format, error)) return static_cast<int>(k);
  }
  std::vector<std::vector<int16_t>> chunks(jobs.size());
  std::vector<FrameSequence> sequences;
  for (size_t k = 0; k < jobs.size(); ++k) {
    chunks[k].reserve(kFramesPerWrite * LORVAN_DECODER_FRAME_SAMPLES);
    sequences.push_back({jobs[k].frames, jobs[k].lost});
  }
  // The first stream whose writing failed; once one has, nothing more is written.
  size_t failed = jobs.size();
  std::string failure;
  const auto flush = [&](size_t k) {
    if (failed == jobs.size() && !chunks[k].empty() &&
        !jobs[k].output->Write(chunks[k].data(), chunks[k].size(), failure)) {
      failed = k;
    }
    chunks[k].clear();
  };
  DecodeSequences(sequences, [&](size_t k, size_t, const int16_t* pcm, const lorvan_outcome&) {
    if (failed != jobs.size()) return;
    chunks[k].insert(chunks[k].end(), pcm, pcm + LORVAN_DECODER_FRAME_SAMPLES);
    if (chunks[k].size() == chunks[k].capacity()) flush(k);
  });
  for (size_t k = 0; k < jobs.size() && failed == jobs.size(); ++k) {
    flush(k);
    if (failed == jobs.size() && !jobs[k].output->Finish(failure)) failed = k;
  }
  if (failed == jobs.size()) return -1;
  error = failure;
  return static_cast<int>(failed);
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
