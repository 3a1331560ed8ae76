#ifndef LORVAN_TOOLS_COMMON_AUDIO_OUTPUT_H
#define LORVAN_TOOLS_COMMON_AUDIO_OUTPUT_H

// Decoded audio out to a file or standard output: 8 kHz mono 16-bit, as a
// WAV file or as bare little-endian samples.

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lorvan::tools {

enum class AudioFormat { Wav, Raw };

// Raw when asked for or when the name ends in .raw or .pcm (any case); WAV otherwise.
AudioFormat FormatForOutput(const std::string& path, bool raw);

// A regular file never exists half-written under its name: the samples go
// to a temporary file beside it (in the directory a symbolic link points
// into), which Commit syncs and renames over the name. Without Commit the
// temporary file is removed and an earlier file of that name is left as it
// was. "-" is standard output; a device or pipe is written in place.
class AudioOutput {
 public:
  AudioOutput() = default;
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Each returns false on failure and says why in `error` (the caller names the file).
  bool Open(const std::string& path, AudioFormat format, std::string& error);
  bool Write(const int16_t* samples, size_t count, std::string& error);
  bool Commit(std::string& error);

  // The memory behind a WAV file that goes to a pipe: libsndfile seeks back
  // to finish the header, which a pipe cannot do.
  struct Memory {
    std::vector<uint8_t> bytes;
    size_t position = 0;
  };

 private:
  void Discard();

  SNDFILE* file_ = nullptr;
  std::string target_;     // the final name of a regular file
  std::string temp_path_;  // beside it, until renamed
  int fd_ = -1;            // the temporary file, or the device or pipe written in place
  bool owns_fd_ = false;   // false for standard output
  bool in_memory_ = false;
  Memory memory_;
};

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_COMMON_AUDIO_OUTPUT_H
