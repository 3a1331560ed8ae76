#include "bench/decoder/workload.h"

#include <random>

#include "bitstream/unpack.h"

namespace lorvan::bench {

namespace {

int Uniform(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

constexpr int kCycleFrames = 256;   // frames of one kind, decoded round and round
constexpr int kMixedFrames = 3000;  // 90 s of conversation
constexpr int kRestoreStates = 8;

test::Stream Repeated(int frames, const test::Packet& packet) { return test::Stream(frames, packet); }

}  // namespace

bool KindByName(const std::string& name, FrameKind& kind) {
  for (const KindName& k : kKindNames) {
    if (name == k.name) {
      kind = k.kind;
      return true;
    }
  }
  return false;
}

test::Stream ConversationStream(uint32_t seed, int frames) {
  std::mt19937 rng(seed);
  test::Stream stream;
  while (static_cast<int>(stream.size()) < frames) {
    const int type_field = Uniform(rng, 0, 1);
    for (int n = Uniform(rng, 15, 120); n > 0; --n) {
      const int p = Uniform(rng, 0, 99);
      if (p == 0) stream.push_back(test::InvalidActive(rng, type_field));
      else if (p == 1) stream.push_back(std::nullopt);
      else stream.push_back(test::RandomActive(rng, type_field));
    }
    int until_sid = 0;
    for (int n = Uniform(rng, 10, 90); n > 0; --n) {
      if (Uniform(rng, 0, 99) == 0) {
        stream.push_back(std::nullopt);
      } else if (until_sid-- == 0) {
        stream.push_back(test::RandomSid(rng));
        until_sid = Uniform(rng, 8, 25);
      } else {
        stream.push_back(test::Untransmitted());
      }
    }
  }
  stream.resize(frames);
  return stream;
}

StreamMix CountMix(const test::Stream& stream) {
  StreamMix mix;
  for (const auto& frame : stream) {
    if (!frame) {
      ++mix.lost;
      continue;
    }
    const int field = (*frame)[0] & 3;
    FrameParams params{};
    UnpackFrame(params, frame->data());
    if (field < 2 && params.erasure != 0) ++mix.erased;
    else if (field == 0) ++mix.rate6300;
    else if (field == 1) ++mix.rate5300;
    else if (field == 2) ++mix.sid;
    else ++mix.untransmitted;
  }
  return mix;
}

const test::Stream& KindStream(FrameKind kind) {
  static const test::Stream mixed = ConversationStream(2024, kMixedFrames);
  static const test::Stream streams[] = {
      [] {
        std::mt19937 rng(63);
        test::Stream s;
        for (int i = 0; i < kCycleFrames; ++i) s.push_back(test::RandomActive(rng, 0));
        return s;
      }(),
      [] {
        std::mt19937 rng(53);
        test::Stream s;
        for (int i = 0; i < kCycleFrames; ++i) s.push_back(test::RandomActive(rng, 1));
        return s;
      }(),
      [] {
        std::mt19937 rng(2);
        test::Stream s;
        for (int i = 0; i < kCycleFrames; ++i) s.push_back(test::RandomSid(rng));
        return s;
      }(),
      Repeated(kCycleFrames, test::Untransmitted()),
      [] {
        std::mt19937 rng(4);
        test::Stream s;
        for (int i = 0; i < kCycleFrames; ++i) s.push_back(test::InvalidActive(rng, i & 1));
        return s;
      }(),
      test::Stream(kCycleFrames, std::nullopt),
  };
  return kind == FrameKind::Mixed ? mixed : streams[static_cast<int>(kind)];
}

Workload MakeWorkload(FrameKind kind, size_t offset) {
  Workload w;
  w.frames = &KindStream(kind);
  InitDecoder(w.decoder, 1);
  int16_t pcm[kFrameSamples];
  // Speech first, so that concealment has a past to work from; a pause of
  // comfort noise opens with its SID frame.
  std::mt19937 rng(7);
  for (int i = 0; i < 12; ++i) {
    const test::Packet p = test::RandomActive(rng, i & 1);
    DecodeSoundFrame(w.decoder, p.data(), pcm);
    if (kind == FrameKind::Erased && i >= 12 - kRestoreStates) w.restore.push_back(w.decoder);
  }
  if (kind == FrameKind::Untransmitted) {
    const test::Packet sid = test::RandomSid(rng);
    DecodeSoundFrame(w.decoder, sid.data(), pcm);
  }
  w.next = offset % w.frames->size();
  return w;
}

}  // namespace lorvan::bench
