// A bank of decoders gives every stream what a lone decoder gives it, frame
// for frame and bit for bit, on every path, whatever the other lanes do:
// the conformance set, random and hostile streams mixing frame kinds,
// invalid and lost frames, resets and streams that end, any number of streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interface/decoder_bank.h"
#include "support/conformance.h"
#include "tools/testing/frames.h"
#include "tools/testing/hostile.h"

namespace lorvan::test {
namespace {

constexpr BankPath kPaths[] = {BankPath::Scalar, BankPath::Sse2, BankPath::Avx2};

std::unique_ptr<DecoderBank> BankOn(BankPath path) {
  auto bank = std::make_unique<DecoderBank>();
  InitDecoderBank(*bank);
  if (!SetBankPath(*bank, path)) return nullptr;
  return bank;
}

// Everything a decoder carries to the next frame, and the frame it wrote.
void ExpectSameDecoder(const Decoder& bank, const Decoder& lone, const std::string& where) {
  const DecoderState& a = bank.state;
  const DecoderState& b = lone.state;
  const auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  // Of synth_buf and post_buf only the memories carry on: the bank does not
  // write back the rest of the frame.
  const auto same_memory = [](const float* x, const float* y) {
    return std::memcmp(x, y, kFilterMemory * sizeof *x) == 0;
  };
  const struct {
    const char* name;
    bool same;
  } fields[] = {
      {"excitation", same(a.excitation, b.excitation)},
      {"filters", same_memory(a.filters.synth_buf, b.filters.synth_buf) &&
                      same_memory(a.filters.post_buf, b.filters.post_buf) && same(a.filters.tilt, b.filters.tilt)},
      {"prev_lsp", same(a.prev_lsp, b.prev_lsp)},
      {"erasure", a.erasure.count == b.erasure.count && a.erasure.seed == b.erasure.seed &&
                      a.erasure.lag == b.erasure.lag && same(a.erasure.gain, b.erasure.gain)},
      {"comfort noise", a.noise.seed == b.noise.seed && a.noise.sid_gain_index == b.noise.sid_gain_index &&
                            same(a.noise.gain, b.noise.gain)},
      {"frame class", a.past_frame_class == b.past_frame_class},
      {"lost fill-in", same(bank.lost, lone.lost)},
  };
  for (const auto& f : fields) EXPECT_TRUE(f.same) << f.name << " differs: " << where;
}

// Runs the streams side by side through a bank, each stream's records in
// turn (a reset is InitDecoder between frames; a stream that has ended
// leaves the bank), beside a lone decoder per stream. The streams come to
// the bank in a different order each frame. Returns the bank's outputs in
// the .out format of each stream.
std::vector<std::vector<uint8_t>> RunBank(DecoderBank& bank, const std::vector<std::vector<LvsRecord>>& streams,
                                          const std::vector<int>& postfilter_off = {}) {
  const size_t n = streams.size();
  std::vector<Decoder> decoders(n), lone(n);
  for (int i : postfilter_off) decoders[i].postfilter_on = lone[i].postfilter_on = 0;
  std::vector<std::vector<uint8_t>> out(n);
  std::vector<std::array<int16_t, kFrameSamples>> pcm(n);
  const auto append = [&](size_t i, const void* p, size_t size) {
    out[i].insert(out[i].end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + size);
  };
  size_t longest = 0;
  for (const auto& s : streams) longest = std::max(longest, s.size());
  std::mt19937 order_rng(7);
  for (size_t t = 0; t < longest; ++t) {
    std::vector<Decoder*> members;
    std::vector<const void*> packets;
    std::vector<int16_t*> outputs;
    std::vector<size_t> index;
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), order_rng);
    for (size_t i : order) {
      if (t >= streams[i].size()) continue;
      const LvsRecord& r = streams[i][t];
      if (r.kind == LvsRecord::Init) {
        const int32_t result = InitDecoder(decoders[i], r.mode);
        InitDecoder(lone[i], r.mode);
        append(i, &result, sizeof result);
        continue;
      }
      members.push_back(&decoders[i]);
      packets.push_back(r.kind == LvsRecord::Frame ? r.bytes.data() : nullptr);
      outputs.push_back(pcm[i].data());
      index.push_back(i);
    }
    std::vector<int16_t> words(members.size());
    std::vector<lorvan_outcome> outcomes(members.size());
    DecodeFrames(bank, members.data(), packets.data(), outputs.data(), words.data(), static_cast<int>(members.size()),
                 outcomes.data());
    for (size_t k = 0; k < index.size(); ++k) {
      const size_t i = index[k];
      int16_t expected[kFrameSamples];
      const lorvan_outcome expected_outcome =
          DecodeFrame(lone[i], static_cast<const uint8_t*>(packets[k]), expected);
      const int16_t expected_words = static_cast<int16_t>(packets[k] ? (expected_outcome.frame_bytes + 1) / 2 : 1);
      const std::string where = "stream " + std::to_string(i) + ", record " + std::to_string(t);
      EXPECT_EQ(words[k], expected_words) << where;
      EXPECT_EQ(0, std::memcmp(&outcomes[k], &expected_outcome, sizeof expected_outcome)) << "outcome: " << where;
      if (std::memcmp(pcm[i].data(), expected, sizeof expected) != 0) {
        ADD_FAILURE() << "samples differ: " << where;
        return out;
      }
      ExpectSameDecoder(decoders[i], lone[i], where);
      append(i, &words[k], sizeof words[k]);
      append(i, pcm[i].data(), sizeof expected);
    }
  }
  return out;
}

// A random road through every kind of frame: talk spurts at either rate,
// pauses of SID and untransmitted frames, invalid frames, random bytes, lost
// runs, resets, and now and then a run of frames that grows the excitation
// until the histories overflow and are cleared.
std::vector<LvsRecord> RandomRoad(std::mt19937& rng, size_t length) {
  std::vector<LvsRecord> r{InitRecord(static_cast<int16_t>(rng() & 1))};
  while (r.size() < length) {
    const int event = static_cast<int>(rng() % 20);
    if (event < 8) {
      for (int k = 1 + static_cast<int>(rng() % 10); k > 0; --k) r.push_back(FrameRecord(RandomActive(rng, rng() & 1)));
    } else if (event < 11) {
      r.push_back(FrameRecord(RandomSid(rng)));
      for (int k = static_cast<int>(rng() % 6); k > 0; --k) r.push_back(FrameRecord(Untransmitted()));
    } else if (event < 13) {
      r.push_back(FrameRecord(InvalidActive(rng, rng() & 1)));
    } else if (event < 15) {
      for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) r.push_back(LostRecord());
    } else if (event < 17) {
      r.push_back(FrameRecord(RandomBytes(rng)));
    } else if (event < 18) {
      r.push_back(InitRecord(static_cast<int16_t>(rng() & 1)));
    } else if (event < 19 && rng() % 4 == 0) {
      for (int k = 40; k > 0; --k) r.push_back(FrameRecord(RandomGrowth(rng)));
    }
  }
  r.resize(length);
  return r;
}

class BankPaths : public testing::TestWithParam<BankPath> {
 protected:
  void SetUp() override {
    bank_ = BankOn(GetParam());
    if (!bank_) GTEST_SKIP() << "this processor has no " << BankPathName(GetParam()) << " path";
  }
  std::unique_ptr<DecoderBank> bank_;
};

TEST_P(BankPaths, ConformanceStreamsTogetherGiveTheirExpectedOutput) {
  const std::string dir = ConformanceDir();
  const std::vector<std::string> names = ConformanceStreams();
  std::vector<std::vector<LvsRecord>> streams(names.size());
  for (size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(ReadLvs(dir + "/streams/" + names[i] + ".lvs", streams[i]));
  const auto outputs = RunBank(*bank_, streams);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(outputs[i] == ReadFile(dir + "/expected/" + names[i] + ".out")) << names[i];
  }
}

// Banks of every size around the lane counts: a part-filled register, a
// part-filled group of registers, more streams than one group holds. The
// streams differ in length, so the bank shrinks as they end.
TEST_P(BankPaths, RandomStreamsOfAnyCountMatchLoneDecoders) {
  for (int n : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 33}) {
    SCOPED_TRACE("bank of " + std::to_string(n));
    std::mt19937 rng(1000 + n);
    std::vector<std::vector<LvsRecord>> streams;
    for (int i = 0; i < n; ++i) streams.push_back(RandomRoad(rng, 20 + rng() % 160));
    RunBank(*bank_, streams);
  }
}

// The hardening suite's hostile roads side by side, with random streams and
// streams that have the postfilters off (which each take their own path).
TEST_P(BankPaths, HostileRoadsAndPostfilterOffBesideOrdinaryStreams) {
  std::vector<std::vector<LvsRecord>> streams;
  for (const Road& road : HostileRoads()) streams.push_back(road.records);
  std::mt19937 rng(5);
  for (int i = 0; i < 6; ++i) streams.push_back(RandomRoad(rng, 300));
  const int n = static_cast<int>(streams.size());
  RunBank(*bank_, streams, {0, n - 1, n - 3});
}

// Every stream in the same state, decoding the same frames: lanes that do
// the same work stay identical to each other as to a lone decoder.
TEST_P(BankPaths, IdenticalStreamsStayIdentical) {
  std::mt19937 rng(9);
  const std::vector<LvsRecord> road = RandomRoad(rng, 200);
  RunBank(*bank_, std::vector<std::vector<LvsRecord>>(11, road));
}

INSTANTIATE_TEST_SUITE_P(Paths, BankPaths, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<BankPath>& info) { return BankPathName(info.param); });

TEST(DecoderBank, EnvironmentChoosesThePathWhereTheProcessorHasIt) {
  const char* saved = std::getenv("LORVAN_BANK_PATH");
  const std::string restore = saved ? saved : "";
  for (BankPath path : kPaths) {
    setenv("LORVAN_BANK_PATH", BankPathName(path), 1);
    DecoderBank bank;
    InitDecoderBank(bank);
    EXPECT_EQ(bank.path, BankPathSupported(path) ? path : BestBankPath()) << BankPathName(path);
  }
  setenv("LORVAN_BANK_PATH", "no-such-path", 1);
  DecoderBank bank;
  InitDecoderBank(bank);
  EXPECT_EQ(bank.path, BestBankPath());
  if (saved) {
    setenv("LORVAN_BANK_PATH", restore.c_str(), 1);
  } else {
    unsetenv("LORVAN_BANK_PATH");
  }
}

TEST(DecoderBank, AnEmptyCallDoesNothing) {
  DecoderBank bank;
  InitDecoderBank(bank);
  DecodeFrames(bank, nullptr, nullptr, nullptr, nullptr, 0);
}

}  // namespace
}  // namespace lorvan::test
