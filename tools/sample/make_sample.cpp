// Writes the bundled sample stream: frames with speech-like parameters, made
// without an encoder. Two talk spurts of syllables (vowel formants turned into
// LSP codebook rows, a voiced pitch contour, gains chosen by decoding), a
// pause of SID and untransmitted frames between them, and one frame with an
// invalid lag code. Everything is fixed, so the output is the same each run.
// Usage: lorvan_make_sample OUTPUT.bit
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "encoder/pack.h"
#include "bitstream/unpack.h"
#include "interface/decoder.h"
#include "tables/acb_codebooks.h"
#include "tables/lsp_codebooks.h"
#include "tables/lsp_tables.h"

namespace {

using namespace lorvan;

constexpr double kPi = 3.14159265358979323846;
constexpr double kFs = 8000.0;

// A sound: four formants (Hz), whether the glottis buzzes, and its level
// as the RMS of the decoded samples.
struct Phone {
  char name;
  double formant[4];
  double bandwidth[4];
  bool voiced;
  double rms;
};

constexpr Phone kPhones[] = {
    {'a', {730, 1090, 2440, 3400}, {90, 110, 160, 250}, true, 3200},
    {'e', {530, 1840, 2480, 3400}, {70, 110, 160, 250}, true, 2800},
    {'i', {280, 2250, 2950, 3550}, {60, 120, 180, 250}, true, 2300},
    {'o', {570, 860, 2410, 3300}, {80, 100, 160, 250}, true, 3000},
    {'u', {310, 870, 2240, 3300}, {60, 100, 160, 250}, true, 2200},
    {'l', {360, 1300, 2600, 3400}, {90, 200, 250, 300}, true, 1100},
    {'m', {260, 1100, 2200, 3300}, {80, 300, 300, 300}, true, 800},
    {'n', {260, 1500, 2500, 3400}, {80, 300, 300, 300}, true, 800},
    {'s', {1800, 2700, 3300, 3750}, {400, 300, 300, 300}, false, 500},
};

const Phone& PhoneNamed(char name) {
  for (const Phone& p : kPhones) {
    if (p.name == name) return p;
  }
  return kPhones[0];
}

// The ten LSP values (codec units: 256 is half the sampling rate) of the
// all-pole filter with these resonances and a gentle low-pass tilt.
std::array<double, 10> FormantLsp(const double formant[4], const double bandwidth[4]) {
  // A(z) = product of the resonators, a[0] = 1.
  std::vector<double> a = {1.0};
  auto multiply = [&a](double c1, double c2) {
    std::vector<double> out(a.size() + 2, 0.0);
    for (size_t k = 0; k < a.size(); ++k) {
      out[k] += a[k];
      out[k + 1] += c1 * a[k];
      out[k + 2] += c2 * a[k];
    }
    a = out;
  };
  for (int k = 0; k < 4; ++k) {
    const double r = std::exp(-kPi * bandwidth[k] / kFs);
    multiply(-2.0 * r * std::cos(2.0 * kPi * formant[k] / kFs), r * r);
  }
  multiply(-1.3, 0.4225);  // two real poles at 0.65: the falling slope of voice
  // P and Q on the unit circle, with the linear phase of order 11 removed:
  // their zeros are Re and Im of e^{j 5.5 w} A(e^{jw}).
  auto pq = [&a](double w, bool q) {
    double re = 0.0, im = 0.0;
    for (size_t k = 0; k < a.size(); ++k) {
      re += a[k] * std::cos((5.5 - static_cast<double>(k)) * w);
      im += a[k] * std::sin((5.5 - static_cast<double>(k)) * w);
    }
    return q ? im : re;
  };
  std::vector<double> roots;
  const int steps = 4096;
  for (int qi = 0; qi < 2; ++qi) {
    const bool q = qi == 1;
    for (int i = 1; i < steps - 1; ++i) {
      double lo = kPi * i / steps, hi = kPi * (i + 1) / steps;
      if ((pq(lo, q) > 0) == (pq(hi, q) > 0)) continue;
      for (int it = 0; it < 50; ++it) {
        const double mid = 0.5 * (lo + hi);
        if ((pq(mid, q) > 0) == (pq(lo, q) > 0))
          lo = mid;
        else
          hi = mid;
      }
      roots.push_back(0.5 * (lo + hi));
    }
  }
  std::array<double, 10> lsp{};
  std::sort(roots.begin(), roots.end());
  for (size_t k = 0; k < 10 && k < roots.size(); ++k) lsp[k] = roots[k] * 256.0 / kPi;
  return lsp;
}

// Codebook rows whose sum with the prediction from `prev` comes nearest `target`.
void ChooseLspIndex(const std::array<double, 10>& target, const float prev[10], int32_t index[3]) {
  double residual[10];
  for (int k = 0; k < 10; ++k) {
    residual[k] = target[k] - (LspMeanTable[k] + 0.375 * (prev[k] - LspMeanTable[k]));
  }
  auto best = [&residual](const float* table, int width, int first) {
    int best_row = 0;
    double best_error = 1e30;
    for (int row = 0; row < 256; ++row) {
      double error = 0.0;
      for (int k = 0; k < width; ++k) {
        const double d = residual[first + k] - table[row * width + k];
        error += d * d;
      }
      if (error < best_error) best_error = error, best_row = row;
    }
    return best_row;
  };
  index[0] = best(&LspBandTable0[0][0], 3, 0);
  index[1] = best(&LspBandTable1[0][0], 3, 3);
  index[2] = best(&LspBandTable2[0][0], 4, 6);
}

// The gain row nearest a single tap of `gain` one period back.
int32_t ChooseGainRow(bool short_table, double gain) {
  const float(*table)[5] = short_table ? AcbGainTable85 : AcbGainTable170;
  const int rows = short_table ? 85 : 170;
  int32_t best_row = 0;
  double best_error = 1e30;
  for (int row = 0; row < rows; ++row) {
    double error = 0.0;
    for (int k = 0; k < 5; ++k) {
      const double want = k == 2 ? gain : 0.0;
      error += (table[row][k] - want) * (table[row][k] - want);
    }
    if (error < best_error) best_error = error, best_row = row;
  }
  return best_row;
}

double Rms(const int16_t* pcm) {
  double sum = 0.0;
  for (int i = 0; i < kFrameSamples; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
  return std::sqrt(sum / kFrameSamples);
}

// Decodes `bytes` on a copy of the decoder and gives the frame's RMS.
double TrialRms(const Decoder& decoder, const uint8_t* bytes) {
  Decoder trial = decoder;
  int16_t pcm[kFrameSamples];
  DecodeSoundFrame(trial, bytes, pcm);
  return Rms(pcm);
}

struct Writer {
  Decoder decoder;
  std::vector<uint8_t> file;
  std::mt19937 rng{20240611};
  int frames = 0;

  uint32_t Draw(uint32_t n) { return rng() % n; }  // fixed on every platform, unlike the distributions

  void Emit(const uint8_t* bytes) {
    file.insert(file.end(), bytes, bytes + FrameBytes(bytes[0] & 3));
    int16_t pcm[kFrameSamples];
    DecodeSoundFrame(decoder, bytes, pcm);
    ++frames;
  }

  void Untransmitted(int count) {
    for (int i = 0; i < count; ++i) {
      const uint8_t frame[2] = {3, 0};
      Emit(frame);
    }
  }

  // A SID frame of a soft, slightly low-pass noise at about `rms`.
  void Sid(double rms) {
    static constexpr double kNoiseFormant[4] = {500, 1500, 2500, 3400};
    static constexpr double kNoiseBandwidth[4] = {900, 1000, 1000, 1000};
    FrameParams p{};
    p.frame_class = FrameSid;
    ChooseLspIndex(FormantLsp(kNoiseFormant, kNoiseBandwidth), decoder.state.prev_lsp, p.lsp_index);
    // The noise level settles over a few frames: judge it where it has.
    uint8_t best[24]{};
    double best_error = 1e30;
    for (int g = 0; g < 64; ++g) {
      p.sid_gain_index = g;
      FrameCodes codes;
      CodesFromParams(p, Rate6300, codes);
      uint8_t bytes[24];
      PackFrame(codes, bytes);
      Decoder trial = decoder;
      int16_t pcm[kFrameSamples];
      DecodeSoundFrame(trial, bytes, pcm);
      const uint8_t untransmitted[2] = {3, 0};
      double level = 0.0;
      for (int k = 0; k < 6; ++k) {
        DecodeSoundFrame(trial, untransmitted, pcm);
        if (k >= 3) level += Rms(pcm) / 3.0;
      }
      const double error = std::fabs(std::log((level + 1.0) / rms));
      if (error < best_error) best_error = error, std::copy(bytes, bytes + 24, best);
    }
    Emit(best);
  }

  // One active frame: formants, pitch (Hz), level; `invalid` spoils its second lag code.
  void Active(int32_t rate, const double formant[4], const double bandwidth[4], bool voiced, double f0, double f0_end,
              double rms, bool invalid = false) {
    FrameParams p{};
    p.frame_class = FrameActive;
    ChooseLspIndex(FormantLsp(formant, bandwidth), decoder.state.prev_lsp, p.lsp_index);
    for (int h = 0; h < 2; ++h) {
      // The lag follows the contour through the frame; odd subframes fine-tune it.
      const double f_even = f0 + (f0_end - f0) * (2 * h) / 4.0;
      const double f_odd = f0 + (f0_end - f0) * (2 * h + 1) / 4.0;
      const int32_t lag = static_cast<int32_t>(std::lround(kFs / f_even));
      p.open_loop_lag[h] = std::min<int32_t>(141, std::max<int32_t>(18, lag));
      const int32_t odd_lag = static_cast<int32_t>(std::lround(kFs / f_odd));
      p.subframes[2 * h].lag_offset = 1;
      p.subframes[2 * h + 1].lag_offset = std::min(3, std::max(0, odd_lag - p.open_loop_lag[h] + 1));
    }
    for (int i = 0; i < 4; ++i) {
      SubframeParams& s = p.subframes[i];
      s.grid = static_cast<int32_t>(Draw(2));
      if (rate == Rate5300) {
        s.positions = static_cast<int32_t>(Draw(4096));
        s.signs = static_cast<int32_t>(Draw(16));
      } else {
        s.positions = static_cast<int32_t>(Draw((i & 1) ? 142506 : 593775));
        s.signs = static_cast<int32_t>(Draw((i & 1) ? 32 : 64));
      }
    }
    // Strongest voicing first; less where the past excitation through this
    // filter would already be too loud for the level wanted.
    static constexpr double kVoicing[] = {0.8, 0.65, 0.5, 0.35, 0.2, 0.0};
    uint8_t best[24]{};
    double best_error = 1e30;
    for (double voicing : kVoicing) {
      if (!voiced && voicing > 0.0) continue;
      for (int i = 0; i < 4; ++i) {
        SubframeParams& s = p.subframes[i];
        const bool short_table = GainTableRows(rate, p.open_loop_lag[i >> 1]) == 85;
        s.gain_index = voicing > 0.0 ? ChooseGainRow(short_table, voicing) : 0;
        s.train = short_table && voicing > 0.0 ? 1 : 0;
      }
      for (int amp = 0; amp < 24; ++amp) {
        for (SubframeParams& s : p.subframes) s.amp_index = amp;
        FrameCodes codes;
        if (!CodesFromParams(p, rate, codes)) continue;
        uint8_t bytes[24];
        PackFrame(codes, bytes);
        const double error = std::fabs(std::log((TrialRms(decoder, bytes) + 1.0) / rms));
        if (error < best_error) best_error = error, std::copy(bytes, bytes + 24, best);
      }
      if (best_error < std::log(1.4)) break;
    }
    if (invalid) {
      // Open-loop lag code 126 is outside the lag range: the decoder conceals the frame.
      FrameCodes codes;
      for (SubframeParams& s : p.subframes) s.amp_index = 12;
      CodesFromParams(p, rate, codes);
      codes.lag_code[1] = 126;
      PackFrame(codes, best);
    }
    Emit(best);
  }

  // A talk spurt: phones with their lengths in frames and rates, a pitch
  // contour through evenly spaced points (Hz), and the frame (counted within
  // the spurt; -1 for none) that arrives with an invalid lag code.
  struct Segment {
    char phone;
    int frames;
    int32_t rate;
  };
  void Spurt(const std::vector<Segment>& segments, const std::vector<double>& f0_points, int invalid_at) {
    int total = 0;
    for (const Segment& s : segments) total += s.frames;
    auto f0_at = [&](double t) {  // t in frames from the spurt's start
      const double x = t / total * (f0_points.size() - 1);
      const size_t k = std::min(f0_points.size() - 2, static_cast<size_t>(x));
      return f0_points[k] + (f0_points[k + 1] - f0_points[k]) * (x - k);
    };
    int n = 0;
    for (size_t si = 0; si < segments.size(); ++si) {
      const Phone& ph = PhoneNamed(segments[si].phone);
      const Phone& next = PhoneNamed(si + 1 < segments.size() ? segments[si + 1].phone : segments[si].phone);
      for (int f = 0; f < segments[si].frames; ++f, ++n) {
        // The last frame of a phone glides halfway to the next one.
        const double glide = f == segments[si].frames - 1 && si + 1 < segments.size() ? 0.5 : 0.0;
        double formant[4], bandwidth[4];
        for (int k = 0; k < 4; ++k) {
          formant[k] = ph.formant[k] + glide * (next.formant[k] - ph.formant[k]);
          bandwidth[k] = ph.bandwidth[k] + glide * (next.bandwidth[k] - ph.bandwidth[k]);
        }
        double level = ph.rms;
        if (n == 0) level *= 0.5;                        // onset
        if (n == total - 1) level *= 0.4;                // offset
        if (ph.voiced && f == 0 && n > 0) level *= 0.8;  // into a vowel
        Active(segments[si].rate, formant, bandwidth, ph.voiced, f0_at(n), f0_at(n + 1), level, n == invalid_at);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.bit\n", argv[0]);
    return 2;
  }
  Writer w;
  InitDecoder(w.decoder, 1);
  // Room noise before the speaker starts.
  w.Sid(60);
  w.Untransmitted(3);
  // "salomi" at 6.3 kbit/s, pitch rising on the stress and falling to the end.
  w.Spurt({{'s', 3, Rate6300},
           {'a', 7, Rate6300},
           {'l', 2, Rate6300},
           {'o', 7, Rate6300},
           {'m', 2, Rate6300},
           {'i', 8, Rate6300}},
          {125, 145, 120, 100}, -1);
  // A pause: SID, untransmitted frames, a SID update, untransmitted frames.
  w.Sid(60);
  w.Untransmitted(7);
  w.Sid(45);
  w.Untransmitted(6);
  // "semanula" at 5.3 kbit/s, the last syllable back at 6.3; one frame of
  // the stressed vowel arrives with an invalid lag code.
  w.Spurt({{'s', 3, Rate5300},
           {'e', 6, Rate5300},
           {'m', 2, Rate5300},
           {'a', 8, Rate5300},
           {'n', 2, Rate5300},
           {'u', 7, Rate5300},
           {'l', 2, Rate6300},
           {'a', 9, Rate6300}},
          {115, 150, 130, 110, 95}, 13);
  w.Sid(45);
  w.Untransmitted(5);

  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(w.file.data(), 1, w.file.size(), out) != w.file.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  std::printf("%s: %d frames, %zu bytes\n", argv[1], w.frames, w.file.size());
  return 0;
}
