#include "wav_file.h"

namespace lorvan::test {

Wav ReadWav(const std::string& path) {
  Wav w;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &w.info);
  if (f == nullptr) return w;
  w.samples.resize(static_cast<size_t>(w.info.frames));
  w.ok = sf_read_short(f, w.samples.data(), w.info.frames) == w.info.frames;
  sf_close(f);
  return w;
}

}  // namespace lorvan::test
