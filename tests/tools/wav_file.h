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

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_TOOLS_WAV_FILE_H
