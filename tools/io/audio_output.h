#ifndef LORVAN_TOOLS_IO_AUDIO_OUTPUT_H
#define LORVAN_TOOLS_IO_AUDIO_OUTPUT_H

// Decoded audio out to a file or standard output: 8 kHz mono 16-bit, as a
// WAV file or as bare little-endian samples.

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/io/output_file.h"

namespace lorvan::tools {

enum class AudioFormat { Wav, Raw };

// Raw when asked for or when the name ends in .raw or .pcm (any case); WAV otherwise.
AudioFormat FormatForOutput(const std::string& path, bool raw);

// The name libsndfile gives the format of `data` when it opens it as a
// sound file ("WAV (NIST Sphere)"), by its content alone, or empty when it
// does not. Data that starts with an MPEG frame sync is asked about only
// when a whole MPEG audio frame header follows (StartsWithMpegHeader).
std::string SoundFileFormat(const uint8_t* data, size_t size);
bool StartsWithMpegHeader(const uint8_t* data, size_t size);

// All or nothing, as OutputFile writes: a regular file never exists
// half-written under its name; "-" is standard output; a device or pipe is
// written in place.
class AudioOutput {
 public:
  AudioOutput() = default;
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Each returns false on failure and says why in `error` (the caller names the file).
  bool Open(const std::string& path, AudioFormat format, std::string& error);
  bool Write(const int16_t* samples, size_t count, std::string& error);
  // As OutputFile's: Finish completes the file but for its rename, Commit
  // renames it (finishing it first if need be).
  bool Finish(std::string& error);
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
  OutputFile output_;
  bool in_memory_ = false;
  bool finished_ = false;
  Memory memory_;
};

// Lets the process hold `count` more files open at once, raising its soft
// limit towards the hard one: many streams' outputs are held open together
// until all are complete, and a default soft limit of 1024 is soon reached.
void AllowOpenFiles(size_t count);

// Opens the sound file held in `memory` for reading (libsndfile finds its
// format); `memory` must outlive the file. Null when libsndfile cannot.
SNDFILE* OpenSoundInMemory(AudioOutput::Memory& memory, SF_INFO& info);

// Does the header of an open sound file announce more than the file holds
// (a file cut short)? libsndfile then reads what is there.
bool AnnouncesMoreThanItHolds(SNDFILE* file);

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_IO_AUDIO_OUTPUT_H
