// Comfort-noise control: the SID gain levels, their smoothing across a pause,
// and the LSP vector of SID and untransmitted frames.
#include <gtest/gtest.h>

#include <cmath>

#include "comfort_noise/comfort_noise.h"
#include "interface/decoder.h"
#include "lsp/lsp.h"
#include "support/seeds.h"
#include "tables/lsp_tables.h"

namespace lorvan::test {
namespace {

class ComfortNoiseTest : public testing::Test {
 protected:
  void SetUp() override { InitDecoder(decoder_, 1); }

  // One comfort-noise frame as the driver runs it: ComfortNoise, then the
  // frame type becomes the previous one.
  void Frame(int32_t type, int32_t sid_gain_index = 0, int32_t lsp0 = 0, int32_t lsp1 = 0, int32_t lsp2 = 0) {
    FrameParams frame{};
    frame.frame_class = type;
    frame.sid_gain_index = sid_gain_index;
    frame.lsp_index[0] = lsp0, frame.lsp_index[1] = lsp1, frame.lsp_index[2] = lsp2;
    ComfortNoise(state().noise, state().past_frame_class == FrameActive, state().excitation + 265, frame, cur_lsp_,
                 state().prev_lsp);
    state().past_frame_class = type;
  }

  DecoderState& state() { return decoder_.state; }

  Decoder decoder_;
  float cur_lsp_[10];
};

TEST_F(ComfortNoiseTest, UntransmittedFrameAfterReset) {
  Frame(FrameUntransmitted);
  EXPECT_EQ(state().noise.gain, 0.0f);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(cur_lsp_[i], LspMeanTable[i]) << i;
  for (int n = 0; n < 505; ++n) EXPECT_EQ(state().excitation[n], 0.0f) << n;
  EXPECT_EQ(state().noise.seed, SeedAfter(12345, 30));
  EXPECT_EQ(state().noise.sid_gain_index, 0);
}

TEST_F(ComfortNoiseTest, GainJumpsAtThePauseThenMovesAnEighthPerFrame) {
  Frame(FrameSid, 40);
  EXPECT_EQ(state().noise.gain, 160.0f);
  Frame(FrameUntransmitted);
  EXPECT_EQ(state().noise.gain, 160.0f);
  Frame(FrameSid, 20);  // level 48
  EXPECT_EQ(state().noise.gain, 146.0f);
  EXPECT_EQ(state().noise.sid_gain_index, 20);
  Frame(FrameUntransmitted);  // toward the held index's level
  EXPECT_EQ(state().noise.gain, 133.75f);
  Frame(FrameSid, 63);  // level 344
  EXPECT_EQ(state().noise.gain, static_cast<float>(344 * 0.125 + 133.75 * 0.875));
  EXPECT_EQ(state().noise.seed, SeedAfter(12345, 5 * 30));
}

// The level reaches the noise: over a silent past the first half frame has
// 120·G² of energy.
TEST_F(ComfortNoiseTest, NoiseCarriesTheTargetLevel) {
  Frame(FrameSid, 40);
  double energy = 0.0;
  for (int n = 265; n < 385; ++n) energy += static_cast<double>(state().excitation[n]) * state().excitation[n];
  EXPECT_NEAR(energy, 120.0 * 160 * 160, 1e-5 * 120 * 160 * 160);
}

TEST_F(ComfortNoiseTest, LevelsOfTheSixtyFourIndices) {
  for (int i = 0; i < 64; ++i) {
    state().past_frame_class = FrameActive;
    Frame(FrameSid, i);
    const float level = i < 16 ? 2.0f * i : i < 32 ? 32.0f + 4 * (i - 16) : 96.0f + 8 * (i - 32);
    EXPECT_EQ(state().noise.gain, level) << i;
  }
}

// A pause that opens with an untransmitted frame takes the level of the last
// SID frame ever received, unsmoothed, and keeps the last active LSP vector.
TEST_F(ComfortNoiseTest, UntransmittedFrameOpeningAPause) {
  Frame(FrameSid, 40);
  state().past_frame_class = FrameActive;  // a talk spurt in between
  state().noise.gain = 3.0f;
  for (int i = 0; i < 10; ++i) state().prev_lsp[i] = LspMeanTable[i] + 1.5f;
  Frame(FrameUntransmitted);
  EXPECT_EQ(state().noise.gain, 160.0f);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(cur_lsp_[i], LspMeanTable[i] + 1.5f) << i;
}

// A SID frame decodes its vector like a good active frame, mid-pause too.
TEST_F(ComfortNoiseTest, SidFrameReplacesTheLspVector) {
  for (int32_t past : {FrameActive, FrameUntransmitted, FrameSid}) {
    for (int i = 0; i < 10; ++i) state().prev_lsp[i] = LspMeanTable[i] - 2.0f;
    state().past_frame_class = past;
    Frame(FrameSid, 5, 1, 2, 255);
    const int32_t index[3] = {1, 2, 255};
    float expected[10];
    DecodeLsp(expected, state().prev_lsp, index, 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(cur_lsp_[i], expected[i]) << past << " " << i;
  }
}

}  // namespace
}  // namespace lorvan::test
