// The module's exports: results, framing and the process-wide decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "interface/decoder.h"
#include "lorvan/lorvan.h"
#include "tools/testing/frames.h"

namespace lorvan::test {
namespace {

TEST(Module, InitReturnsZeroForEveryMode) {
  for (short mode : {0, 1, 2, -1, 32767, -32768}) EXPECT_EQ(INITdec(mode), 0) << mode;
}

TEST(Module, ResultIsTheFrameLengthInWords) {
  INITdec(1);
  short pcm[240];
  // The first byte's two low bits alone decide; 0xFE is a SID frame.
  const struct { uint8_t first; short words; } cases[] = {{0x00, 12}, {0x01, 10}, {0xFE, 2}, {0x03, 1}, {0xFF, 1}};
  for (const auto& c : cases) {
    short packet[12] = {};
    reinterpret_cast<uint8_t*>(packet)[0] = c.first;
    EXPECT_EQ(DecSoundFrame(packet, pcm), c.words) << int(c.first);
  }
  EXPECT_EQ(DecSoundFrame(nullptr, pcm), 1);
}

// Each frame kind is read only up to its own length, from a heap block of
// exactly that size (an address checker flags any read past it), and the
// host's buffer is left as it was.
TEST(Module, ReadsOnlyTheFrameAndNeverWritesIt) {
  std::mt19937 rng(7);
  const Packet frames[] = {RandomActive(rng, 0), RandomActive(rng, 1), RandomSid(rng), Untransmitted()};
  INITdec(1);
  for (const Packet& frame : frames) {
    const int bytes = 2 * FrameWords(frame[0]);
    std::unique_ptr<short[]> exact(new short[bytes / 2]);
    std::memcpy(exact.get(), frame.data(), bytes);
    short pcm[240];
    DecSoundFrame(exact.get(), pcm);
    EXPECT_EQ(0, std::memcmp(exact.get(), frame.data(), bytes));
  }
}

// The exports drive one decoder that behaves exactly as a decoder object.
TEST(Module, MatchesADecoderObject) {
  std::mt19937 rng(11);
  Stream stream;
  for (int i = 0; i < 60; ++i) {
    switch (i % 6) {
      case 0: stream.push_back(RandomActive(rng, 0)); break;
      case 1: stream.push_back(RandomActive(rng, 1)); break;
      case 2: stream.push_back(std::nullopt); break;
      case 3: stream.push_back(RandomSid(rng)); break;
      case 4: stream.push_back(Untransmitted()); break;
      default: stream.push_back(RandomBytes(rng)); break;
    }
  }
  const std::vector<Pcm> expected = DecodeStream(stream, 0);
  INITdec(0);
  for (size_t i = 0; i < stream.size(); ++i) {
    Pcm pcm{};
    short words[12];
    if (stream[i]) std::memcpy(words, stream[i]->data(), sizeof words);
    DecSoundFrame(stream[i] ? words : nullptr, pcm.data());
    ASSERT_EQ(pcm, expected[i]) << "frame " << i;
  }
}

}  // namespace
}  // namespace lorvan::test
