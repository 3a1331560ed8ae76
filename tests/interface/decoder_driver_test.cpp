// The frame driver through the decoder object: the branch each frame takes,
// the frame-to-frame control fields, erasure runs and the history shifts.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "bitstream/unpack.h"
#include "comfort_noise/comfort_noise.h"
#include "excitation/excitation.h"
#include "interface/decoder.h"
#include "lsp/lsp.h"
#include "tools/testing/frames.h"
#include "support/seeds.h"
#include "synthesis/synthesis.h"

namespace lorvan::test {
namespace {

enum class Kind { Active63, Active53, Invalid63, Invalid53, Sid, Untransmitted };

// Which LSP vector a frame leaves in prev_lsp.
enum class Lsp { Decoded, Erased, Held };

FrameParams Unpacked(const Packet& p) {
  FrameParams frame{};
  UnpackFrame(frame, p.data());
  return frame;
}

class DriverTest : public testing::Test {
 protected:
  void SetUp() override { InitDecoder(decoder_, 1); }

  Packet Make(Kind kind) {
    switch (kind) {
      case Kind::Active63: return RandomActive(rng_, 0);
      case Kind::Active53: return RandomActive(rng_, 1);
      case Kind::Invalid63: return InvalidActive(rng_, 0);
      case Kind::Invalid53: return InvalidActive(rng_, 1);
      case Kind::Sid: return RandomSid(rng_);
      default: return Untransmitted();
    }
  }

  Pcm Decode(const Packet& p) {
    Pcm pcm;
    DecodeSoundFrame(decoder_, p.data(), pcm.data());
    return pcm;
  }

  DecoderState& state() { return decoder_.state; }

  Decoder decoder_;
  std::mt19937 rng_{2024};
};

// One row of the frame-driver table per step, with c the erasure count before.
TEST_F(DriverTest, ControlFieldsFrameByFrame) {
  const struct {
    const char* what;
    Kind kind;
    int32_t erasure_count;
    int32_t past_frame_class;
    int noise_steps;  // generator steps from 12345; 0 for the reset value
    Lsp lsp;
  } steps[] = {
      {"valid after reset", Kind::Active63, 0, FrameActive, 0, Lsp::Decoded},
      {"first invalid after speech", Kind::Invalid63, 1, FrameActive, 0, Lsp::Erased},
      {"second invalid", Kind::Invalid53, 2, FrameActive, 0, Lsp::Erased},
      {"third invalid", Kind::Invalid63, 3, FrameActive, 0, Lsp::Erased},
      {"fourth invalid: count held", Kind::Invalid63, 3, FrameActive, 0, Lsp::Erased},
      {"SID keeps c", Kind::Sid, 3, FrameSid, 30, Lsp::Decoded},
      {"invalid after SID: untransmitted", Kind::Invalid63, 3, FrameUntransmitted, 60, Lsp::Held},
      {"untransmitted", Kind::Untransmitted, 3, FrameUntransmitted, 90, Lsp::Held},
      {"invalid after untransmitted", Kind::Invalid53, 3, FrameUntransmitted, 120, Lsp::Held},
      {"SID mid-pause", Kind::Sid, 3, FrameSid, 150, Lsp::Decoded},
      {"valid after the pause", Kind::Active53, 0, FrameActive, 0, Lsp::Decoded},
      {"a new run starts at 1", Kind::Invalid53, 1, FrameActive, 0, Lsp::Erased},
      {"pause after an erased frame: the seed restarts", Kind::Untransmitted, 1, FrameUntransmitted, 30, Lsp::Held},
      {"valid after erased and pause", Kind::Active63, 0, FrameActive, 0, Lsp::Decoded},
  };
  const int32_t kNoIndex[3] = {0, 0, 0};
  int32_t run_lag = 0;
  float run_gain = 0.0f;
  for (const auto& step : steps) {
    const Packet p = Make(step.kind);
    const DecoderState before = state();
    Decode(p);
    SCOPED_TRACE(step.what);
    EXPECT_EQ(state().erasure.count, step.erasure_count);
    EXPECT_EQ(state().past_frame_class, step.past_frame_class);
    EXPECT_EQ(state().noise.seed, SeedAfter(12345, step.noise_steps));

    float expected_lsp[10];
    switch (step.lsp) {
      case Lsp::Decoded: DecodeLsp(expected_lsp, before.prev_lsp, Unpacked(p).lsp_index, 0); break;
      case Lsp::Erased: DecodeLsp(expected_lsp, before.prev_lsp, kNoIndex, 1); break;
      case Lsp::Held: std::memcpy(expected_lsp, before.prev_lsp, sizeof expected_lsp); break;
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(state().prev_lsp[i], expected_lsp[i]) << i;

    // The regeneration lag is chosen at the first erased frame of a run, the
    // gain falls by 0.75 on every further one; no other frame touches them.
    const bool erased = step.lsp == Lsp::Erased;
    if (erased && step.erasure_count == 1) {
      run_lag = state().erasure.lag;
      run_gain = state().erasure.gain;
    } else if (erased) {
      run_gain = static_cast<float>(static_cast<double>(run_gain) * 0.75);
    }
    if (erased || before.erasure.count > 0) {
      EXPECT_EQ(state().erasure.lag, run_lag);
      EXPECT_EQ(state().erasure.gain, run_gain);
    }
  }
}

TEST_F(DriverTest, InvalidFirstFrameIsAnErasedFrameOfSilence) {
  const Pcm pcm = Decode(Make(Kind::Invalid63));
  for (int n = 0; n < 240; ++n) EXPECT_EQ(pcm[n], 0) << n;
  EXPECT_EQ(state().erasure.count, 1);
  EXPECT_EQ(state().erasure.lag, 0);  // nothing in the past correlates
  EXPECT_EQ(state().erasure.gain, 0.0f);
  EXPECT_EQ(state().erasure.seed, SeedAfter(0, 240));  // the noise is drawn all the same
  Decode(Make(Kind::Invalid53));
  EXPECT_EQ(state().erasure.seed, SeedAfter(0, 480));
  Decode(Make(Kind::Invalid63));  // silent from the third: no draws
  EXPECT_EQ(state().erasure.seed, SeedAfter(0, 480));
}

TEST_F(DriverTest, FirstSidAfterResetTakesItsLevelAtOnce) {
  FrameCodes sid = RandomSidCodes(rng_);
  sid.sid_gain_index = 40;
  Decode(Pack(sid));
  EXPECT_EQ(state().noise.gain, 160.0f);
  EXPECT_EQ(state().noise.sid_gain_index, 40);
}

// An invalid frame whose second lag is 41 after a past that repeats every 40
// samples: the run repeats it at 0.875, then 0.875 × 0.75 of that, then silence.
TEST_F(DriverTest, VoicedErasureRunThroughTheDriver) {
  for (int k = 0; k < 265; ++k) state().excitation[k] = (264 - k) % 40 == 0 ? 1000.0f : (k % 40) * 0.5f;
  FrameCodes codes = RandomActiveCodes(rng_, 0);
  codes.lag_code[0] = 124;  // invalid
  codes.lag_code[1] = 23;   // open-loop lag 41
  const Packet invalid = Pack(codes);

  std::array<float, 265> past;
  std::memcpy(past.data(), state().excitation, sizeof past);
  Decode(invalid);
  EXPECT_EQ(state().erasure.lag, 40);
  EXPECT_EQ(state().erasure.gain, 0.875f);
  EXPECT_EQ(state().erasure.seed, 0);
  // The frame's excitation is now e[25..264].
  for (int k = 0; k < 240; ++k) {
    EXPECT_EQ(state().excitation[25 + k], static_cast<float>(past[225 + k % 40] * 0.875)) << k;
  }
  EXPECT_EQ(state().excitation[264], 875.0f);

  Decode(invalid);
  EXPECT_EQ(state().erasure.gain, 0.65625f);
  EXPECT_EQ(state().excitation[264], 574.21875f);  // 1000 × 0.875 × 0.65625

  Decode(invalid);
  for (int k = 25; k < 265; ++k) EXPECT_EQ(state().excitation[k], 0.0f) << k;
}

TEST_F(DriverTest, UnvoicedErasureTakesTheLevelOfThePast) {
  state().excitation[245] = 30.0f;  // one pulse: no lag correlates
  const Packet invalid = Make(Kind::Invalid63);
  const float level = PastExcitationRms(state().excitation + 145);
  Decode(invalid);
  EXPECT_EQ(state().erasure.lag, 0);
  EXPECT_EQ(state().erasure.gain, level);
  for (int k = 25; k < 265; ++k) EXPECT_EQ(state().excitation[k], 0.0f) << k;
}

// What the end of a frame moves to the front of each history, checked per
// branch: excitation, synthesis and postfilter memories, and the LSP vector.
class HistoryTest : public DriverTest {
 protected:
  void Check(Kind kind) {
    const Packet p = Make(kind);
    const DecoderState pre = state();
    const Pcm pcm = Decode(p);
    const DecoderState& post = state();

    for (int k = 0; k < 25; ++k) EXPECT_EQ(post.excitation[k], pre.excitation[240 + k]) << k;
    float last[240] = {};
    int16_t rounded[240];
    std::memcpy(last + 230, post.filters.post_buf, 10 * sizeof(float));
    ToPcm16(rounded, last);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(rounded[230 + k], pcm[230 + k]) << k;

    FrameParams frame = Unpacked(p);
    if (frame.erasure != 0) frame.frame_class = pre.past_frame_class == FrameActive ? FrameActive : FrameUntransmitted;
    if (frame.frame_class == FrameActive && frame.erasure == 0) {
      // The frame's own excitation, before any pitch postfilter.
      const int32_t rate = (p[0] & 3) == 1 ? Rate5300 : Rate6300;
      DecoderState model = pre;
      for (int i = 0; i < 4; ++i) {
        float* sub = model.excitation + 265 + 60 * i;
        AdaptiveExcitation(sub, SubframeLag(frame, i), AdaptiveTaps(frame, rate, i));
        DecodeFixedExcitation(sub, frame, rate, i);
      }
      for (int k = 0; k < 240; ++k) EXPECT_EQ(post.excitation[25 + k], model.excitation[265 + k]) << k;
    } else if (frame.frame_class != FrameActive) {
      // Comfort noise goes to synthesis as it is: the whole frame can be
      // followed through its blocks.
      DecoderState model = pre;
      float cur_lsp[10], lpc[40];
      ComfortNoise(model.noise, pre.past_frame_class == FrameActive, model.excitation + 265, frame, cur_lsp,
                   model.prev_lsp);
      InterpolateLsp(lpc, cur_lsp, model.prev_lsp);
      SynthesisFilter(model.filters.synth_buf, model.excitation + 265, lpc);
      FormantPostfilter(model.filters.post_buf + 10, model.filters.synth_buf + 10, lpc, model.filters.tilt, 1);
      for (int k = 0; k < 240; ++k) EXPECT_EQ(post.excitation[25 + k], model.excitation[265 + k]) << k;
      for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(post.filters.synth_buf[k], model.filters.synth_buf[240 + k]) << k;
        EXPECT_EQ(post.filters.post_buf[k], model.filters.post_buf[240 + k]) << k;
        EXPECT_EQ(post.prev_lsp[k], cur_lsp[k]) << k;
      }
      EXPECT_EQ(post.filters.tilt, model.filters.tilt);
    } else if (post.erasure.count == 3) {
      for (int k = 25; k < 265; ++k) EXPECT_EQ(post.excitation[k], 0.0f) << k;
    }
  }
};

TEST_F(HistoryTest, MoveOnAfterEveryBranch) {
  const Kind kinds[] = {Kind::Active63, Kind::Active53, Kind::Active63, Kind::Invalid63, Kind::Invalid53,
                        Kind::Invalid63, Kind::Invalid63, Kind::Active53, Kind::Sid, Kind::Untransmitted,
                        Kind::Invalid63, Kind::Sid, Kind::Active63, Kind::Untransmitted, Kind::Active53};
  int n = 0;
  for (Kind kind : kinds) {
    SCOPED_TRACE(testing::Message() << "frame " << n++);
    Check(kind);
  }
}

}  // namespace
}  // namespace lorvan::test
