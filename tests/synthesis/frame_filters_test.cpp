// The frame filters run the synthesis filter, the formant postfilter, the
// pitch postfilter of active frames and the rounding side by side; every
// output must be what the blocks give one after the other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "excitation/excitation.h"
#include "interface/decoder.h"
#include "synthesis/frame_filters.h"
#include "lsp/lsp.h"
#include "tools/testing/frames.h"
#include "support/pitch_window.h"
#include "synthesis/synthesis.h"

namespace lorvan::test {
namespace {

struct Filtered {
  DecoderState state;
  Pcm pcm;
};

// The blocks one after another: the pitch postfilter of each subframe (on an
// active frame), then the synthesis filter, the formant postfilter and ToPcm16.
Filtered Blocks(DecoderState s, const float* synth_input, bool active, const int32_t lag[2], const float lpc[40],
                int32_t postfilter_on) {
  float input[240];
  if (active) {
    const float* e = s.excitation + 265;
    for (int i = 0; i < 4; ++i) {
      const float* x = e + 60 * i;
      const PitchPostfilterGains r = PitchPostfilterOfFloats(x, lag[i >> 1], i, postfilter_on);
      for (int n = 0; n < 60; ++n) {
        input[60 * i + n] = static_cast<float>(static_cast<double>(x[n + r.offset]) * r.lag_gain +
                                               static_cast<double>(x[n]) * r.cur_gain);
      }
    }
  } else {
    std::memcpy(input, synth_input, sizeof input);
  }
  Filtered out{s, {}};
  SynthesisFilter(out.state.filters.synth_buf, input, lpc);
  FormantPostfilter(out.state.filters.post_buf + 10, out.state.filters.synth_buf + 10, lpc, out.state.filters.tilt, postfilter_on);
  ToPcm16(out.pcm.data(), out.state.filters.post_buf + 10);
  return out;
}

Filtered Fused(DecoderState s, const float* synth_input, bool active, const int32_t lag[2], const float lpc[40],
               int32_t postfilter_on) {
  Filtered out{s, {}};
  if (active) {
    FilterActiveFrame(out.state.filters, out.state.excitation + 265, lag, lpc, postfilter_on, out.pcm.data());
  } else {
    FilterFrame(out.state.filters, synth_input, lpc, postfilter_on, out.pcm.data());
  }
  return out;
}

void ExpectSame(const Filtered& fused, const Filtered& blocks) {
  EXPECT_EQ(0, std::memcmp(fused.state.filters.synth_buf, blocks.state.filters.synth_buf, sizeof blocks.state.filters.synth_buf));
  EXPECT_EQ(0, std::memcmp(fused.state.filters.post_buf, blocks.state.filters.post_buf, sizeof blocks.state.filters.post_buf));
  EXPECT_EQ(0, std::memcmp(&fused.state.filters.tilt, &blocks.state.filters.tilt, sizeof(float)));
  EXPECT_EQ(fused.pcm, blocks.pcm);
}

// The coefficients of a decoded LSP pair.
void Coefficients(float lpc[40], std::mt19937& rng) {
  Decoder d;
  InitDecoder(d, 1);
  int16_t pcm[240];
  float prev[10];
  for (int i = 0; i < 3; ++i) {
    std::memcpy(prev, d.state.prev_lsp, sizeof prev);
    const Packet p = RandomActive(rng, 0);
    DecodeSoundFrame(d, p.data(), pcm);
  }
  InterpolateLsp(lpc, d.state.prev_lsp, prev);
}

// States left by decoding random speech, with the excitation of a next
// frame of the same kind built into them.
TEST(FrameFilters, DecodedSpeechAsTheBlocksGiveIt) {
  std::mt19937 rng(77);
  for (int round = 0; round < 40; ++round) {
    Decoder d;
    InitDecoder(d, 1);
    int16_t pcm[240];
    for (int i = 0; i < 6 + round % 5; ++i) {
      const Packet p = RandomActive(rng, i & 1);
      DecodeSoundFrame(d, p.data(), pcm);
    }
    float lpc[40];
    Coefficients(lpc, rng);
    // The excitation buffer's frame part holds speech from the history.
    DecoderState s = d.state;
    for (int k = 0; k < 240; ++k) s.excitation[265 + k] = s.excitation[k + 25];
    for (const int32_t lags : {18, 40, 59, 60, 61, 100, 120, 141}) {
      const int32_t lag[2] = {lags, 141 - lags + 18};
      for (const int32_t on : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "round " << round << " lag " << lags << " postfilter " << on);
        ExpectSame(Fused(s, nullptr, true, lag, lpc, on), Blocks(s, nullptr, true, lag, lpc, on));
        ExpectSame(Fused(s, s.excitation + 265, false, lag, lpc, on), Blocks(s, s.excitation + 265, false, lag, lpc, on));
      }
    }
  }
}

// Periodic excitation at the open-loop lag, so that the pitch postfilter
// filters (backward and forward), and the edges of the arithmetic.
TEST(FrameFilters, VoicedSilentAndExtremeFramesAsTheBlocksGiveThem) {
  std::mt19937 rng(5);
  float lpc[40];
  Coefficients(lpc, rng);
  const struct {
    const char* what;
    int32_t lag;     // open-loop lag
    int32_t period;  // of the excitation
    float scale;
    float planted;  // written at frame sample 100 when not 0
    bool voiced;    // the pitch postfilter filters some subframe
  } cases[] = {
      {"voiced at the shortest lag", 18, 20, 3000.0f, 0.0f, true},
      {"voiced below the open-loop lag", 141, 139, 3000.0f, 0.0f, true},
      {"voiced above the open-loop lag", 58, 61, 20000.0f, 0.0f, true},
      {"silent", 60, 60, 0.0f, 0.0f, false},
      {"subnormal", 90, 90, 1e-41f, 0.0f, false},
      {"saturating", 75, 73, 1e15f, 0.0f, true},
      {"sums overflowing single precision", 75, 73, 1e30f, 0.0f, false},
      {"with an infinity", 50, 50, 100.0f, std::numeric_limits<float>::infinity(), false},
      {"with not-a-number", 50, 50, 100.0f, std::numeric_limits<float>::quiet_NaN(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DecoderState s{};
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int k = 0; k < 505; ++k) {
      s.excitation[k] = c.scale * ((k % c.period < 3 ? 1.0f : 0.0f) + 0.05f * noise(rng));
    }
    if (c.planted != 0.0f) s.excitation[265 + 100] = c.planted;
    for (int k = 0; k < 10; ++k) {
      s.filters.synth_buf[k] = c.scale * noise(rng);
      s.filters.post_buf[k] = c.scale * noise(rng);
    }
    s.filters.tilt = 0.3f;
    const int32_t lag[2] = {c.lag, c.lag};
    if (c.voiced) {
      bool filtered = false;
      for (int i = 0; i < 4; ++i) filtered |= PitchPostfilterOfFloats(s.excitation + 265 + 60 * i, c.lag, i, 1).lag_gain > 0.0f;
      EXPECT_TRUE(filtered) << "the case no longer reaches the pitch postfilter's filtering";
    }
    ExpectSame(Fused(s, nullptr, true, lag, lpc, 1), Blocks(s, nullptr, true, lag, lpc, 1));
    ExpectSame(Fused(s, s.excitation + 265, false, lag, lpc, 1), Blocks(s, s.excitation + 265, false, lag, lpc, 1));
  }
}

}  // namespace
}  // namespace lorvan::test
