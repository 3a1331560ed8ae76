// Prints the round-trip figures of WAV files at both rates, with and
// without silence compression: lorvan_encoder_quality FILE.wav ...
//
// lorvan_encoder_quality --compare INPUT.wav DECODED.wav compares a decoded
// file with its input, sample for sample, and prints one line of key=value
// figures (scripts/encoder-quality.sh reads it): seg_snr, lsd and frames as
// in the round trips, then for each loudness band of the input (and for the
// quiet band -50..-30 dBFS as a whole) the decoded level against the
// input's in dB and the frames in the band, as level_LOW_HIGH=DB/FRAMES.

#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "encoder/stream.h"
#include "tools/testing/quality.h"

namespace {

void PrintBand(const lorvan::test::BandLevel& b) {
  std::printf(" level_%.0f_%.0f=%.3f/%d", b.low_dbfs, b.high_dbfs, b.gain_db, b.frames);
}

int Compare(const char* input, const char* decoded) {
  const std::vector<int16_t> x = lorvan::test::ReadWav(input), y = lorvan::test::ReadWav(decoded);
  if (x.empty() || y.empty()) {
    std::fprintf(stderr, "%s: not 8 kHz mono\n", x.empty() ? input : decoded);
    return 1;
  }
  const lorvan::test::Quality q = lorvan::test::Measure(x, y, 0);
  std::printf("seg_snr=%.3f lsd=%.3f frames=%d", q.seg_snr_db, q.lsd_db, q.frames);
  PrintBand(lorvan::test::LevelIn(x, y, -50.0, -30.0));
  lorvan::test::BandLevel bands[lorvan::test::kLevelBands];
  lorvan::test::LevelByBand(x, y, bands);
  for (const lorvan::test::BandLevel& b : bands) PrintBand(b);
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--compare") return Compare(argv[2], argv[3]);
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
