#ifndef LORVAN_TOOLS_TESTING_QUALITY_H
#define LORVAN_TOOLS_TESTING_QUALITY_H

// Round trips through the real decoder and the figures that judge them.

#include <cstdint>
#include <string>
#include <vector>

#include "encoder/frame_encoder.h"

namespace lorvan::test {

// 8 kHz mono 16-bit samples of a WAV file; empty if it cannot be read.
std::vector<int16_t> ReadWav(const std::string& path);

// Decodes a stream file's bytes (frames in their own lengths) with one
// decoder, 240 samples a frame.
std::vector<int16_t> DecodeFrames(const std::vector<uint8_t>& stream);

struct Quality {
  double seg_snr_db = 0.0;  // mean over speech frames of the frame SNR, each held to -10..35 dB
  double lsd_db = 0.0;      // mean over speech frames of the rms log-spectral difference
  int frames = 0;           // speech frames measured
};

// Compares `reference` with `decoded` delayed by `delay` samples, over the
// 30 ms frames of the reference whose level lies within 40 dB of its loudest.
Quality Measure(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, int delay);

// The decoded level against the input's over the 30 ms frames of the input
// whose level lies in each band (dBFS, lower bound inclusive): the ratio of
// the summed energies, in dB, and how many frames fell in the band.
struct BandLevel {
  double low_dbfs, high_dbfs;
  double gain_db = 0.0;
  int frames = 0;
};
inline constexpr int kLevelBands = 5;
// -50..-40, -40..-30, -30..-20, -20..-10, -10..0 dBFS.
void LevelByBand(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
                 BandLevel bands[kLevelBands]);
// The same over one band of any bounds.
BandLevel LevelIn(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, double low_dbfs,
                  double high_dbfs);

// Encodes `pcm` with `options` and decodes it again.
struct RoundTrip {
  std::vector<uint8_t> stream;
  std::vector<int16_t> decoded;
  Quality quality;
};
RoundTrip EncodeAndDecode(const std::vector<int16_t>& pcm, const lorvan::encoder::EncoderOptions& options);

}  // namespace lorvan::test

#endif  // LORVAN_TOOLS_TESTING_QUALITY_H
