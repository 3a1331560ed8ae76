// Encoding speed: the bundled speech encoded frame by frame. The counter
// "audio_s" is seconds of speech encoded per second of CPU time, the
// real-time factor.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "encoder/frame_encoder.h"
#include "encoder/stream.h"
#include "tools/testing/quality.h"

namespace {

const std::vector<int16_t>& Speech() {
  static const std::vector<int16_t> pcm = lorvan::test::ReadWav(LORVAN_SPEECH_WAV);
  return pcm;
}

void EncodeSpeech(benchmark::State& state, int32_t rate, bool dtx) {
  const std::vector<int16_t>& pcm = Speech();
  if (pcm.empty()) {
    state.SkipWithError("cannot read " LORVAN_SPEECH_WAV);
    return;
  }
  const size_t frames = pcm.size() / lorvan::kFrameSamples;
  auto encoder = std::make_unique<lorvan::encoder::Encoder>();
  for (auto _ : state) {
    lorvan::encoder::InitEncoder(*encoder, {rate, dtx});
    uint8_t bytes[lorvan::kPacketBytes];
    for (size_t f = 0; f < frames; ++f) {
      benchmark::DoNotOptimize(lorvan::encoder::EncodeFrame(*encoder, pcm.data() + f * lorvan::kFrameSamples, bytes));
    }
    benchmark::ClobberMemory();
  }
  state.counters["audio_s"] = benchmark::Counter(frames * 0.03 * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames * state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(EncodeSpeech, rate63, lorvan::Rate6300, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeSpeech, rate63_dtx, lorvan::Rate6300, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeSpeech, rate53, lorvan::Rate5300, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeSpeech, rate53_dtx, lorvan::Rate5300, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
