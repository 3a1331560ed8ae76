// Whole streams through decoder objects: lost frames leave no trace, a reset
// starts afresh, and decoders are independent of one another.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "interface/decoder.h"
#include "tools/testing/frames.h"

namespace lorvan::test {
namespace {

// Every kind of frame: both rates, talk spurts, pauses and invalid frames.
Stream MixedStream(uint32_t seed, int frames) {
  std::mt19937 rng(seed);
  Stream stream;
  for (int i = 0; i < frames; ++i) {
    switch (rng() % 8) {
      case 0: case 1: stream.push_back(RandomActive(rng, 0)); break;
      case 2: case 3: stream.push_back(RandomActive(rng, 1)); break;
      case 4: stream.push_back(RandomSid(rng)); break;
      case 5: stream.push_back(Untransmitted()); break;
      case 6: stream.push_back(InvalidActive(rng, rng() % 2)); break;
      default: stream.push_back(RandomBytes(rng)); break;
    }
  }
  return stream;
}

std::vector<Pcm> Decode(Decoder& d, const Stream& stream, std::vector<int16_t>* results = nullptr) {
  std::vector<Pcm> out;
  for (const auto& frame : stream) {
    Pcm pcm;
    const int16_t r = DecodeSoundFrame(d, frame ? frame->data() : nullptr, pcm.data());
    if (results) results->push_back(r);
    out.push_back(pcm);
  }
  return out;
}

// A packet after any number of lost frames decodes as if they had not been.
TEST(Streams, LostFramesLeaveNoTrace) {
  const Stream packets = MixedStream(1, 60);
  const int run_after[] = {0, 3, 7, 12, 20, 33, 41, 59};
  const int run_length[] = {1, 2, 5, 11, 12, 1, 3, 4};
  Stream with_lost;
  std::vector<bool> lost;
  for (size_t i = 0, r = 0; i < packets.size(); ++i) {
    with_lost.push_back(packets[i]);
    lost.push_back(false);
    if (r < 8 && run_after[r] == static_cast<int>(i)) {
      for (int k = 0; k < run_length[r]; ++k) with_lost.push_back(std::nullopt), lost.push_back(true);
      ++r;
    }
  }
  const std::vector<Pcm> expected = DecodeStream(packets);
  Decoder d;
  InitDecoder(d, 1);
  std::vector<int16_t> results;
  const std::vector<Pcm> got = Decode(d, with_lost, &results);
  size_t next = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (lost[i]) {
      EXPECT_EQ(results[i], 1) << i;
      continue;
    }
    EXPECT_EQ(got[i], expected[next]) << "packet " << next;
    ++next;
  }
  EXPECT_EQ(next, packets.size());
}

// A reset in mid-stream, also between lost frames, gives exactly the decoder
// of a fresh stream.
TEST(Streams, ResetMidStreamStartsAfresh) {
  const Stream stream = MixedStream(2, 40);
  const std::vector<Pcm> fresh = DecodeStream(stream);
  for (uint32_t prefix_seed : {3u, 4u}) {
    Stream prefix = MixedStream(prefix_seed, 25);
    prefix.push_back(std::nullopt);
    Decoder d;
    InitDecoder(d, 0);
    Decode(d, prefix);
    InitDecoder(d, 1);
    if (prefix_seed == 4) {
      Decode(d, {std::nullopt, std::nullopt});  // lost frames straight after the reset
      InitDecoder(d, 1);
    }
    EXPECT_EQ(Decode(d, stream), fresh) << prefix_seed;
  }
}

TEST(Streams, SameStreamTwiceAfterResetsIsTheSame) {
  Stream stream = MixedStream(5, 50);
  stream.insert(stream.begin() + 10, 3, std::nullopt);
  Decoder d;
  InitDecoder(d, 1);
  const std::vector<Pcm> first = Decode(d, stream);
  InitDecoder(d, 1);
  EXPECT_EQ(Decode(d, stream), first);
}

// The reset mode's rate matters to no packet: each packet brings its own.
TEST(Streams, ResetModeIsOverriddenByEveryPacket) {
  const Stream stream = MixedStream(6, 30);
  EXPECT_EQ(DecodeStream(stream, 0), DecodeStream(stream, 1));
}

TEST(Streams, DecodersSideBySideAreIndependent) {
  const Stream streams[3] = {MixedStream(7, 45), MixedStream(8, 45), MixedStream(7, 45)};
  Decoder decoders[3];
  std::vector<Pcm> got[3];
  for (Decoder& d : decoders) InitDecoder(d, 1);
  for (size_t i = 0; i < 45; ++i) {
    for (int k = 0; k < 3; ++k) {
      // Lost frames in one decoder only, at different places in the other two.
      const bool drop = (k == 1 && i % 9 == 4);
      Pcm pcm;
      DecodeSoundFrame(decoders[k], streams[k][i] && !drop ? streams[k][i]->data() : nullptr, pcm.data());
      if (!drop) got[k].push_back(pcm);
    }
  }
  Stream second = streams[1];
  for (size_t i = 45; i-- > 0;) {
    if (i % 9 == 4) second.erase(second.begin() + i);
  }
  EXPECT_EQ(got[0], DecodeStream(streams[0]));
  EXPECT_EQ(got[1], DecodeStream(second));
  EXPECT_EQ(got[2], got[0]);
}

}  // namespace
}  // namespace lorvan::test
