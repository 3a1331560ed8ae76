// The native half of the WebAssembly benchmark (scripts/bench-web.sh):
//   lorvan_web_bench_native write FILE        the mixed conversation of
//                                             bench/decoder as a stream file
//   lorvan_web_bench_native time FILE PASSES  decodes it PASSES times through
//                                             liblorvan-decoder, as the
//                                             WebAssembly Decoder does
// "time" prints ns/frame of the fastest pass and a checksum of the samples,
// which wasm_bench.mjs prints for the same stream under node.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/decoder/workload.h"
#include "lorvan/decoder.h"
#include "tools/testing/lvs.h"

using namespace lorvan;

namespace {

int Write(const std::string& path) {
  std::vector<test::LvsRecord> records;
  test::LvsRecord init{};
  init.kind = test::LvsRecord::Init;
  init.mode = 1;
  records.push_back(init);
  for (const auto& frame : bench::KindStream(bench::FrameKind::Mixed)) {
    test::LvsRecord r{};
    r.kind = frame ? test::LvsRecord::Frame : test::LvsRecord::Lost;
    if (frame) r.bytes = *frame;
    records.push_back(r);
  }
  const std::vector<uint8_t> bytes = test::EncodeLvs(records);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}

// FNV-1a over the samples' little-endian bytes, as wasm_bench.mjs computes it.
uint32_t Fnv(uint32_t h, const int16_t* pcm) {
  for (int i = 0; i < LORVAN_DECODER_FRAME_SAMPLES; ++i) {
    const uint16_t v = static_cast<uint16_t>(pcm[i]);
    for (uint8_t b : {static_cast<uint8_t>(v & 0xff), static_cast<uint8_t>(v >> 8)}) h = (h ^ b) * 16777619u;
  }
  return h;
}

int Time(const std::string& path, long passes) {
  std::vector<test::LvsRecord> records;
  if (!test::ReadLvs(path, records)) {
    std::fprintf(stderr, "%s: not a stream file\n", path.c_str());
    return 1;
  }
  long frames = 0;
  for (const test::LvsRecord& r : records) frames += r.kind != test::LvsRecord::Init;
  // Every pass writes all its samples; they are hashed after the clock stops.
  std::vector<int16_t> out(static_cast<size_t>(frames) * LORVAN_DECODER_FRAME_SAMPLES);
  lorvan_decoder* d = lorvan_decoder_create(1);
  double best = 0;
  for (long pass = 0; pass < passes; ++pass) {
    int16_t* pcm = out.data();
    const auto start = std::chrono::steady_clock::now();
    for (const test::LvsRecord& r : records) {
      if (r.kind == test::LvsRecord::Init) {
        lorvan_decoder_reset(d, r.mode);
        continue;
      }
      if (r.kind == test::LvsRecord::Frame) {
        lorvan_decoder_decode(d, r.bytes.data(), r.bytes.size(), pcm);
      } else {
        lorvan_decoder_decode_lost(d, pcm);
      }
      pcm += LORVAN_DECODER_FRAME_SAMPLES;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (pass == 0 || ns < best) best = ns;
  }
  lorvan_decoder_destroy(d);
  uint32_t checksum = 2166136261u;
  for (long f = 0; f < frames; ++f) checksum = Fnv(checksum, out.data() + f * LORVAN_DECODER_FRAME_SAMPLES);
  std::printf("{\"ns_per_frame\": %.1f, \"frames\": %ld, \"checksum\": \"%08x\"}\n", best / frames, frames, checksum);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "write" && argc == 3) return Write(argv[2]);
  char* end = nullptr;
  const long passes = argc == 4 ? std::strtol(argv[3], &end, 10) : 0;
  if (command == "time" && passes > 0 && *end == '\0') return Time(argv[2], passes);
  std::fprintf(stderr, "usage: %s write FILE | time FILE PASSES\n", argv[0]);
  return 2;
}
