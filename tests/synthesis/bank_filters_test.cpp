// The bank's filter kernels form, in every lane, the very double sums the
// lone filters round to their outputs. Compared before rounding: a
// difference in the last bits of a double (a fused multiply-add, another
// order of terms) seldom survives the rounding to float, so outputs alone
// would not show it.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "synthesis/frame_filters.h"
#include "interface/frame_stages.h"
#include "tools/testing/frames.h"
#include "synthesis/bank_filters.h"
#include "synthesis/synthesis.h"

namespace lorvan::test {
namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Lane l holds the started frame of a decoder that has decoded a random
// stretch of speech, with its memories and tilt, as the bank fills it.
void FillLane(BankLanes& g, int l, std::mt19937& rng) {
  Decoder d;
  InitDecoder(d, 1);
  int16_t pcm[kFrameSamples];
  for (int k = 3 + static_cast<int>(rng() % 8); k > 0; --k) {
    const Packet p = rng() % 5 == 0 ? RandomSid(rng) : RandomActive(rng, rng() & 1);
    DecodeSoundFrame(d, p.data(), pcm);
  }
  const Packet p = RandomActive(rng, rng() & 1);
  FrameStart start;
  StartFrame(d, p.data(), start);
  PitchPostfilteredInput(d.state.excitation + kExcitationHistory, start.open_loop_lag, &g.input[0][l], kBankLanes);
  for (int j = 0; j < 10; ++j) {
    g.synth[j][l] = d.state.filters.synth_buf[j];
    g.post[j][l] = d.state.filters.post_buf[j];
  }
  double a[40], c[24];
  SynthesisCoefficients(a, start.lpc_coeffs);
  PostfilterCoefficients(c, start.lpc_coeffs);
  for (int k = 0; k < 40; ++k) g.a[k][l] = a[k];
  for (int k = 0; k < 24; ++k) g.c[k][l] = c[k];
  g.pf_tilt[l] = d.state.filters.tilt;
}

// The filters of lane l as the decoder defines them, sum by sum, checked
// against the kernel's probe and outputs.
void ExpectLaneMatches(const BankLanes& before, const BankLanes& after, const BankProbe& probe, int l,
                       const std::string& where) {
  double x[250], y[250];
  for (int j = 0; j < 10; ++j) {
    x[j] = before.synth[j][l];
    y[j] = before.post[j][l];
  }
  float tilt = before.pf_tilt[l];
  int mismatches = 0;
  for (int s = 0; s < 4; ++s) {
    const int first = 10 + 60 * s;
    for (int m = first; m < first + 60; ++m) {
      double sum = before.a[10 * s][l] * x[m - 1];
      for (int i = 1; i < 10; ++i) sum += before.a[10 * s + i][l] * x[m - 1 - i];
      const double total = sum + static_cast<double>(before.input[m - 10][l]);
      mismatches += !SameBits(probe.synthesis[m - 10][l], total);
      x[m] = static_cast<float>(total);
      mismatches += !SameBits(after.synth[m][l], x[m]);
    }
    double r0 = 0.0, r1 = 0.0;
    for (int m = first; m < first + 60; ++m) r0 += x[m] * x[m];
    for (int m = first; m < first + 59; ++m) r1 += x[m] * x[m + 1];
    const double k = PostfilterTiltFactor(r0, r1, tilt);
    for (int m = first; m < first + 60; ++m) {
      double sum = before.c[6 * s][l] * y[m - 1];
      for (int i = 1; i < 6; ++i) sum += before.c[6 * s + i][l] * y[m - 1 - i];
      const double total = sum + (x[m] - k * x[m - 1]) * 1.03125;
      mismatches += !SameBits(probe.postfilter[m - 10][l], total);
      y[m] = static_cast<float>(total);
      mismatches += !SameBits(after.post[m][l], y[m]);
      mismatches += after.pcm[m - 10][l] != RoundToPcm16(static_cast<float>(y[m]));
    }
  }
  EXPECT_EQ(mismatches, 0) << where;
  EXPECT_EQ(after.pf_tilt[l], tilt) << where;
}

TEST(BankFilters, EveryPathFormsTheDecodersSumsInEveryLane) {
  for (BankPath path : {BankPath::Scalar, BankPath::Sse2, BankPath::Avx2}) {
    if (!BankPathSupported(path)) {
      std::printf("no %s path on this processor: not checked\n", BankPathName(path));
      continue;
    }
    for (int lanes : {1, 2, 3, 4, 5, 7, 8, 11, 13, 16}) {
      std::mt19937 rng(lanes);
      auto before = std::make_unique<BankLanes>();
      std::memset(before.get(), 0, sizeof *before);
      for (int l = 0; l < lanes; ++l) FillLane(*before, l, rng);
      before->lanes = lanes;
      auto after = std::make_unique<BankLanes>(*before);
      auto probe = std::make_unique<BankProbe>();
      FilterLanes(path, *after, probe.get());
      for (int l = 0; l < lanes; ++l) {
        ExpectLaneMatches(*before, *after, *probe, l,
                          std::string(BankPathName(path)) + ", " + std::to_string(lanes) + " lanes, lane " +
                              std::to_string(l));
      }
      // The kernel without the probe stores the same outputs.
      auto plain = std::make_unique<BankLanes>(*before);
      FilterLanes(path, *plain);
      EXPECT_EQ(0, std::memcmp(plain->synth, after->synth, sizeof plain->synth)) << BankPathName(path);
      EXPECT_EQ(0, std::memcmp(plain->post, after->post, sizeof plain->post)) << BankPathName(path);
    }
  }
}

// The rounding of each path's kernel against the decoder's, on the edges:
// halves, the ends of the 16-bit range and past them, infinities,
// not-a-number, signed zeros, subnormals.
TEST(BankFilters, EveryPathRoundsAsTheDecoderRounds) {
  const float inf = std::numeric_limits<float>::infinity();
  const float cases[] = {0.0f,       -0.0f,     0.5f,      -0.5f,     0.49999997f, -0.49999997f, 1.5f,
                         -1.5f,      2.5f,      -2.5f,     32766.5f,  32766.498f,  32767.0f,     32767.5f,
                         32768.0f,   -32767.5f, -32768.0f, -32768.5f, -32769.0f,   1e30f,        -1e30f,
                         inf,        -inf,      std::numeric_limits<float>::quiet_NaN(),
                         -std::numeric_limits<float>::quiet_NaN(), 1e-45f, -1e-45f, 123.456f, -7777.77f};
  constexpr int kCases = sizeof cases / sizeof cases[0];
  for (BankPath path : {BankPath::Scalar, BankPath::Sse2, BankPath::Avx2}) {
    if (!BankPathSupported(path)) continue;
    // Each case in every lane position.
    for (int shift = 0; shift < kBankLanes; ++shift) {
      float in[kBankLanes];
      int16_t out[kBankLanes];
      for (int l = 0; l < kBankLanes; ++l) in[l] = cases[(l + shift * 5) % kCases];
      RoundLanesToPcm16(path, in, out);
      for (int l = 0; l < kBankLanes; ++l) EXPECT_EQ(out[l], RoundToPcm16(in[l])) << BankPathName(path) << " " << in[l];
    }
  }
}

}  // namespace
}  // namespace lorvan::test
