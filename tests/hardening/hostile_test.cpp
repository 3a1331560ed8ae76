// Hostile streams: valid frames at the extremes of the arithmetic, long
// erasure and lost runs, resets everywhere. No infinity or not-a-number may
// outlive the frame that made it, and ordinary speech must come back after.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "support/conformance.h"
#include "tools/testing/hostile.h"

namespace lorvan::test {
namespace {

using Records = std::vector<LvsRecord>;

Pcm Apply(CountingDecoder& d, const LvsRecord& r) {
  Pcm pcm{};
  if (r.kind == LvsRecord::Init) {
    InitDecoder(d, r.mode);
  } else {
    DecodeCounting(d, r.kind == LvsRecord::Frame ? r.bytes.data() : nullptr, pcm.data());
  }
  return pcm;
}

std::vector<Pcm> Decode(CountingDecoder& d, const Records& records) {
  std::vector<Pcm> out;
  for (const LvsRecord& r : records) {
    const Pcm pcm = Apply(d, r);
    if (r.kind != LvsRecord::Init) out.push_back(pcm);
  }
  return out;
}

int NonZero(const Pcm& pcm) {
  int n = 0;
  for (int16_t s : pcm) n += s != 0;
  return n;
}

int Saturated(const Pcm& pcm) {
  int n = 0;
  for (int16_t s : pcm) n += s == 32767 || s == -32768;
  return n;
}

// Speech again: sound in every frame, not pinned to the rails.
void ExpectSpeech(const std::vector<Pcm>& frames, size_t last) {
  for (size_t i = frames.size() - last; i < frames.size(); ++i) {
    EXPECT_GT(NonZero(frames[i]), 0) << "silent frame " << i;
    EXPECT_LT(Saturated(frames[i]), 120) << "saturated frame " << i;
  }
}

class HostileRoad : public testing::TestWithParam<Road> {};

TEST_P(HostileRoad, NothingNonFiniteOutlivesAFrameAndSpeechComesBack) {
  CountingDecoder d;
  int frame = 0;
  for (const LvsRecord& r : GetParam().records) {
    Apply(d, r);
    ASSERT_TRUE(ScanState(d.state).finite) << "after record " << frame;
    ++frame;
  }
  std::mt19937 rng(3);
  const std::vector<Pcm> after = Decode(d, OrdinarySpeech(150, rng));
  EXPECT_TRUE(ScanState(d.state).finite);
  ExpectSpeech(after, 20);
}

INSTANTIATE_TEST_SUITE_P(Roads, HostileRoad, testing::ValuesIn(HostileRoads()),
                         [](const testing::TestParamInfo<Road>& info) { return info.param.name; });

// The known road: shortest lags, row 77 of the 85-row table (taps summing
// above 1), largest pulses with trains. The excitation grows until the
// postfilter's sums overflow; from there the decoder would stay silent.
TEST(KnownRoad, OverflowIsClearedAndTheStreamGoesOn) {
  std::mt19937 rng(1);
  CountingDecoder d;
  InitDecoder(d, 1);
  Records road;
  for (int i = 0; i < 100; ++i) road.push_back(FrameRecord(Growth(GrowthFrame{}, rng)));
  const std::vector<Pcm> grown = Decode(d, road);
  EXPECT_GE(d.history_clears, 1u);
  // Saturated speech until the overflow, never a silent run.
  int silent_run = 0;
  for (const Pcm& pcm : grown) {
    silent_run = NonZero(pcm) == 0 ? silent_run + 1 : 0;
    EXPECT_LE(silent_run, 1);
  }
  // The growth left since the last clear decays under ordinary frames.
  ExpectSpeech(Decode(d, OrdinarySpeech(100, rng)), 10);
}

// What a good frame finds planted in the state, and whether it must be cleared.
struct Plant {
  const char* name;
  void (*plant)(DecoderState&);
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

const Plant kNonFinite[] = {
    {"tilt_nan", [](DecoderState& s) { s.filters.tilt = kNan; }},
    {"interp_gain_inf", [](DecoderState& s) { s.erasure.gain = kInf; }},
    {"synthesis_memory_inf", [](DecoderState& s) { s.filters.synth_buf[9] = -kInf; }},
    {"postfilter_memory_nan", [](DecoderState& s) { s.filters.post_buf[4] = kNan; }},
    {"excitation_inf", [](DecoderState& s) { s.excitation[kExcitationHistory - 1] = kInf; }},
};

void ZeroSignalPath(DecoderState& s) {
  std::fill(std::begin(s.excitation), std::end(s.excitation), 0.0f);
  std::fill(std::begin(s.filters.synth_buf), std::end(s.filters.synth_buf), 0.0f);
  std::fill(std::begin(s.filters.post_buf), std::end(s.filters.post_buf), 0.0f);
  s.filters.tilt = 0.0f;
  s.erasure.gain = 0.0f;
}

// A frame that leaves a non-finite value clears the signal path and nothing
// else: the next frames decode exactly as from silence with the same LSP
// vector, frame type, erasure state, seeds and comfort-noise level.
TEST(HistoryClear, NonFiniteValueRestartsTheSignalPathFromSilence) {
  for (const Plant& p : kNonFinite) {
    SCOPED_TRACE(p.name);
    std::mt19937 rng(5);
    CountingDecoder planted;
    InitDecoder(planted, 1);
    Decode(planted, OrdinarySpeech(20, rng));
    planted.state.erasure.lag = 40;  // control the clear must keep
    CountingDecoder reference = planted;
    p.plant(planted.state);

    const Records frame{FrameRecord(RandomActive(rng, 0))};
    Decode(planted, frame);
    Decode(reference, frame);
    EXPECT_EQ(planted.history_clears, 1u);
    EXPECT_EQ(reference.history_clears, 0u);
    EXPECT_EQ(ScanState(planted.state).excitation, 0.0);

    ZeroSignalPath(reference.state);
    Records next = OrdinarySpeech(10, rng);
    next.push_back(FrameRecord(InvalidActive(rng, 1)));
    next.push_back(FrameRecord(InvalidActive(rng, 0)));
    next.push_back(FrameRecord(RandomSid(rng)));
    next.push_back(FrameRecord(Untransmitted()));
    EXPECT_EQ(Decode(planted, next), Decode(reference, next));
  }
}

// Large but finite values are the decoder's own business: left as they are.
TEST(HistoryClear, FiniteExtremesAreKept) {
  std::mt19937 rng(6);
  CountingDecoder d;
  InitDecoder(d, 1);
  for (float& e : d.state.excitation) e = 1e12f;
  d.state.filters.tilt = -1e6f;
  d.state.erasure.gain = std::numeric_limits<float>::max();
  Decode(d, {FrameRecord(RandomActive(rng, 1))});
  EXPECT_EQ(d.history_clears, 0u);
  const StateScan scan = ScanState(d.state);
  EXPECT_GT(scan.excitation, 1e10);
  EXPECT_EQ(scan.interp_gain, std::numeric_limits<float>::max());
}

// A stream with overflows, erasures, silence and lost frames, cut anywhere by
// a reset: what follows decodes exactly as a fresh stream.
TEST(Resets, AtEveryPointTheStreamStartsAfresh) {
  std::mt19937 rng(7);
  Records prefix;
  for (int i = 0; i < 45; ++i) prefix.push_back(FrameRecord(Growth(GrowthFrame{0, 84, 0, 0, 23, true}, rng)));
  for (int i = 0; i < 4; ++i) prefix.push_back(FrameRecord(InvalidActive(rng, i & 1)));
  prefix.push_back(FrameRecord(RandomSid(rng)));
  prefix.push_back(FrameRecord(Untransmitted()));
  prefix.push_back(LostRecord());
  for (int i = 0; i < 10; ++i) prefix.push_back(FrameRecord(RandomGrowth(rng)));
  Records suffix{InitRecord(0)};
  for (const LvsRecord& r : OrdinarySpeech(8, rng)) suffix.push_back(r);
  suffix.push_back(FrameRecord(InvalidActive(rng, 0)));
  suffix.push_back(FrameRecord(Untransmitted()));
  suffix.push_back(LostRecord());

  CountingDecoder fresh;
  const std::vector<Pcm> expected = Decode(fresh, suffix);
  for (size_t cut = 0; cut <= prefix.size(); ++cut) {
    CountingDecoder d;
    InitDecoder(d, 1);
    Decode(d, Records(prefix.begin(), prefix.begin() + cut));
    ASSERT_EQ(Decode(d, suffix), expected) << "reset after " << cut << " records";
  }
}

// Lost frames leave the decoder's state alone, however large it has grown
// and however long the run: decoding resumes as if they had not been there,
// and the fill-in fades to silence.
TEST(LostRun, ResumesAsIfAbsentAndFadesOut) {
  std::mt19937 rng(8);
  Records grown;
  for (int i = 0; i < 12; ++i) grown.push_back(FrameRecord(Growth(GrowthFrame{0, 84, 0, 0, 23, true}, rng)));
  const Records resume = OrdinarySpeech(20, rng);

  CountingDecoder with_run;
  InitDecoder(with_run, 1);
  Decode(with_run, grown);
  const std::vector<Pcm> fill = Decode(with_run, Records(1000, LostRecord()));
  CountingDecoder without;
  InitDecoder(without, 1);
  Decode(without, grown);
  EXPECT_EQ(Decode(with_run, resume), Decode(without, resume));
  EXPECT_GT(NonZero(fill.front()), 0);
  EXPECT_EQ(NonZero(fill.back()), 0);
  EXPECT_EQ(with_run.lost.count, 0);
}

// A long run of invalid frames after grown speech: two regenerated frames,
// then the excitation is silence and the filters ring down to zero.
TEST(ErasureRun, FadesToSilenceAndSpeechResumes) {
  std::mt19937 rng(9);
  CountingDecoder d;
  InitDecoder(d, 1);
  Records grown;
  for (int i = 0; i < 12; ++i) grown.push_back(FrameRecord(Growth(GrowthFrame{0, 84, 0, 0, 23, true}, rng)));
  Decode(d, grown);
  ASSERT_GT(ScanState(d.state).excitation, 1e6);
  Records run;
  for (int i = 0; i < 1000; ++i) run.push_back(FrameRecord(InvalidActive(rng, i & 1)));
  const std::vector<Pcm> out = Decode(d, run);
  EXPECT_EQ(d.state.erasure.count, 3);
  EXPECT_EQ(NonZero(out.back()), 0);
  EXPECT_TRUE(ScanState(d.state).finite);
  ExpectSpeech(Decode(d, OrdinarySpeech(10, rng)), 5);
}

// Ordinary streams, valid or not, never come near the clear: for them the
// decoder is exactly what it was without it.
TEST(OrdinaryStreams, NeverReachTheClear) {
  for (int n = 0; n < 20; ++n) {
    std::mt19937 rng(100 + n);
    std::uniform_int_distribution<int> pick(0, 99);
    CountingDecoder d;
    InitDecoder(d, static_cast<int16_t>(n % 2));
    for (int i = 0; i < 400; ++i) {
      const int p = pick(rng);
      LvsRecord r = LostRecord();
      if (p < 30) r = FrameRecord(RandomActive(rng, 0));
      else if (p < 60) r = FrameRecord(RandomActive(rng, 1));
      else if (p < 68) r = FrameRecord(RandomSid(rng));
      else if (p < 80) r = FrameRecord(Untransmitted());
      else if (p < 86) r = FrameRecord(InvalidActive(rng, p & 1));
      else if (p < 92) r = FrameRecord(RandomBytes(rng));
      else if (p == 99) r = InitRecord(static_cast<int16_t>(pick(rng)));
      Apply(d, r);
    }
    EXPECT_EQ(d.history_clears, 0u) << "stream " << n;
  }
}

TEST(OrdinaryStreams, ReferenceStreamsNeverReachTheClear) {
  const std::vector<std::string> names = ConformanceStreams();
  ASSERT_FALSE(names.empty()) << "no conformance streams in " << ConformanceDir();
  for (const std::string& name : names) {
    Records records;
    ASSERT_TRUE(ReadLvs(ConformanceDir() + "/streams/" + name + ".lvs", records)) << name;
    CountingDecoder d;
    Decode(d, records);
    EXPECT_EQ(d.history_clears, 0u) << name;
  }
}

}  // namespace
}  // namespace lorvan::test
