#include "wav_file.h"

#include <cstdio>
#include <fstream>
#include <iterator>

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

std::vector<SoundFile> SoundFilesOfEveryFormat(const std::string& scratch_path) {
  // The first of these sample encodings each container takes.
  static const int kSubtypes[] = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_S8, SF_FORMAT_ALAW, SF_FORMAT_VORBIS,
                                  SF_FORMAT_MPEG_LAYER_III, SF_FORMAT_FLOAT};
  std::vector<SoundFile> files;
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO major{};
    major.format = i;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major);
    if (major.format == SF_FORMAT_RAW || major.format == SF_FORMAT_SD2) continue;
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    for (int subtype : kSubtypes) {
      info.format = major.format | subtype;
      if (sf_format_check(&info)) break;
      info.format = 0;
    }
    if (info.format == 0) continue;  // nothing it writes mono 8 kHz in
    SNDFILE* f = sf_open(scratch_path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) continue;
    std::vector<int16_t> pcm(800);
    for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = static_cast<int16_t>((k * 997) % 16000 - 8000);
    sf_write_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    sf_close(f);
    std::ifstream in(scratch_path, std::ios::binary);
    files.push_back({major.name, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})});
    std::remove(scratch_path.c_str());
  }
  return files;
}

}  // namespace lorvan::test
