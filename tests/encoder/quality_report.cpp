// Prints the round-trip figures of WAV files at both rates, with and
// without silence compression: lorvan_encoder_quality FILE.wav ...

#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "encoder/stream.h"
#include "tools/testing/quality.h"

int main(int argc, char** argv) {
  struct Mode {
    const char* name;
    lorvan::encoder::EncoderOptions options;
  };
  const Mode modes[] = {
      {"6.3", {lorvan::Rate6300, false}},
      {"6.3+dtx", {lorvan::Rate6300, true}},
      {"5.3", {lorvan::Rate5300, false}},
      {"5.3+dtx", {lorvan::Rate5300, true}},
  };
  double total_snr[4] = {}, total_lsd[4] = {}, total_rate[4] = {};
  int files = 0;
  for (int a = 1; a < argc; ++a) {
    const std::vector<int16_t> pcm = lorvan::test::ReadWav(argv[a]);
    if (pcm.empty()) {
      std::fprintf(stderr, "%s: not 8 kHz mono\n", argv[a]);
      return 1;
    }
    ++files;
    std::printf("%s\n", argv[a]);
    for (int m = 0; m < 4; ++m) {
      const lorvan::test::RoundTrip r = lorvan::test::EncodeAndDecode(pcm, modes[m].options);
      const double seconds = lorvan::encoder::FramesFor(pcm.size()) * 0.03;
      const double kbps = r.stream.size() * 8.0 / seconds / 1000.0;
      std::printf("  %-8s segSNR %6.2f dB  LSD %5.2f dB  %5.2f kbit/s  (%d frames)\n", modes[m].name,
                  r.quality.seg_snr_db, r.quality.lsd_db, kbps, r.quality.frames);
      if (const char* dir = std::getenv("LORVAN_DUMP_DIR")) {
        // The decoded speech, for listening.
        std::string name = std::string(argv[a]);
        name = std::string(dir) + "/" + name.substr(name.find_last_of('/') + 1) + "." + modes[m].name + ".wav";
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        if (SNDFILE* f = sf_open(name.c_str(), SFM_WRITE, &info)) {
          sf_writef_short(f, r.decoded.data(),
                          static_cast<sf_count_t>(pcm.size()));
          sf_close(f);
        }
      }
      total_snr[m] += r.quality.seg_snr_db;
      total_lsd[m] += r.quality.lsd_db;
      total_rate[m] += kbps;
    }
  }
  if (files > 1) {
    std::printf("mean of %d files\n", files);
    for (int m = 0; m < 4; ++m) {
      std::printf("  %-8s segSNR %6.2f dB  LSD %5.2f dB  %5.2f kbit/s\n", modes[m].name, total_snr[m] / files,
                  total_lsd[m] / files, total_rate[m] / files);
    }
  }
  return 0;
}
