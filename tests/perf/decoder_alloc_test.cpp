// Decoding allocates nothing: once a decoder exists, frames of every kind,
// invalid and lost frames, resets and frames that clear the histories all
// run without a single heap allocation. This program replaces the global
// allocation functions to count them (which also works under an address
// checker, whose own replacements ours override).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "tools/testing/hostile.h"
#include "interface/decoder.h"
#include "interface/decoder_bank.h"
#include "lorvan/lorvan.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* Allocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace lorvan::test {
namespace {

// Allocations made while `body` runs.
template <typename Body>
long AllocationsDuring(Body body) {
  allocations = 0;
  counting = true;
  body();
  counting = false;
  return allocations.load();
}

// Every road through the decoder: both rates, SID and untransmitted frames,
// invalid frames in speech and in a pause, random bytes, lost runs, resets,
// and frames whose growing excitation makes the decoder clear its histories.
std::vector<LvsRecord> EveryKindOfFrame() {
  std::mt19937 rng(31);
  std::vector<LvsRecord> r{InitRecord(1)};
  for (int i = 0; i < 6; ++i) r.push_back(FrameRecord(RandomActive(rng, i & 1)));
  for (int i = 0; i < 4; ++i) r.push_back(FrameRecord(InvalidActive(rng, i & 1)));
  r.push_back(FrameRecord(RandomActive(rng, 0)));
  for (int i = 0; i < 12; ++i) r.push_back(LostRecord());
  r.push_back(FrameRecord(RandomSid(rng)));
  for (int i = 0; i < 5; ++i) r.push_back(FrameRecord(Untransmitted()));
  r.push_back(FrameRecord(InvalidActive(rng, 1)));
  r.push_back(LostRecord());
  for (int i = 0; i < 8; ++i) r.push_back(FrameRecord(RandomBytes(rng)));
  r.push_back(InitRecord(0));
  for (int i = 0; i < 300; ++i) r.push_back(FrameRecord(Growth({0, 84, 0, 0, 23, true}, rng)));
  for (int i = 0; i < 4; ++i) r.push_back(FrameRecord(RandomActive(rng, i & 1)));
  return r;
}

TEST(Allocation, TheCountSeesAnAllocation) {
  // Without this the tests below could pass with the counting bypassed.
  const long n = AllocationsDuring([] {
    int* volatile p = new int(1);
    delete p;
  });
  EXPECT_EQ(n, 1);
}

TEST(Allocation, DecoderObjectDecodesEveryKindOfFrameWithoutAllocating) {
  const std::vector<LvsRecord> records = EveryKindOfFrame();
  auto decoder = std::make_unique<Decoder>();
  uint32_t history_clears = 0;
  int16_t pcm[kFrameSamples];
  const long n = AllocationsDuring([&] {
    for (const LvsRecord& r : records) {
      if (r.kind == LvsRecord::Init) {
        InitDecoder(*decoder, r.mode);
      } else {
        history_clears += static_cast<uint32_t>(
            DecodeFrame(*decoder, r.kind == LvsRecord::Frame ? r.bytes.data() : nullptr, pcm).histories_cleared);
      }
    }
  });
  EXPECT_EQ(n, 0);
  EXPECT_GT(history_clears, 0u) << "the stream no longer reaches the clearing of the histories";
}

TEST(Allocation, DecoderBankDecodesEveryKindOfFrameWithoutAllocating) {
  // Five streams on every road, each a few records behind the one before,
  // so that the bank mixes every kind of frame with every other.
  const std::vector<LvsRecord> records = EveryKindOfFrame();
  constexpr int kStreams = 5;
  auto bank = std::make_unique<DecoderBank>();
  InitDecoderBank(*bank);
  std::vector<Decoder> decoders(kStreams);
  std::vector<Decoder*> members(kStreams);
  std::vector<const void*> packets(kStreams);
  std::vector<int16_t> pcm(kStreams * kFrameSamples);
  std::vector<int16_t*> outputs(kStreams);
  std::vector<int16_t> words(kStreams);
  std::vector<lorvan_outcome> outcomes(kStreams);
  std::vector<uint32_t> clears(kStreams, 0);
  std::vector<int> member_of(kStreams);
  const long n = AllocationsDuring([&] {
    for (size_t t = 0; t < records.size() + 4 * kStreams; ++t) {
      int used = 0;
      for (int i = 0; i < kStreams; ++i) {
        if (t < 4u * i || t - 4 * i >= records.size()) continue;
        const LvsRecord& r = records[t - 4 * i];
        if (r.kind == LvsRecord::Init) {
          InitDecoder(decoders[i], r.mode);
          continue;
        }
        members[used] = &decoders[i];
        packets[used] = r.kind == LvsRecord::Frame ? r.bytes.data() : nullptr;
        outputs[used] = pcm.data() + i * kFrameSamples;
        member_of[used] = i;
        ++used;
      }
      DecodeFrames(*bank, members.data(), packets.data(), outputs.data(), words.data(), used, outcomes.data());
      for (int k = 0; k < used; ++k) clears[member_of[k]] += static_cast<uint32_t>(outcomes[k].histories_cleared);
    }
  });
  EXPECT_EQ(n, 0);
  for (uint32_t c : clears) EXPECT_GT(c, 0u);
}

TEST(Allocation, ModuleExportsDecodeEveryKindOfFrameWithoutAllocating) {
  const std::vector<LvsRecord> records = EveryKindOfFrame();
  short pcm[LORVAN_FRAME_SAMPLES];
  const long n = AllocationsDuring([&] {
    for (const LvsRecord& r : records) {
      if (r.kind == LvsRecord::Init) {
        INITdec(r.mode);
      } else {
        DecSoundFrame(r.kind == LvsRecord::Frame ? reinterpret_cast<const short*>(r.bytes.data()) : nullptr, pcm);
      }
    }
  });
  EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace lorvan::test
