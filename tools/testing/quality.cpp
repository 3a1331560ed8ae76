#include "tools/testing/quality.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "encoder/stream.h"
#include "interface/decoder.h"

namespace lorvan::test {

namespace {

constexpr int kFrame = 240;
constexpr int kFft = 256;
constexpr double kPi = 3.14159265358979323846;

// Power spectrum (bins 1..127, 31 Hz to 3.97 kHz) of a Hamming-windowed frame.
void PowerSpectrum(const double* x, double* power) {
  static double window[kFrame];
  static bool ready = false;
  if (!ready) {
    for (int n = 0; n < kFrame; ++n) window[n] = 0.54 - 0.46 * std::cos(2.0 * kPi * n / (kFrame - 1));
    ready = true;
  }
  for (int k = 1; k < kFft / 2; ++k) {
    double re = 0.0, im = 0.0;
    for (int n = 0; n < kFrame; ++n) {
      const double a = 2.0 * kPi * k * n / kFft;
      re += x[n] * window[n] * std::cos(a);
      im -= x[n] * window[n] * std::sin(a);
    }
    power[k] = re * re + im * im;
  }
}

}  // namespace

std::vector<int16_t> ReadWav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<int16_t> pcm;
  if (info.samplerate == 8000 && info.channels == 1) {
    pcm.resize(static_cast<size_t>(info.frames));
    pcm.resize(static_cast<size_t>(sf_readf_short(file, pcm.data(), info.frames)));
  }
  sf_close(file);
  return pcm;
}

std::vector<int16_t> DecodeFrames(const std::vector<uint8_t>& stream) {
  Decoder decoder;
  InitDecoder(decoder, 1);
  if (std::getenv("LORVAN_NO_POSTFILTER")) decoder.postfilter_on = 0;
  std::vector<int16_t> out;
  size_t at = 0;
  while (at < stream.size()) {
    uint8_t packet[kPacketBytes] = {};  // an untransmitted frame's one byte, padded to a word
    const int length = FrameBytesOf(stream[at]);
    if (at + length > stream.size()) break;
    std::copy(stream.begin() + at, stream.begin() + at + length, packet);
    at += length;
    int16_t pcm[kFrame];
    DecodeSoundFrame(decoder, packet, pcm);
    out.insert(out.end(), pcm, pcm + kFrame);
  }
  return out;
}

Quality Measure(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, int delay) {
  const size_t frames = reference.size() / kFrame;
  std::vector<double> level(frames);
  double loudest = 0.0;
  for (size_t f = 0; f < frames; ++f) {
    double e = 0.0;
    for (int n = 0; n < kFrame; ++n) e += static_cast<double>(reference[f * kFrame + n]) * reference[f * kFrame + n];
    level[f] = e;
    loudest = std::max(loudest, e);
  }
  Quality q;
  double snr_sum = 0.0, lsd_sum = 0.0;
  for (size_t f = 0; f < frames; ++f) {
    if (level[f] <= 0.0 || level[f] < loudest * 1e-4) continue;
    double x[kFrame], y[kFrame];
    double noise = 0.0;
    for (int n = 0; n < kFrame; ++n) {
      const size_t at = f * kFrame + n;
      x[n] = reference[at];
      y[n] = at + delay < decoded.size() ? decoded[at + delay] : 0.0;
      noise += (x[n] - y[n]) * (x[n] - y[n]);
    }
    const double snr = noise > 0.0 ? 10.0 * std::log10(level[f] / noise) : 35.0;
    snr_sum += std::clamp(snr, -10.0, 35.0);
    double px[kFft / 2], py[kFft / 2];
    PowerSpectrum(x, px);
    PowerSpectrum(y, py);
    // Both spectra are held to 50 dB below the reference's peak: bins the
    // reference leaves empty (above its 3.8 kHz band edge, say) count only
    // down to that depth.
    double peak = 0.0;
    for (int k = 1; k < kFft / 2; ++k) peak = std::max(peak, px[k]);
    const double floor = std::max(peak * 1e-5, 1e-3);
    double d2 = 0.0;
    for (int k = 1; k < kFft / 2; ++k) {
      const double d = 10.0 * std::log10(std::max(px[k], floor) / std::max(py[k], floor));
      d2 += d * d;
    }
    lsd_sum += std::sqrt(d2 / (kFft / 2 - 1));
    ++q.frames;
  }
  if (q.frames > 0) {
    q.seg_snr_db = snr_sum / q.frames;
    q.lsd_db = lsd_sum / q.frames;
  }
  return q;
}

BandLevel LevelIn(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, double low_dbfs,
                  double high_dbfs) {
  BandLevel band{low_dbfs, high_dbfs};
  double in = 0.0, out = 0.0;
  for (size_t f = 0; f + kFrame <= reference.size(); f += kFrame) {
    double e = 0.0, d = 0.0;
    for (size_t n = f; n < f + kFrame; ++n) {
      e += static_cast<double>(reference[n]) * reference[n];
      const double y = n < decoded.size() ? decoded[n] : 0.0;
      d += y * y;
    }
    const double dbfs = 10.0 * std::log10(e / kFrame / (32768.0 * 32768.0) + 1e-30);
    if (dbfs < low_dbfs || dbfs >= high_dbfs) continue;
    in += e;
    out += d;
    ++band.frames;
  }
  if (band.frames > 0) band.gain_db = 10.0 * std::log10((out + 1e-9) / in);
  return band;
}

void LevelByBand(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
                 BandLevel bands[kLevelBands]) {
  for (int b = 0; b < kLevelBands; ++b) bands[b] = LevelIn(reference, decoded, -50.0 + 10.0 * b, -40.0 + 10.0 * b);
}

RoundTrip EncodeAndDecode(const std::vector<int16_t>& pcm, const lorvan::encoder::EncoderOptions& options) {
  RoundTrip r;
  lorvan::encoder::EncodeSignal(options, pcm.data(), pcm.size(), r.stream);
  r.decoded = DecodeFrames(r.stream);
  r.quality = Measure(pcm, r.decoded, 0);
  return r;
}

}  // namespace lorvan::test
