// Round trips of the encoder through the real decoder, on the committed
// speech: quality floors, valid frames, and a local decoder in step.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "bitstream/unpack.h"
#include "encoder/frame_encoder.h"
#include "encoder/stream.h"
#include "tools/testing/quality.h"

namespace lorvan::test {
namespace {

using lorvan::encoder::EncoderOptions;

std::string DataPath(const std::string& name) { return std::string(LORVAN_ENCODER_DATA_DIR) + "/" + name; }

const char* const kVoices[] = {"male.wav", "female.wav", "child.wav"};

// Unpacks every frame of a stream file; counts the kinds and checks each
// one is a frame the decoder takes as valid.
struct Kinds {
  int speech = 0, sid = 0, untransmitted = 0;
};
Kinds CheckFrames(const std::vector<uint8_t>& stream, int32_t rate) {
  Kinds k;
  size_t at = 0;
  while (at < stream.size()) {
    const int field = stream[at] & 3;
    const int length = FrameBytes(field);
    EXPECT_LE(at + length, stream.size());
    if (at + length > stream.size()) break;
    uint8_t bytes[24] = {};
    std::copy(stream.begin() + at, stream.begin() + at + length, bytes);
    FrameParams frame{};
    UnpackFrame(frame, bytes);
    EXPECT_EQ(frame.erasure, 0) << "frame at byte " << at;
    if (field == 2) {
      ++k.sid;
    } else if (field == 3) {
      ++k.untransmitted;
    } else {
      EXPECT_EQ(field, rate == Rate5300 ? 1 : 0) << "frame at byte " << at;
      ++k.speech;
    }
    at += length;
  }
  return k;
}

// The quality floors of the round trip, from the figures measured on the
// committed voices (docs/encoder.md), less a margin for harmless change: a fault in
// the encoder or the decoder costs far more than the margin.
struct RoundTripCase {
  const char* name;
  EncoderOptions options;
  double min_seg_snr_db;  // mean over the voices
  double max_lsd_db;
  double max_kbps;
  double min_quiet_db;  // decoded level against the input's over its -50..-30 dBFS frames (onsets, tails)
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, DecodedSpeechMeetsTheFloorWithValidFrames) {
  const RoundTripCase& c = GetParam();
  double snr = 0.0, lsd = 0.0, bits = 0.0, seconds = 0.0, quiet = 0.0;
  for (const char* voice : kVoices) {
    const std::vector<int16_t> pcm = ReadWav(DataPath(voice));
    ASSERT_FALSE(pcm.empty()) << voice;
    const RoundTrip r = EncodeAndDecode(pcm, c.options);
    const Kinds kinds = CheckFrames(r.stream, c.options.rate);
    EXPECT_EQ(static_cast<size_t>(kinds.speech + kinds.sid + kinds.untransmitted),
              lorvan::encoder::FramesFor(pcm.size()));
    if (c.options.dtx) {
      EXPECT_GE(kinds.sid, 1) << voice;  // every voice starts and ends in a pause
      EXPECT_GT(kinds.untransmitted, kinds.sid) << voice;
    } else {
      EXPECT_EQ(kinds.sid + kinds.untransmitted, 0) << voice;
    }
    snr += r.quality.seg_snr_db;
    lsd += r.quality.lsd_db;
    const lorvan::test::BandLevel q = lorvan::test::LevelIn(pcm, r.decoded, -50.0, -30.0);
    EXPECT_GT(q.frames, 10) << voice;
    quiet += q.gain_db;
    bits += r.stream.size() * 8.0;
    seconds += lorvan::encoder::FramesFor(pcm.size()) * 0.03;
  }
  const int n = sizeof kVoices / sizeof kVoices[0];
  EXPECT_GE(snr / n, c.min_seg_snr_db);
  EXPECT_LE(lsd / n, c.max_lsd_db);
  EXPECT_LE(bits / seconds / 1000.0, c.max_kbps);
  EXPECT_GE(quiet / n, c.min_quiet_db);
}

INSTANTIATE_TEST_SUITE_P(
    BothRates, RoundTripTest,
    ::testing::Values(RoundTripCase{"rate63", {Rate6300, false}, 9.9, 8.0, 6.41, -0.85},
                      RoundTripCase{"rate63dtx", {Rate6300, true}, 9.4, 8.0, 5.0, -0.85},
                      RoundTripCase{"rate53", {Rate5300, false}, 8.8, 8.4, 5.34, -1.1},
                      RoundTripCase{"rate53dtx", {Rate5300, true}, 8.4, 8.5, 4.2, -1.05}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

// Steady noise: what the listener hears in a pause, against what was there.
std::vector<int16_t> WhiteNoise(std::mt19937& rng, double rms, size_t samples) {
  std::normal_distribution<double> normal(0.0, rms);
  std::vector<int16_t> out(samples);
  for (int16_t& v : out) v = static_cast<int16_t>(std::lround(std::clamp(normal(rng), -32768.0, 32767.0)));
  return out;
}

double Rms(const std::vector<int16_t>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / (to - from));
}

TEST(SilenceCompression, SpeechFromTheFirstSampleIsSpeech) {
  // No pause to learn the background from before the first word.
  std::vector<int16_t> pcm = ReadWav(DataPath("male.wav"));
  ASSERT_GT(pcm.size(), 4000u);
  pcm.erase(pcm.begin(), pcm.begin() + 4000);  // the file's leading half second
  const RoundTrip r = EncodeAndDecode(pcm, {Rate5300, true});
  for (int f = 0; f < 10; ++f) EXPECT_EQ(r.stream[20 * f] & 3, 1) << "frame " << f;
}

TEST(SilenceCompression, ComfortNoiseFollowsTheBackgroundLevel) {
  // Two seconds at one level, then three at a level 12 dB higher: the
  // pause starts with a SID, a SID follows the step, nothing else is sent
  // but untransmitted frames once the encoder has settled on each level.
  std::mt19937 rng(11);
  std::vector<int16_t> pcm = WhiteNoise(rng, 30.0, 16000);
  const std::vector<int16_t> loud = WhiteNoise(rng, 120.0, 24000);
  pcm.insert(pcm.end(), loud.begin(), loud.end());
  const RoundTrip r = EncodeAndDecode(pcm, {Rate6300, true});
  const Kinds kinds = CheckFrames(r.stream, Rate6300);
  EXPECT_EQ(r.stream[0] & 3, 2) << "the first frame of a pause is a SID";
  EXPECT_GE(kinds.sid, 2);
  // The floor follows the louder background within the detector's window.
  EXPECT_LE(kinds.speech, lorvan::encoder::kVadWindow + 10);
  EXPECT_GT(kinds.untransmitted, 2 * (kinds.sid + kinds.speech));
  for (const auto& [from, to] : {std::pair<size_t, size_t>{4000, 16000}, {28000, 40000}}) {
    const double in = Rms(pcm, from, to), out = Rms(r.decoded, from, to);
    EXPECT_NEAR(20.0 * std::log10(out / in), 0.0, 2.0) << "samples " << from << ".." << to;
  }
}

TEST(EncoderInStep, FarEndExcitationMatchesTheEncodersAfterEveryFrame) {
  const std::vector<int16_t> pcm = ReadWav(DataPath("female.wav"));
  ASSERT_FALSE(pcm.empty());
  for (const EncoderOptions options : {EncoderOptions{Rate6300, false}, EncoderOptions{Rate5300, true}}) {
    auto enc = std::make_unique<lorvan::encoder::Encoder>();
    lorvan::encoder::InitEncoder(*enc, options);
    for (size_t f = 0; f + 240 <= pcm.size(); f += 240) {
      uint8_t bytes[24];
      lorvan::encoder::EncodeFrame(*enc, pcm.data() + f, bytes);
      ASSERT_TRUE(lorvan::encoder::LocalDecoderInStep(*enc)) << "frame " << f / 240 << " rate " << options.rate;
    }
  }
}

// A frame the packer cannot write is refused in every build (Release too),
// leaving the bytes and the far end as they were; a writable one goes out.
TEST(EncoderInStep, FramesOutOfRangeAreRefusedWithoutTouchingTheFarEnd) {
  FrameParams good{};
  good.frame_class = FrameActive;
  good.open_loop_lag[0] = good.open_loop_lag[1] = 60;
  good.subframes[0].lag_offset = good.subframes[2].lag_offset = 1;
  FrameParams sid{};
  sid.frame_class = FrameSid;
  struct Case {
    const char* what;
    FrameParams frame;
    std::function<void(FrameParams&)> spoil;
  };
  const Case cases[] = {
      {"lag below 18", good, [](FrameParams& f) { f.open_loop_lag[1] = 17; }},
      {"lag above 141", good, [](FrameParams& f) { f.open_loop_lag[0] = 142; }},
      {"gain row past the long table", good, [](FrameParams& f) { f.subframes[3].gain_index = 170; }},
      {"pulse train at a long lag", good, [](FrameParams& f) { f.subframes[1].train = 1; }},
      {"LSP index 256", good, [](FrameParams& f) { f.lsp_index[2] = 256; }},
      {"SID gain 64", sid, [](FrameParams& f) { f.sid_gain_index = 64; }},
      {"no such class", good, [](FrameParams& f) { f.frame_class = 7; }},
  };
  auto enc = std::make_unique<lorvan::encoder::Encoder>();
  lorvan::encoder::InitEncoder(*enc, {Rate6300, false});
  for (const Case& c : cases) {
    FrameParams bad = c.frame;
    c.spoil(bad);
    const DecoderState before = enc->far_end.state;
    uint8_t bytes[24];
    std::memset(bytes, 0xa5, sizeof bytes);
    EXPECT_EQ(lorvan::encoder::EmitFrame(*enc, bad, bytes), lorvan::encoder::kFrameFault) << c.what;
    for (uint8_t b : bytes) ASSERT_EQ(b, 0xa5) << c.what;
    EXPECT_EQ(std::memcmp(&before, &enc->far_end.state, sizeof before), 0) << c.what;
  }
  uint8_t bytes[24];
  EXPECT_EQ(lorvan::encoder::EmitFrame(*enc, good, bytes), 24);
  EXPECT_EQ(lorvan::encoder::EmitFrame(*enc, sid, bytes), 4);
}

}  // namespace
}  // namespace lorvan::test

namespace lorvan::test {
namespace {

// The demo streams (docs/encoder.md) are this encoder's output for the bundled
// speech, and decode to it.
TEST(DemoStreams, AreThisEncodersAndDecodeToTheBundledSpeech) {
  const std::vector<int16_t> speech = ReadWav(std::string(LORVAN_EXAMPLES_DIR) + "/speech.wav");
  ASSERT_FALSE(speech.empty());
  struct Case {
    const char* file;
    int32_t rate;
    bool dtx;
    double min_seg_snr_db, max_lsd_db;
  };
  for (const Case& c : {Case{"speech-6.3.bit", Rate6300, false, 9.5, 8.0}, Case{"speech-5.3-dtx.bit", Rate5300, true, 8.1, 8.6}}) {
    std::ifstream in(std::string(LORVAN_EXAMPLES_DIR) + "/" + c.file, std::ios::binary);
    const std::vector<uint8_t> stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(stream.empty()) << c.file;
    CheckFrames(stream, c.rate);
    std::vector<uint8_t> ours;
    lorvan::encoder::EncodeSignal({c.rate, c.dtx}, speech.data(), speech.size(), ours);
    EXPECT_TRUE(ours == stream) << c.file << " is not what the encoder makes now: remake it with lorvan-encode "
                                << (c.dtx ? "--dtx " : "") << "--rate " << (c.rate == Rate5300 ? "5.3" : "6.3")
                                << " examples/speech.wav examples/" << c.file;
    const std::vector<int16_t> decoded = DecodeFrames(stream);
    EXPECT_EQ(decoded.size(), lorvan::encoder::FramesFor(speech.size()) * 240) << c.file;
    const Quality q = Measure(speech, decoded, 0);
    EXPECT_GE(q.seg_snr_db, c.min_seg_snr_db) << c.file;
    EXPECT_LE(q.lsd_db, c.max_lsd_db) << c.file;
  }
}

}  // namespace
}  // namespace lorvan::test
