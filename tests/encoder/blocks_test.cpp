// The encoder's blocks against the decoder's: what the encoder chooses, the
// decoder's own blocks rebuild.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "encoder/adaptive_search.h"
#include "encoder/algebraic_search.h"
#include "encoder/gain.h"
#include "encoder/lpc_analysis.h"
#include "encoder/lsp_conversion.h"
#include "encoder/lsp_quantiser.h"
#include "encoder/multipulse_search.h"
#include "excitation/excitation.h"
#include "lsp/lsp.h"
#include "tools/testing/quality.h"
#include "tables/gain_tables.h"
#include "tables/lsp_tables.h"
#include "tables/pulse_tables.h"

namespace lorvan::test {
namespace {

using namespace lorvan::encoder;

// Log-spectral distance in dB between two all-pole envelopes.
double EnvelopeDistance(const float a[10], const float b[10]) {
  double sum = 0.0;
  const int bins = 128;
  for (int k = 0; k < bins; ++k) {
    const double w = 3.14159265358979 * (k + 0.5) / bins;
    double power[2];
    for (int f = 0; f < 2; ++f) {
      const float* c = f == 0 ? a : b;
      double re = 1.0, im = 0.0;
      for (int j = 0; j < 10; ++j) {
        re -= c[j] * std::cos(w * (j + 1));
        im += c[j] * std::sin(w * (j + 1));
      }
      power[f] = re * re + im * im;
    }
    const double d = 10.0 * std::log10(power[0] / power[1]);
    sum += d * d;
  }
  return std::sqrt(sum / bins);
}

TEST(LspConversion, MeanVectorComesBackFromItsPredictor) {
  float a[10];
  std::memcpy(a, LspMeanTable, sizeof a);
  LspToLpc(a);
  float lsp[10];
  ASSERT_TRUE(LpcToLsp(a, lsp));
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(lsp[i], LspMeanTable[i], 0.05) << i;
}

TEST(LspConversion, DecoderRebuildsTheEnvelopeOfAnalysedSpeech) {
  const std::vector<int16_t> pcm = ReadWav(std::string(LORVAN_ENCODER_DATA_DIR) + "/male.wav");
  ASSERT_GT(pcm.size(), 8000u);
  int frames = 0;
  for (size_t at = 0; at + 180 <= pcm.size(); at += 180) {
    float x[180];
    double energy = 0.0;
    for (int n = 0; n < 180; ++n) energy += (x[n] = pcm[at + n]) * static_cast<double>(pcm[at + n]);
    if (energy < 180.0 * 100.0 * 100.0) continue;  // speech only
    double r[11];
    float a[10];
    WindowedAutocorrelation(x, r);
    LevinsonDurbin(r, a);
    ExpandBandwidth(a, 0.994);
    float v[10];
    ASSERT_TRUE(LpcToLsp(a, v)) << at;
    for (int i = 1; i < 10; ++i) ASSERT_GT(v[i], v[i - 1]);
    LspToLpc(v);
    EXPECT_LT(EnvelopeDistance(a, v), 0.3) << at;
    ++frames;
  }
  EXPECT_GT(frames, 20);
}

TEST(LspConversion, RefusesAPredictorWithoutTenRoots) {
  float a[10] = {1.9f, -0.2f, 0.5f, 0.7f, -0.1f, 0.3f, 0.9f, 0.2f, -0.6f, 0.4f};  // unstable
  float lsp[10] = {};
  EXPECT_FALSE(LpcToLsp(a, lsp));
  EXPECT_EQ(lsp[0], 0.0f);
}

TEST(LspQuantiser, QuantisedVectorIsTheDecodersAndCloseToTheTarget) {
  // A vector the codebooks can nearly reach: the mean moved a little.
  float prev[10], target[10];
  std::memcpy(prev, LspMeanTable, sizeof prev);
  for (int i = 0; i < 10; ++i) target[i] = LspMeanTable[i] + 3.0f * std::sin(i * 1.3f);
  int32_t index[3];
  float quantised[10];
  QuantiseLsp(target, prev, index, quantised);
  float decoded[10];
  DecodeLsp(decoded, prev, index, 0);
  EXPECT_EQ(0, std::memcmp(decoded, quantised, sizeof decoded));
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(quantised[i], target[i], 2.5) << i;
}

struct PositionCase {
  int grid, pulses;
  int slots[6];
  int32_t code;
};

TEST(MultipulsePositions, CodesMatchTheDecodersScan) {
  const PositionCase cases[] = {
      {0, 6, {0, 1, 2, 3, 4, 5}, 0},
      {0, 6, {24, 25, 26, 27, 28, 29}, 593774},
      {0, 5, {25, 26, 27, 28, 29}, 142505},
      {1, 6, {0, 9, 11, 18, 22, 25}, 100000},  // pulses at 1, 19, 23, 37, 45, 51
  };
  for (const PositionCase& c : cases) EXPECT_EQ(PositionCode(c.slots, c.pulses), c.code) << c.code;

  // Every code the encoder makes places exactly its pulses in the decoder.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    const int pulses = trial % 2 ? 5 : 6;
    int slots[6];
    bool taken[30] = {};
    for (int k = 0; k < pulses; ++k) {
      int s;
      do s = static_cast<int>(rng() % 30); while (taken[s]);
      taken[s] = true;
    }
    for (int s = 0, k = 0; s < 30; ++s)
      if (taken[s]) slots[k++] = s;
    FrameParams frame{};
    frame.open_loop_lag[0] = frame.open_loop_lag[1] = 100;
    SubframeParams& sub = frame.subframes[trial % 2];
    sub.grid = trial / 2 % 2;
    sub.positions = PositionCode(slots, pulses);
    sub.signs = static_cast<int32_t>(rng() % (1u << pulses));
    float e[60] = {};
    DecodeFixedExcitation(e, frame, Rate6300, trial % 2);
    for (int n = 0, k = 0; n < 60; ++n) {
      const bool pulse = (n - sub.grid) % 2 == 0 && n >= sub.grid && taken[(n - sub.grid) / 2];
      if (!pulse) {
        ASSERT_EQ(e[n], 0.0f) << trial << " at " << n;
        continue;
      }
      const bool negative = (sub.signs >> (pulses - 1 - k)) & 1;
      ASSERT_EQ(e[n], negative ? -2.0f : 2.0f) << trial << " at " << n;
      ++k;
    }
  }
}

// A codeword built by the decoder, seen through a plain delta response:
// the search has to find it again, whatever it is.
struct CodewordCase {
  int32_t rate;
  int subframe;
  int open_loop_lag;
  int32_t gain_index;  // picks the 5.3 kbit/s sharpening
  SubframeParams sub;
};

TEST(FixedCodebookSearch, FindsTheCodewordTheDecoderBuilt) {
  const CodewordCase cases[] = {
      {Rate6300, 0, 100, 0, {1, 0, 0, 14, 1, 0b101100, 100000}},
      {Rate6300, 1, 100, 0, {1, 0, 0, 10, 0, 0b10011, 142505}},
      {Rate6300, 0, 23, 0, {1, 0, 1, 12, 0, 0b110001, 4321}},     // pulse train at 23
      {Rate5300, 0, 100, 0, {1, 0, 0, 15, 1, 0b0110, 01234}},
      {Rate5300, 2, 30, 96, {1, 0, 0, 13, 0, 0b1001, 03162}},    // sharpened: period 31, gain 0.957916
      {Rate5300, 3, 100, 0, {1, 0, 0, 9, 1, 0b0101, 07531}},     // the last pulse falls off the subframe
  };
  float delta[60] = {1.0f};
  for (const CodewordCase& c : cases) {
    FrameParams frame{};
    frame.open_loop_lag[0] = frame.open_loop_lag[1] = c.open_loop_lag;
    frame.subframes[c.subframe] = c.sub;
    frame.subframes[c.subframe].gain_index = c.gain_index;
    float target[60] = {};
    DecodeFixedExcitation(target, frame, c.rate, c.subframe);
    if (c.rate == Rate6300) {
      SharpenedResponse plain;
      SharpenResponse(delta, 58, 0.0f, plain);
      const MultipulseChoice m = SearchMultipulse(target, plain, c.subframe & 1 ? 5 : 6, c.sub.train ? c.open_loop_lag : 0);
      EXPECT_EQ(m.grid, c.sub.grid);
      EXPECT_EQ(m.train, c.sub.train);
      EXPECT_EQ(m.positions, c.sub.positions);
      EXPECT_EQ(m.signs, c.sub.signs);
      EXPECT_EQ(m.amp_index, c.sub.amp_index);
    } else {
      const int period = c.open_loop_lag + c.sub.lag_offset - 1 + SharpenLagTable[c.gain_index];
      SharpenedResponse plain;
      SharpenResponse(delta, 58, 0.0f, plain);
      const AlgebraicChoice a = SearchAlgebraic(target, plain, period, SharpenGainTable[c.gain_index]);
      FrameParams found = frame;
      found.subframes[c.subframe].grid = a.grid;
      found.subframes[c.subframe].positions = a.positions;
      found.subframes[c.subframe].signs = a.signs;
      found.subframes[c.subframe].amp_index = a.amp_index;
      float rebuilt[60] = {};
      DecodeFixedExcitation(rebuilt, found, c.rate, c.subframe);
      // A dropped pulse may be coded either way; the excitation is what counts.
      for (int n = 0; n < 60; ++n) ASSERT_EQ(rebuilt[n], target[n]) << c.sub.positions << " at " << n;
      EXPECT_EQ(a.amp_index, c.sub.amp_index);
    }
  }
}

TEST(AdaptiveSearch, FindsTheLagAndRowOfAPeriodicExcitation) {
  for (const int lag : {25, 40, 77, 140}) {
    // History: a decaying pulse train at the lag, with some shape.
    float buffer[265 + 60] = {};
    for (int n = 0; n < 265; ++n) buffer[n] = static_cast<float>(1000.0 * std::sin(n * 2.0 * 3.14159 / lag) * std::exp(-0.002 * (265 - n)));
    float* sub = buffer + 265;
    const int row = 77;
    AdaptiveExcitation(sub, lag, AcbGainTable85[row]);
    float target[60];
    std::memcpy(target, sub, sizeof target);
    std::memset(sub, 0, 60 * sizeof(float));
    float delta[60] = {1.0f};
    AdaptiveChoice best;
    int best_lag = 0;
    for (int l = lag - 2; l <= lag + 2; ++l) {
      AdaptiveCandidate c;
      PrepareCandidate(c, sub, l, delta, target);
      const AdaptiveChoice choice = SearchRows(c, AcbGainTable85, 85);
      if (best_lag == 0 || choice.error < best.error) {
        best = choice;
        best_lag = l;
      }
    }
    EXPECT_EQ(best_lag, lag);
    EXPECT_EQ(best.row, row);
    EXPECT_NEAR(best.error, -Dot(target, target, 60), 1e-3 * Dot(target, target, 60));
  }
}

// Lags prepared together (past the periodic extension they share filtered
// vectors, filtered from one another) are the lags prepared one by one, to
// rounding; the first of a shared run and every lag inside the extension are
// the same to the bit.
TEST(AdaptiveSearch, LagsPreparedTogetherAreTheLagsPreparedAlone) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  float buffer[265 + 60];
  for (float& v : buffer) v = 3000.0f * uniform(random);
  const float* sub = buffer + 265;
  float h[60], target[60];
  for (int n = 0; n < 60; ++n) {
    h[n] = uniform(random) * std::exp(-0.05f * n);
    target[n] = 2000.0f * uniform(random);
  }
  struct Run {
    int first, count;
  };
  for (const Run run : {Run{57, 9}, Run{62, 5}, Run{120, 9}, Run{141, 2}}) {
    AdaptiveCandidate together[9];
    PrepareCandidates(together, sub, run.first, run.count, h, target);
    for (int k = 0; k < run.count; ++k) {
      const int lag = run.first + k;
      AdaptiveCandidate alone;
      PrepareCandidate(alone, sub, lag, h, target);
      ASSERT_EQ(together[k].lag, lag);
      const int shared_from = std::max(run.first, 62);
      const bool exact = lag < 62 || (lag - shared_from) % 5 == 0;
      for (int j = 0; j < 5; ++j) {
        const double norm = std::sqrt(Dot(alone.filtered[j], alone.filtered[j], 60));
        for (int n = 0; n < 60; ++n) {
          if (exact) {
            ASSERT_EQ(together[k].filtered[j][n], alone.filtered[j][n]) << lag << " tap " << j << " at " << n;
          } else {
            ASSERT_NEAR(together[k].filtered[j][n], alone.filtered[j][n], 1e-5 * norm) << lag << " tap " << j;
          }
        }
        const double scale = norm * std::sqrt(Dot(target, target, 60));
        EXPECT_NEAR(together[k].target_corr[j], alone.target_corr[j], 1e-5 * scale) << lag << " tap " << j;
        for (int m = 0; m < 5; ++m) {
          const double other = std::sqrt(Dot(alone.filtered[m], alone.filtered[m], 60));
          EXPECT_NEAR(together[k].cross[j][m], alone.cross[j][m], 1e-5 * norm * other) << lag << " taps " << j << m;
        }
      }
    }
  }
}

// The mismatch weight follows how far a subframe lies below the loudest
// recent frame, not its own level: 1 near the loud speech and in silence,
// 6 from 20 dB below, rising in between.
TEST(MismatchWeight, RisesFromTenToTwentyDecibelsBelowTheLoudestFrame) {
  struct Case {
    double energy, loudest, weight;
  };
  for (const Case& c : {Case{1e6, 1e6, 1.0}, Case{1e7, 1e6, 1.0}, Case{1e5, 1e6, 1.0}, Case{1e4 * std::sqrt(10.0), 1e6, 3.5},
                        Case{1e4, 1e6, 6.0}, Case{1.0, 1e6, 6.0}, Case{0.0, 0.0, 1.0}, Case{1e2, 1e3 * std::sqrt(10.0), 3.5}}) {
    EXPECT_NEAR(MismatchWeight(c.energy, c.loudest), c.weight, 1e-9) << c.energy << " under " << c.loudest;
  }
  double last = 0.0;
  for (double below = 0.0; below <= 30.0; below += 0.5) {
    const double w = MismatchWeight(1e6 * std::pow(10.0, -below / 10.0), 1e6);
    EXPECT_GE(w, last) << below << " dB below";
    last = w;
  }
}

}  // namespace
}  // namespace lorvan::test
