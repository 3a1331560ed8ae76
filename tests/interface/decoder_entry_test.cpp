// The frame entry of the decoder object: reset, packet framing, the lost-frame
// replay and the conversion to 16-bit samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "interface/decoder.h"
#include "synthesis/synthesis.h"
#include "tools/testing/frames.h"
#include "tables/lsp_tables.h"

namespace lorvan::test {
namespace {

// A decoder whose every byte holds a pattern, so a reset that misses a field shows.
void Scramble(Decoder& d) {
  std::memset(&d.state, 0x5A, sizeof d.state);
  std::memset(d.lost.last_output, 0x5A, sizeof d.lost.last_output);
  d.lost.count = 7;
}

// Every mode gives the same state: the frames' type fields decide the rate.
TEST(InitDecoder, StartOfStreamState) {
  for (int16_t mode : {0, 1, 2, -1, 32767, -32768}) {
    SCOPED_TRACE(mode);
    Decoder d;
    Scramble(d);
    EXPECT_EQ(InitDecoder(d, mode), 0);
    const DecoderState& s = d.state;
    EXPECT_EQ(d.postfilter_on, 1);
    EXPECT_EQ(d.lost.count, 0);
    for (int16_t v : d.lost.last_output) EXPECT_EQ(v, 0);
    EXPECT_EQ(s.erasure.count, 0);
    EXPECT_EQ(s.filters.tilt, 0.0f);
    EXPECT_EQ(s.erasure.seed, 0);
    EXPECT_EQ(s.erasure.lag, 0);
    EXPECT_EQ(s.erasure.gain, 0.0f);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(s.prev_lsp[i], LspMeanTable[i]);
    for (float v : s.excitation) EXPECT_EQ(v, 0.0f);
    for (float v : s.filters.synth_buf) EXPECT_EQ(v, 0.0f);
    for (float v : s.filters.post_buf) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(s.past_frame_class, FrameActive);
    EXPECT_EQ(s.noise.seed, 12345);
    EXPECT_EQ(s.noise.sid_gain_index, 0);
    EXPECT_EQ(s.noise.gain, 0.0f);
  }
}

// The first byte's two low bits decide the frame's kind, its rate whatever
// the mode, the bytes read (the frame sits at the end of a buffer of its own
// length, so a read past it shows in the sanitizer build) and the result.
TEST(DecodeSoundFrame, FramesEachPacketByItsFirstByte) {
  const struct { uint8_t first; int16_t words; int bytes; } cases[] = {
      {0x00, 12, 24}, {0x01, 10, 20}, {0xFE, 2, 4}, {0x03, 1, 1}, {0xFF, 1, 1}};
  for (const auto& c : cases) {
    std::vector<int16_t> first_output;
    for (int16_t mode : {0, 1}) {
      Decoder d;
      InitDecoder(d, mode);
      d.lost.count = 4;
      std::vector<uint8_t> bytes(static_cast<size_t>(c.bytes), 0x11);
      bytes[0] = c.first;
      Pcm pcm;
      EXPECT_EQ(DecodeSoundFrame(d, bytes.data(), pcm.data()), c.words) << int(c.first);
      EXPECT_EQ(FrameWords(c.first), c.words) << int(c.first);
      EXPECT_EQ(FrameBytesOf(c.first), c.bytes) << int(c.first);
      EXPECT_EQ(d.lost.count, 0) << int(c.first);
      if (first_output.empty()) {
        first_output.assign(pcm.begin(), pcm.end());
      } else {
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), first_output.begin())) << int(c.first);
      }
      // A lost frame next replays this one's output.
      Pcm lost;
      DecodeSoundFrame(d, nullptr, lost.data());
      EXPECT_EQ(lost[0], static_cast<int16_t>(pcm[239])) << int(c.first);
    }
  }
}

TEST(LostFrame, AfterResetReplaysSilence) {
  Decoder d;
  InitDecoder(d, 1);
  Pcm pcm;
  pcm.fill(1);
  EXPECT_EQ(DecodeSoundFrame(d, nullptr, pcm.data()), 1);
  for (int i = 0; i < 240; ++i) {
    EXPECT_EQ(pcm[i], 0) << i;
    EXPECT_EQ(d.lost.last_output[i], 0) << i;
  }
  EXPECT_EQ(d.lost.count, 1);
}

TEST(LostFrame, PlaysTheLastFrameBackwardsWithADecayingGain) {
  Decoder d;
  InitDecoder(d, 1);
  for (int16_t& v : d.lost.last_output) v = 10000;
  d.lost.last_output[238] = 100;
  d.lost.last_output[239] = 200;
  Pcm pcm;
  DecodeSoundFrame(d, nullptr, pcm.data());
  EXPECT_EQ(pcm[0], 200);   // 200 × 1.0
  EXPECT_EQ(pcm[1], 99);    // 100 × 0.995 = 99.5, truncated
  EXPECT_EQ(pcm[2], 9900);  // 10000 × 0.995²
  EXPECT_EQ(pcm[239], 3017);  // 10000 × 0.995^239, about 0.302 of the level
  EXPECT_EQ(0, std::memcmp(pcm.data(), d.lost.last_output, sizeof d.lost.last_output));

  InitDecoder(d, 1);
  d.lost.last_output[238] = -3;
  DecodeSoundFrame(d, nullptr, pcm.data());
  EXPECT_EQ(pcm[1], -2);  // -2.985 truncated toward zero
}

// The factor is 0.995 - 0.001 × the lost frames before this one, held from
// the eleventh on: 12345 × f, truncated.
TEST(LostFrame, FactorFallsWithEachConsecutiveLostFrame) {
  const int16_t second_sample[12] = {12283, 12270, 12258, 12246, 12233, 12221, 12209, 12196, 12184, 12172, 12159, 12159};
  Decoder d;
  InitDecoder(d, 1);
  for (int k = 0; k < 12; ++k) {
    for (int16_t& v : d.lost.last_output) v = 12345;
    Pcm pcm;
    DecodeSoundFrame(d, nullptr, pcm.data());
    EXPECT_EQ(pcm[0], 12345) << k;
    EXPECT_EQ(pcm[1], second_sample[k]) << k;
    EXPECT_EQ(d.lost.count, k < 10 ? k + 1 : 10) << k;
  }
}

TEST(LostFrame, ConsecutiveLostFramesReverseAgain) {
  Decoder d;
  InitDecoder(d, 1);
  for (int i = 0; i < 240; ++i) d.lost.last_output[i] = static_cast<int16_t>(100 * i - 12000);
  Pcm first, second;
  DecodeSoundFrame(d, nullptr, first.data());
  DecodeSoundFrame(d, nullptr, second.data());
  EXPECT_EQ(first[0], 11900);
  EXPECT_EQ(second[0], first[239]);
  EXPECT_EQ(second[1], static_cast<int16_t>(first[238] * 0.994));
  EXPECT_EQ(d.lost.count, 2);
}

// Only the output and the fill-in's own part change: the decoder state stays
// as the last decoded frame left it.
TEST(LostFrame, TouchesNoDecoderState) {
  std::mt19937 rng(3);
  Decoder d;
  InitDecoder(d, 1);
  Pcm pcm;
  const Packet frames[] = {RandomActive(rng, 1), RandomActive(rng, 0), RandomSid(rng)};
  for (const Packet& p : frames) DecodeSoundFrame(d, p.data(), pcm.data());
  const Decoder before = d;
  DecodeSoundFrame(d, nullptr, pcm.data());
  DecodeSoundFrame(d, nullptr, pcm.data());
  EXPECT_EQ(0, std::memcmp(&d.state, &before.state, sizeof d.state));
}

TEST(LostFrame, ResetBetweenLostFramesStartsTheFactorAgain) {
  std::mt19937 rng(5);
  Decoder d;
  InitDecoder(d, 1);
  Pcm pcm;
  const Packet active = RandomActive(rng, 0);
  DecodeSoundFrame(d, active.data(), pcm.data());
  DecodeSoundFrame(d, nullptr, pcm.data());
  DecodeSoundFrame(d, nullptr, pcm.data());
  InitDecoder(d, 1);
  EXPECT_EQ(d.lost.count, 0);
  DecodeSoundFrame(d, nullptr, pcm.data());
  for (int i = 0; i < 240; ++i) EXPECT_EQ(pcm[i], 0) << i;
  EXPECT_EQ(d.lost.count, 1);

  InitDecoder(d, 1);
  for (int16_t& v : d.lost.last_output) v = 12345;
  DecodeSoundFrame(d, nullptr, pcm.data());
  EXPECT_EQ(pcm[1], 12283);  // factor 0.995
}

TEST(ToPcm16, RoundsHalvesAwayFromZeroAndSaturates) {
  const struct { float in; int16_t out; } cases[] = {
      {0.49f, 0},         {0.5f, 1},           {2.5f, 3},          {-0.5f, -1},         {-2.5f, -3},
      {32766.4f, 32766},  {32766.5f, 32767},   {40000.0f, 32767},  {-32767.4f, -32767}, {-32767.5f, -32768},
      {-40000.0f, -32768}, {0.0f, 0},          {-0.0f, 0},         {-0.49f, 0},         {32767.0f, 32767},
      {-32768.0f, -32768}, {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768}, {std::numeric_limits<float>::quiet_NaN(), 0},
      {-std::numeric_limits<float>::quiet_NaN(), 0},
  };
  float in[240] = {};
  int16_t out[240];
  const size_t n = sizeof cases / sizeof cases[0];
  for (size_t k = 0; k < n; ++k) in[k] = cases[k].in;
  in[239] = std::numeric_limits<float>::quiet_NaN();
  ToPcm16(out, in);
  for (size_t k = 0; k < n; ++k) EXPECT_EQ(out[k], cases[k].out) << cases[k].in;
  EXPECT_EQ(out[239], 0);
}

}  // namespace
}  // namespace lorvan::test
