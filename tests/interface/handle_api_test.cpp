// The handle API of lorvan/decoder.h, through the shared library: what each
// call says it did, what it refuses, and that it decodes as the module does.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "lorvan/decoder.h"
#include "support/conformance.h"
#include "tools/testing/frames.h"

namespace lorvan::test {
namespace {

struct Handle {
  std::unique_ptr<lorvan_decoder, void (*)(lorvan_decoder*)> d{lorvan_decoder_create(1), lorvan_decoder_destroy};
  lorvan_decoder* get() const { return d.get(); }
};

lorvan_outcome Decode(const Handle& h, const Packet& p, Pcm& pcm) {
  return lorvan_decoder_decode(h.get(), p.data(), p.size(), pcm.data());
}

// Every conformance stream through one handle gives the module's expected
// output: a reset gives 0, a frame its length in words, a lost frame 1.
class ApiConformance : public testing::TestWithParam<std::string> {};

TEST_P(ApiConformance, MatchesExpectedOutput) {
  const std::string dir = ConformanceDir();
  std::vector<LvsRecord> records;
  ASSERT_TRUE(ReadLvs(dir + "/streams/" + GetParam() + ".lvs", records));
  Handle h;
  const EntryPoints api{[&](int16_t mode) { return static_cast<int32_t>(lorvan_decoder_reset(h.get(), mode)); },
                        [&](const uint8_t* bytes, int16_t* pcm) {
                          const lorvan_outcome o = bytes ? lorvan_decoder_decode(h.get(), bytes, 24, pcm)
                                                         : lorvan_decoder_decode_lost(h.get(), pcm);
                          EXPECT_EQ(o.status, LORVAN_OK);
                          return static_cast<int16_t>(bytes ? (o.frame_bytes + 1) / 2 : 1);
                        }};
  EXPECT_EQ(Replay(records, api), ReadFile(dir + "/expected/" + GetParam() + ".out"));
}

INSTANTIATE_TEST_SUITE_P(Streams, ApiConformance, testing::ValuesIn(ConformanceStreams()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ApiConformance);

// The kind and treatment of each frame, in a stream that passes through
// speech, invalid frames in speech and in a pause, the pause and a loss.
TEST(DecoderApi, OutcomeSaysWhatWasDone) {
  std::mt19937 rng(11);
  const struct {
    Packet frame;
    bool lost;
    int32_t kind, treatment;
    bool invalid;
  } steps[] = {
      {RandomActive(rng, 0), false, LORVAN_FRAME_6300, LORVAN_DECODED, false},
      {RandomActive(rng, 1), false, LORVAN_FRAME_5300, LORVAN_DECODED, false},
      {InvalidActive(rng, 0), false, LORVAN_FRAME_6300, LORVAN_CONCEALED, true},
      {InvalidActive(rng, 1), false, LORVAN_FRAME_5300, LORVAN_CONCEALED, true},
      {{}, true, LORVAN_FRAME_LOST, LORVAN_FILLED_IN, false},
      {RandomSid(rng), false, LORVAN_FRAME_SID, LORVAN_COMFORT_NOISE, false},
      {Untransmitted(), false, LORVAN_FRAME_UNTRANSMITTED, LORVAN_COMFORT_NOISE, false},
      // In a pause an invalid frame goes on with the pause.
      {InvalidActive(rng, 0), false, LORVAN_FRAME_6300, LORVAN_COMFORT_NOISE, true},
      {RandomActive(rng, 0), false, LORVAN_FRAME_6300, LORVAN_DECODED, false},
  };
  Handle h;
  Pcm pcm;
  int step = 0;
  for (const auto& s : steps) {
    const lorvan_outcome o = s.lost ? lorvan_decoder_decode_lost(h.get(), pcm.data()) : Decode(h, s.frame, pcm);
    EXPECT_EQ(o.status, LORVAN_OK) << step;
    EXPECT_EQ(o.kind, s.kind) << step;
    EXPECT_EQ(o.treatment, s.treatment) << step;
    EXPECT_EQ(o.invalid_values > 0, s.invalid) << step;
    EXPECT_EQ(o.frame_bytes, s.lost ? 0 : lorvan_frame_bytes(s.frame[0])) << step;
    EXPECT_EQ(o.histories_cleared, 0) << step;
    ++step;
  }
}

// A refused call reads no byte it was not given, and changes neither the
// decoder nor pcm: the next frames decode as if it had not been made.
TEST(DecoderApi, RefusesNullAndShortBuffersWithoutSideEffects) {
  std::mt19937 rng(5);
  const Packet speech = RandomActive(rng, 0), sid = RandomSid(rng), algebraic = RandomActive(rng, 1);
  const struct {
    const char* name;
    bool null_handle, null_bytes, null_pcm;
    Packet frame;
    size_t size;
    int32_t status, kind, frame_bytes;
  } cases[] = {
      {"null handle", true, false, false, speech, 24, LORVAN_ERROR_NULL, -1, 0},
      {"null bytes", false, true, false, speech, 24, LORVAN_ERROR_NULL, -1, 0},
      {"null pcm", false, false, true, speech, 24, LORVAN_ERROR_NULL, -1, 0},
      {"no bytes", false, false, false, speech, 0, LORVAN_ERROR_SHORT, -1, 1},
      {"6.3 kbit/s one short", false, false, false, speech, 23, LORVAN_ERROR_SHORT, LORVAN_FRAME_6300, 24},
      {"5.3 kbit/s one short", false, false, false, algebraic, 19, LORVAN_ERROR_SHORT, LORVAN_FRAME_5300, 20},
      {"SID one short", false, false, false, sid, 3, LORVAN_ERROR_SHORT, LORVAN_FRAME_SID, 4},
  };
  for (const auto& c : cases) {
    Handle h, reference;
    Pcm pcm, expected;
    Decode(h, speech, pcm);
    Decode(reference, speech, expected);
    // The frame in a buffer of exactly `size` bytes, so that a read past it
    // shows in the sanitizer build.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.size > 0 ? c.size : 1]);
    std::memcpy(exact.get(), c.frame.data(), c.size);
    Pcm out;
    out.fill(0x5A5A);
    const lorvan_outcome o = lorvan_decoder_decode(c.null_handle ? nullptr : h.get(),
                                                   c.null_bytes ? nullptr : exact.get(), c.size,
                                                   c.null_pcm ? nullptr : out.data());
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.treatment, LORVAN_REFUSED) << c.name;
    EXPECT_EQ(o.kind, c.kind) << c.name;
    EXPECT_EQ(o.frame_bytes, c.frame_bytes) << c.name;
    for (int16_t v : out) ASSERT_EQ(v, 0x5A5A) << c.name;
    // Lost-frame fill-in and decoding both go on as in the reference.
    lorvan_decoder_decode_lost(h.get(), pcm.data());
    lorvan_decoder_decode_lost(reference.get(), expected.data());
    EXPECT_EQ(pcm, expected) << c.name;
    Decode(h, sid, pcm);
    Decode(reference, sid, expected);
    EXPECT_EQ(pcm, expected) << c.name;
  }
  EXPECT_EQ(lorvan_decoder_decode_lost(nullptr, nullptr).status, LORVAN_ERROR_NULL);
  EXPECT_EQ(lorvan_decoder_reset(nullptr, 1), LORVAN_ERROR_NULL);
  lorvan_decoder_destroy(nullptr);
}

// Bytes past the frame's own length are never read: an untransmitted frame
// of one byte and a SID frame of four decode as in a 24-byte buffer of noise.
TEST(DecoderApi, ReadsOnlyTheFramesOwnLength) {
  std::mt19937 rng(9);
  for (const Packet& frame : {Untransmitted(), RandomSid(rng), RandomActive(rng, 1)}) {
    const size_t n = static_cast<size_t>(lorvan_frame_bytes(frame[0]));
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
    std::memcpy(exact.get(), frame.data(), n);
    Packet padded = RandomBytes(rng);
    std::memcpy(padded.data(), frame.data(), n);
    Handle a, b;
    Pcm pa, pb;
    const lorvan_outcome oa = lorvan_decoder_decode(a.get(), exact.get(), n, pa.data());
    Decode(b, padded, pb);
    EXPECT_EQ(oa.status, LORVAN_OK) << n;
    EXPECT_EQ(oa.frame_bytes, static_cast<int32_t>(n));
    EXPECT_EQ(pa, pb) << n;
  }
}

TEST(DecoderApi, FrameBytesAndNames) {
  const int expected[4] = {24, 20, 4, 1};
  for (int b = 0; b < 256; ++b) EXPECT_EQ(lorvan_frame_bytes(static_cast<uint8_t>(b)), expected[b & 3]) << b;
  EXPECT_STREQ(lorvan_frame_kind_name(LORVAN_FRAME_SID), "SID");
  EXPECT_STREQ(lorvan_frame_kind_name(LORVAN_FRAME_LOST), "lost");
  EXPECT_STREQ(lorvan_frame_kind_name(7), "unknown");
  EXPECT_STREQ(lorvan_treatment_name(LORVAN_CONCEALED), "erased");
  EXPECT_STREQ(lorvan_treatment_name(-1), "unknown");
}

// Handles share nothing: streams decoded on threads of their own, each with
// its own handle, equal each stream decoded alone.
TEST(DecoderApi, HandlesOnSeparateThreadsAreIndependent) {
  constexpr int kStreams = 6, kFrames = 60;
  std::vector<std::vector<Packet>> streams(kStreams);
  std::mt19937 rng(21);
  for (auto& s : streams) {
    for (int i = 0; i < kFrames; ++i) {
      const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
      s.push_back(pick < 4 ? RandomActive(rng, pick & 1) : pick < 6 ? RandomSid(rng)
                  : pick < 8 ? Untransmitted() : InvalidActive(rng, 0));
    }
  }
  auto run = [&](int k) {
    Handle h;
    std::vector<int16_t> out;
    for (const Packet& p : streams[k]) {
      Pcm pcm;
      Decode(h, p, pcm);
      out.insert(out.end(), pcm.begin(), pcm.end());
    }
    return out;
  };
  std::vector<std::vector<int16_t>> alone(kStreams), together(kStreams);
  for (int k = 0; k < kStreams; ++k) alone[k] = run(k);
  std::vector<std::thread> threads;
  for (int k = 0; k < kStreams; ++k) threads.emplace_back([&, k] { together[k] = run(k); });
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < kStreams; ++k) EXPECT_EQ(together[k], alone[k]) << k;
}

}  // namespace
}  // namespace lorvan::test
