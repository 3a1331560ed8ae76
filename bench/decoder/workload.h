#ifndef LORVAN_BENCH_DECODER_WORKLOAD_H
#define LORVAN_BENCH_DECODER_WORKLOAD_H

// What the decoder benchmarks decode: a decoder warmed up on the frames of
// one kind (or on a conversation), and the cycle of frames it then decodes
// one at a time. Shared by the Google Benchmark program and the plain driver
// that callgrind counts.

#include <cstdint>
#include <string>
#include <vector>

#include "interface/decoder.h"
#include "tools/testing/frames.h"

namespace lorvan::bench {

enum class FrameKind { Rate6300, Rate5300, Sid, Untransmitted, Erased, Lost, Mixed };

struct KindName {
  FrameKind kind;
  const char* name;
};
inline constexpr KindName kKindNames[] = {
    {FrameKind::Rate6300, "rate6300"}, {FrameKind::Rate5300, "rate5300"},
    {FrameKind::Sid, "sid"},           {FrameKind::Untransmitted, "untransmitted"},
    {FrameKind::Erased, "erased"},     {FrameKind::Lost, "lost"},
    {FrameKind::Mixed, "mixed"},
};
// The kind of the given name; false when there is none.
bool KindByName(const std::string& name, FrameKind& kind);

// A conversation: talk spurts of active frames (the rate changing from spurt
// to spurt) with a few invalid and lost frames, and pauses that open with a
// SID frame, go on with untransmitted frames and refresh the SID now and then.
test::Stream ConversationStream(uint32_t seed, int frames);

// How many frames of each kind a stream holds; invalid active frames count
// as erased.
struct StreamMix {
  int rate6300 = 0, rate5300 = 0, sid = 0, untransmitted = 0, erased = 0, lost = 0;
};
StreamMix CountMix(const test::Stream& stream);

struct Workload {
  Decoder decoder;
  // Erased frames are decoded from one of these states, each left by active
  // speech, so that every one is the first of its erasure run.
  std::vector<Decoder> restore;
  const test::Stream* frames = nullptr;  // shared between workloads
  size_t next = 0;
  size_t restored = 0;
};

// The stream of a kind; the mixed stream is shared by all its workloads.
const test::Stream& KindStream(FrameKind kind);

// A warmed-up decoder on the frames of `kind`, starting `offset` frames into
// its cycle.
Workload MakeWorkload(FrameKind kind, size_t offset = 0);

// Decodes the workload's next frame into pcm[0..239].
inline void DecodeNext(Workload& w, int16_t* pcm) {
  if (!w.restore.empty()) {
    w.decoder = w.restore[w.restored];
    if (++w.restored == w.restore.size()) w.restored = 0;
  }
  const auto& frame = (*w.frames)[w.next];
  if (++w.next == w.frames->size()) w.next = 0;
  DecodeSoundFrame(w.decoder, frame ? frame->data() : nullptr, pcm);
}

}  // namespace lorvan::bench

#endif  // LORVAN_BENCH_DECODER_WORKLOAD_H
