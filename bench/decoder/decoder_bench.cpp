// Decoding speed per frame: each kind of frame alone, a conversation of all
// kinds mixed, the floor that the two recursive filters set, and many
// decoders on many threads. x_realtime is seconds of speech decoded per
// second of CPU time; bench/decoder/summary.py turns the JSON output into the
// mixed stream against the floor and the threads against one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/decoder/floor.h"
#include "bench/decoder/workload.h"
#include "interface/decoder_bank.h"
#include "synthesis/frame_filters.h"
#include "synthesis/synthesis.h"

namespace lorvan::bench {
namespace {

constexpr double kFrameSeconds = 0.030;
constexpr int kDecodersPerThread = 8;

void SetFrameCounters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.counters["x_realtime"] =
      benchmark::Counter(kFrameSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void DecodeKind(benchmark::State& state, FrameKind kind) {
  Workload w = MakeWorkload(kind);
  if (kind == FrameKind::Mixed) {
    const StreamMix m = CountMix(*w.frames);
    state.SetLabel("6.3k " + std::to_string(m.rate6300) + ", 5.3k " + std::to_string(m.rate5300) + ", SID " +
                   std::to_string(m.sid) + ", untransmitted " + std::to_string(m.untransmitted) + ", erased " +
                   std::to_string(m.erased) + ", lost " + std::to_string(m.lost));
  }
  int16_t pcm[kFrameSamples];
  for (auto _ : state) {
    DecodeNext(w, pcm);
    benchmark::DoNotOptimize(pcm);
    benchmark::ClobberMemory();
  }
  SetFrameCounters(state);
}

void Floor(benchmark::State& state) {
  const FloorFrame frame = MakeFloorFrame(11);
  if (!FloorMatchesDecoder(frame)) {
    state.SkipWithError("the floor kernel's output differs from the decoder's filters");
    return;
  }
  FloorMemory memory;
  for (auto _ : state) {
    FloorKernel(memory, frame);
    benchmark::DoNotOptimize(memory);
    benchmark::ClobberMemory();
  }
  SetFrameCounters(state);
}

// The decoder's own two filters (and the rounding) on the floor's frame: the
// floor's work plus what the filters' order of dependence adds, chiefly the
// postfilter of the last subframe, which cannot start before that
// subframe's tilt is known, that is, before its synthesis has ended.
void Filters(benchmark::State& state) {
  const FloorFrame frame = MakeFloorFrame(11);
  DecoderState s{};
  int16_t pcm[kFrameSamples];
  for (auto _ : state) {
    FilterFrame(s.filters, frame.excitation, frame.lpc_coeffs, 1, pcm);
    std::memmove(s.filters.synth_buf, s.filters.synth_buf + kFrameSamples, kFilterMemory * sizeof(float));
    std::memmove(s.filters.post_buf, s.filters.post_buf + kFrameSamples, kFilterMemory * sizeof(float));
    benchmark::DoNotOptimize(pcm);
    benchmark::ClobberMemory();
  }
  SetFrameCounters(state);
}

// A bank decoding one frame of each of n conversations (each at its own
// place in the shared stream) an iteration, on the given path; items are
// frames of one stream, so the time per item is per frame per stream.
void Bank(benchmark::State& state, BankPath path, int n) {
  auto bank = std::make_unique<DecoderBank>();
  InitDecoderBank(*bank);
  if (!SetBankPath(*bank, path)) {
    state.SkipWithError("this processor lacks the path");
    return;
  }
  std::vector<Workload> streams;
  for (int i = 0; i < n; ++i) streams.push_back(MakeWorkload(FrameKind::Mixed, 373 * i));
  std::vector<Decoder*> decoders;
  std::vector<const void*> packets(n);
  std::vector<std::array<int16_t, kFrameSamples>> pcm(n);
  std::vector<int16_t*> outputs;
  std::vector<int16_t> words(n);
  for (int i = 0; i < n; ++i) {
    decoders.push_back(&streams[i].decoder);
    outputs.push_back(pcm[i].data());
  }
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      Workload& w = streams[i];
      const auto& frame = (*w.frames)[w.next];
      if (++w.next == w.frames->size()) w.next = 0;
      packets[i] = frame ? frame->data() : nullptr;
    }
    DecodeFrames(*bank, decoders.data(), packets.data(), outputs.data(), words.data(), n);
    benchmark::DoNotOptimize(pcm.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The bank's two recursions alone, on 16 lanes of the floor's frame: the
// floor's work done 16 streams at a time (items are frames of one stream).
void BankFilters(benchmark::State& state, BankPath path) {
  if (!BankPathSupported(path)) {
    state.SkipWithError("this processor lacks the path");
    return;
  }
  const FloorFrame frame = MakeFloorFrame(11);
  auto lanes = std::make_unique<BankLanes>();
  *lanes = BankLanes{};
  double a[40], c[24];
  SynthesisCoefficients(a, frame.lpc_coeffs);
  PostfilterCoefficients(c, frame.lpc_coeffs);
  for (int l = 0; l < kBankLanes; ++l) {
    for (int m = 0; m < kFrameSamples; ++m) lanes->input[m][l] = frame.excitation[m];
    for (int k = 0; k < 40; ++k) lanes->a[k][l] = a[k];
    for (int k = 0; k < 24; ++k) lanes->c[k][l] = c[k];
  }
  lanes->lanes = kBankLanes;
  for (auto _ : state) {
    FilterLanes(path, *lanes);
    for (int j = 0; j < kFilterMemory; ++j) {
      for (int l = 0; l < kBankLanes; ++l) {
        lanes->synth[j][l] = lanes->synth[kFrameSamples + j][l];
        lanes->post[j][l] = lanes->post[kFrameSamples + j][l];
      }
    }
    benchmark::DoNotOptimize(lanes.get());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBankLanes);
}

// What an erased frame's benchmark adds to each frame: putting back the
// decoder state it starts from.
void RestoreState(benchmark::State& state) {
  Workload w = MakeWorkload(FrameKind::Erased);
  size_t i = 0;
  for (auto _ : state) {
    w.decoder = w.restore[i];
    if (++i == w.restore.size()) i = 0;
    benchmark::DoNotOptimize(w.decoder);
    benchmark::ClobberMemory();
  }
}

// Each thread decodes its own decoders' conversations in turn, one frame at
// a time, all reading one shared stream at different places.
void Threads(benchmark::State& state) {
  std::vector<Workload> decoders;
  for (int i = 0; i < kDecodersPerThread; ++i) {
    decoders.push_back(MakeWorkload(FrameKind::Mixed, 373 * (state.thread_index() * kDecodersPerThread + i)));
  }
  int16_t pcm[kFrameSamples];
  size_t i = 0;
  for (auto _ : state) {
    DecodeNext(decoders[i], pcm);
    if (++i == decoders.size()) i = 0;
    benchmark::DoNotOptimize(pcm);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

std::vector<int> ThreadCounts() {
  const int cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<int> counts;
  for (int n = 1; n < cores; n *= 2) counts.push_back(n);
  counts.push_back(cores);
  return counts;
}

void Register() {
  for (const KindName& k : kKindNames) {
    benchmark::RegisterBenchmark((std::string("decode/") + k.name).c_str(), DecodeKind, k.kind);
  }
  benchmark::RegisterBenchmark("floor", Floor);
  benchmark::RegisterBenchmark("filters", Filters);
  benchmark::RegisterBenchmark("restore_state", RestoreState);
  for (BankPath path : {BankPath::Scalar, BankPath::Sse2, BankPath::Avx2}) {
    benchmark::RegisterBenchmark((std::string("bank_filters/") + BankPathName(path) + "/16").c_str(), BankFilters,
                                 path);
    for (int n : {1, 2, 4, 8, 16}) {
      const std::string name = std::string("bank/") + BankPathName(path) + "/" + std::to_string(n);
      benchmark::RegisterBenchmark(name.c_str(), Bank, path, n);
    }
  }
  benchmark::internal::Benchmark* threads = benchmark::RegisterBenchmark("threads/mixed", Threads);
  for (int n : ThreadCounts()) threads->Threads(n);
  threads->UseRealTime();
}

const bool registered = (Register(), true);

}  // namespace
}  // namespace lorvan::bench

BENCHMARK_MAIN();
