#ifndef LORVAN_TESTS_TOOLS_WAV_FILE_H
#define LORVAN_TESTS_TOOLS_WAV_FILE_H

// A WAV file the tools wrote, read back with libsndfile.

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lorvan::test {

struct Wav {
  bool ok = false;
  SF_INFO info{};
  std::vector<int16_t> samples;
};

Wav ReadWav(const std::string& path);

// A tenth of a second of sound in every container libsndfile writes that
// its content tells apart (all but headerless raw samples and Sound
// Designer II, whose header lives in a resource fork): libsndfile's name
// of the format, and the file's bytes.
struct SoundFile {
  std::string format;
  std::vector<uint8_t> bytes;
};
std::vector<SoundFile> SoundFilesOfEveryFormat(const std::string& scratch_path);

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_TOOLS_WAV_FILE_H
