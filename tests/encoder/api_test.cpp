// The C API of include/lorvan/encoder.h: round trips at both rates and with
// silence compression, bad arguments, and many encoders side by side.

#include "lorvan/encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "encoder/frame_encoder.h"
#include "tools/testing/quality.h"

namespace lorvan::test {
namespace {

std::vector<int16_t> Voice(const char* name) { return ReadWav(std::string(LORVAN_ENCODER_DATA_DIR) + "/" + name); }

struct EncoderDeleter {
  void operator()(lorvan_encoder* e) const { lorvan_encoder_destroy(e); }
};
using EncoderPtr = std::unique_ptr<lorvan_encoder, EncoderDeleter>;

EncoderPtr Create(int rate, int dtx) {
  lorvan_encoder* e = nullptr;
  EXPECT_EQ(lorvan_encoder_create(rate, dtx, &e), LORVAN_ENCODER_OK);
  return EncoderPtr(e);
}

// The frames of whole frames of `pcm` through one encoder, unprimed, with
// their lengths.
std::vector<uint8_t> EncodeAll(lorvan_encoder* e, const std::vector<int16_t>& pcm, std::vector<int>* lengths) {
  std::vector<uint8_t> stream;
  for (size_t at = 0; at + LORVAN_ENCODER_FRAME_SAMPLES <= pcm.size(); at += LORVAN_ENCODER_FRAME_SAMPLES) {
    uint8_t frame[LORVAN_ENCODER_MAX_FRAME_BYTES];
    const int n = lorvan_encoder_encode(e, pcm.data() + at, LORVAN_ENCODER_FRAME_SAMPLES, frame, sizeof frame);
    EXPECT_GT(n, 0) << lorvan_encoder_strerror(n);
    if (n <= 0) break;
    if (lengths) lengths->push_back(n);
    stream.insert(stream.end(), frame, frame + n);
  }
  return stream;
}

TEST(EncoderApi, RoundTripsAtBothRatesLikeTheEncoderObject) {
  const std::vector<int16_t> pcm = Voice("female.wav");
  ASSERT_FALSE(pcm.empty());
  for (const int rate : {6300, 5300}) {
    EncoderPtr e = Create(rate, 0);
    ASSERT_EQ(lorvan_encoder_prime(e.get(), pcm.data(), LORVAN_ENCODER_LOOKAHEAD), LORVAN_ENCODER_OK);
    const std::vector<int16_t> rest(pcm.begin() + LORVAN_ENCODER_LOOKAHEAD, pcm.end());
    std::vector<int> lengths;
    const std::vector<uint8_t> stream = EncodeAll(e.get(), rest, &lengths);
    for (const int n : lengths) EXPECT_EQ(n, rate == 6300 ? 24 : 20);

    // The same frames as the encoder object makes.
    auto object = std::make_unique<lorvan::encoder::Encoder>();
    lorvan::encoder::InitEncoder(*object, {rate == 6300 ? Rate6300 : Rate5300, false});
    lorvan::encoder::PrimeEncoder(*object, pcm.data());
    std::vector<uint8_t> expected;
    for (size_t at = 0; at + 240 <= rest.size(); at += 240) {
      uint8_t frame[24];
      const int n = lorvan::encoder::EncodeFrame(*object, rest.data() + at, frame);
      expected.insert(expected.end(), frame, frame + n);
    }
    EXPECT_TRUE(stream == expected) << rate;

    // Primed, decoded sample n is input sample n: the speech comes back.
    const Quality q = Measure(pcm, DecodeFrames(stream), 0);
    EXPECT_GT(q.seg_snr_db, rate == 6300 ? 8.0 : 7.0) << rate;
    EXPECT_LT(q.lsd_db, 9.0) << rate;
  }
}

TEST(EncoderApi, SilenceCompressionSendsSidAndUntransmittedFrames) {
  // A second of faint noise, the voice, another second of noise.
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 20.0);
  std::vector<int16_t> pcm;
  for (int n = 0; n < 8000; ++n) pcm.push_back(static_cast<int16_t>(std::lround(noise(rng))));
  const std::vector<int16_t> voice = Voice("male.wav");
  ASSERT_FALSE(voice.empty());
  pcm.insert(pcm.end(), voice.begin(), voice.end());
  for (int n = 0; n < 8000; ++n) pcm.push_back(static_cast<int16_t>(std::lround(noise(rng))));
  for (const int rate : {6300, 5300}) {
    EncoderPtr e = Create(rate, 1);
    std::vector<int> lengths;
    const std::vector<uint8_t> stream = EncodeAll(e.get(), pcm, &lengths);
    int speech = 0, sid = 0, untransmitted = 0;
    for (const int n : lengths) {
      speech += n == (rate == 6300 ? 24 : 20);
      sid += n == 4;
      untransmitted += n == 1;
    }
    EXPECT_EQ(speech + sid + untransmitted, static_cast<int>(lengths.size())) << "only the rate's own speech frames";
    EXPECT_EQ(lengths.front(), 4) << "a pause starts with a SID frame";
    EXPECT_GE(sid, 2) << "one pause before the voice, one after";
    EXPECT_GT(untransmitted, 40);
    EXPECT_GT(speech, static_cast<int>(voice.size() / 240) / 2);
    EXPECT_EQ(DecodeFrames(stream).size(), lengths.size() * 240);
  }
}

TEST(EncoderApi, BadArgumentsAreErrorsThatLeaveTheEncoderAsItWas) {
  lorvan_encoder* made = reinterpret_cast<lorvan_encoder*>(1);
  EXPECT_EQ(lorvan_encoder_create(6300, 0, nullptr), LORVAN_ENCODER_ERROR_NULL);
  for (const int rate : {0, 6, 53, 6400, 8000, -6300}) {
    EXPECT_EQ(lorvan_encoder_create(rate, 0, &made), LORVAN_ENCODER_ERROR_RATE) << rate;
    EXPECT_EQ(made, nullptr) << rate;
  }
  lorvan_encoder_destroy(nullptr);

  const std::vector<int16_t> pcm = Voice("child.wav");
  ASSERT_GE(pcm.size(), 2400u);
  const std::vector<int16_t> two_frames(pcm.begin() + 1200, pcm.begin() + 1680);
  EncoderPtr e = Create(5300, 0);
  uint8_t frame[LORVAN_ENCODER_MAX_FRAME_BYTES + 8];
  struct Bad {
    const char* what;
    lorvan_encoder* encoder;
    const int16_t* pcm;
    size_t samples;
    uint8_t* frame;
    size_t capacity;
    int result;
  };
  const Bad cases[] = {
      {"null encoder", nullptr, pcm.data(), 240, frame, sizeof frame, LORVAN_ENCODER_ERROR_NULL},
      {"null samples", e.get(), nullptr, 240, frame, sizeof frame, LORVAN_ENCODER_ERROR_NULL},
      {"null frame", e.get(), pcm.data(), 240, nullptr, sizeof frame, LORVAN_ENCODER_ERROR_NULL},
      {"no samples", e.get(), pcm.data(), 0, frame, sizeof frame, LORVAN_ENCODER_ERROR_SAMPLES},
      {"one sample short", e.get(), pcm.data(), 239, frame, sizeof frame, LORVAN_ENCODER_ERROR_SAMPLES},
      {"one sample over", e.get(), pcm.data(), 241, frame, sizeof frame, LORVAN_ENCODER_ERROR_SAMPLES},
      {"two frames at once", e.get(), pcm.data(), 480, frame, sizeof frame, LORVAN_ENCODER_ERROR_SAMPLES},
      {"room for 20 bytes", e.get(), pcm.data(), 240, frame, 20, LORVAN_ENCODER_ERROR_BUFFER},
      {"room for 23 bytes", e.get(), pcm.data(), 240, frame, 23, LORVAN_ENCODER_ERROR_BUFFER},
  };
  for (const Bad& c : cases) {
    EXPECT_EQ(lorvan_encoder_encode(c.encoder, c.pcm, c.samples, c.frame, c.capacity), c.result) << c.what;
    EXPECT_STRNE(lorvan_encoder_strerror(c.result), "unknown result") << c.what;
  }
  EXPECT_EQ(lorvan_encoder_prime(e.get(), pcm.data(), 59), LORVAN_ENCODER_ERROR_SAMPLES);
  EXPECT_EQ(lorvan_encoder_prime(e.get(), nullptr, 60), LORVAN_ENCODER_ERROR_NULL);
  EXPECT_EQ(lorvan_encoder_prime(nullptr, pcm.data(), 60), LORVAN_ENCODER_ERROR_NULL);

  // After all that, the encoder makes what a fresh one makes.
  const std::vector<uint8_t> got = EncodeAll(e.get(), two_frames, nullptr);
  EncoderPtr fresh = Create(5300, 0);
  EXPECT_TRUE(got == EncodeAll(fresh.get(), two_frames, nullptr));
  EXPECT_EQ(lorvan_encoder_prime(e.get(), pcm.data(), 60), LORVAN_ENCODER_ERROR_STATE) << "too late to prime";
  EXPECT_STREQ(lorvan_encoder_strerror(-100), "unknown result");
}

TEST(EncoderApi, ManyEncodersSideBySideMakeWhatEachMakesAlone) {
  const char* const voices[] = {"male.wav", "female.wav", "child.wav"};
  struct Job {
    std::vector<int16_t> pcm;
    int rate, dtx;
    std::vector<uint8_t> alone, together;
  };
  std::vector<Job> jobs;
  for (int k = 0; k < 8; ++k) {
    Job j{Voice(voices[k % 3]), k % 2 ? 5300 : 6300, (k / 2) % 2, {}, {}};
    ASSERT_FALSE(j.pcm.empty());
    EncoderPtr e = Create(j.rate, j.dtx);
    j.alone = EncodeAll(e.get(), j.pcm, nullptr);
    jobs.push_back(std::move(j));
  }
  // Every encoder created before any runs, then all run at once.
  std::vector<EncoderPtr> encoders;
  for (const Job& j : jobs) encoders.push_back(Create(j.rate, j.dtx));
  std::vector<std::thread> threads;
  for (size_t k = 0; k < jobs.size(); ++k) {
    threads.emplace_back([&, k] { jobs[k].together = EncodeAll(encoders[k].get(), jobs[k].pcm, nullptr); });
  }
  for (std::thread& t : threads) t.join();
  for (size_t k = 0; k < jobs.size(); ++k) EXPECT_TRUE(jobs[k].together == jobs[k].alone) << "encoder " << k;
}

}  // namespace
}  // namespace lorvan::test
