// Soak: decodes millions of random and hostile frames across many decoder
// objects and reports how many were decoded, the largest magnitudes the state
// reached, every non-finite value, and the time taken.
//
//   lorvan_soak [--frames N] [--decoders K] [--seed S]
//   lorvan_soak --roads        figures for each hostile road of the tests
//   lorvan_soak --write-roads DIR   the roads as stream files DIR/road_NAME.lvs
//
// Exits 1 if a non-finite value is ever left in a decoder's state after a
// frame (the decoder clears them itself), 2 on bad arguments.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tools/testing/hostile.h"

using namespace lorvan;
using namespace lorvan::test;

namespace {

int Uniform(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

int Saturated(const int16_t* pcm) {
  int n = 0;
  for (int i = 0; i < kFrameSamples; ++i) n += pcm[i] == 32767 || pcm[i] == -32768;
  return n;
}

bool Silent(const int16_t* pcm) {
  for (int i = 0; i < kFrameSamples; ++i) {
    if (pcm[i] != 0) return false;
  }
  return true;
}

void PrintScan(const char* label, const StateScan& s) {
  std::printf("%sexcitation %.3g, synthesis %.3g, postfilter %.3g, |tilt| %.3g, interp_gain %.3g, noise_gain %.3g\n",
              label, s.excitation, s.synthesis, s.postfilter, s.tilt, s.interp_gain, s.noise_gain);
}

// --- Roads -----------------------------------------------------------------

int Roads() {
  std::printf("%-34s %6s %7s %6s %8s %9s %9s %8s\n", "road", "frames", "clears", "first", "growth", "peak_exc",
              "peak_syn", "recover");
  for (const Road& road : HostileRoads()) {
    CountingDecoder d;
    int frames = 0;
    int first_clear = -1;
    double log_growth = 0.0;
    int growth_steps = 0;
    double previous = 0.0;
    StateScan peak;
    int16_t pcm[kFrameSamples];
    for (const LvsRecord& r : road.records) {
      if (r.kind == LvsRecord::Init) {
        InitDecoder(d, r.mode);
        previous = 0.0;
        continue;
      }
      const uint32_t clears = d.history_clears;
      DecodeCounting(d, r.kind == LvsRecord::Frame ? r.bytes.data() : nullptr, pcm);
      ++frames;
      const StateScan scan = ScanState(d.state);
      Merge(peak, scan);
      if (d.history_clears != clears && first_clear < 0) first_clear = frames;
      // Growth per frame while it is established and before any clear.
      if (first_clear < 0 && previous > 1e5 && scan.excitation > 0.0) {
        log_growth += std::log(scan.excitation / previous);
        ++growth_steps;
      }
      previous = scan.excitation;
    }
    // Frames of ordinary speech until the output is off the rails.
    std::mt19937 rng(3);
    int recover = 0;
    for (const LvsRecord& r : OrdinarySpeech(1000, rng)) {
      DecodeCounting(d, r.bytes.data(), pcm);
      ++recover;
      if (Saturated(pcm) < 24 && !Silent(pcm)) break;
    }
    const double growth = growth_steps ? std::exp(log_growth / growth_steps) : 0.0;
    std::printf("%-34s %6d %7u %6d %8.3g %9.3g %9.3g %8d%s\n", road.name.c_str(), frames, d.history_clears,
                first_clear, growth, peak.excitation, std::max(peak.synthesis, peak.postfilter), recover,
                peak.finite ? "" : "  NON-FINITE LEFT");
  }
  return 0;
}

int WriteRoads(const std::string& dir) {
  for (const Road& road : HostileRoads()) {
    const std::string path = dir + "/road_" + road.name + ".lvs";
    const std::vector<uint8_t> bytes = EncodeLvs(road.records);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "%s: cannot write\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

// --- Soak ------------------------------------------------------------------

enum Segment { Speech, Growth, Erasures, Lost, Silence, Garbage, Reset, kSegments };
const char* const kSegmentNames[kSegments] = {"speech", "growth", "erasures", "lost", "silence", "garbage", "resets"};

// One decoder and the segment of stream it is in.
struct Lane {
  CountingDecoder decoder;
  std::mt19937 rng;
  Segment segment = Speech;
  int remaining = 0;
  int silent_run = 0;     // in speech segments
  int saturated_run = 0;  // in speech segments
  FrameCodes sid{};
};

void NextSegment(Lane& lane) {
  static constexpr int kWeight[kSegments] = {30, 20, 10, 10, 15, 10, 5};
  int pick = Uniform(lane.rng, 0, 99);
  int s = 0;
  while (pick >= kWeight[s]) pick -= kWeight[s++];
  lane.segment = static_cast<Segment>(s);
  static constexpr int kLongest[kSegments] = {200, 300, 300, 300, 300, 100, 1};
  lane.remaining = Uniform(lane.rng, 1, kLongest[s]);
  lane.sid = RandomSidCodes(lane.rng);
}

struct Totals {
  uint64_t calls[kSegments] = {};
  uint64_t nonfinite_left = 0;
  StateScan peak;
  int longest_silent = 0;
  int longest_saturated = 0;
};

// The packet of a frame of the lane's segment (not lost, not a reset).
Packet NextPacket(Lane& lane) {
  std::mt19937& rng = lane.rng;
  switch (lane.segment) {
    case Speech: return RandomActive(rng, Uniform(rng, 0, 1));
    case Growth: return RandomGrowth(rng);
    case Erasures: return InvalidActive(rng, Uniform(rng, 0, 1));
    case Silence:
      if (Uniform(rng, 0, 9) == 0) lane.sid = RandomSidCodes(rng);
      return Uniform(rng, 0, 7) == 0 ? Pack(lane.sid) : Untransmitted();
    default: return RandomBytes(rng);
  }
}

void Step(Lane& lane, Totals& t) {
  if (lane.remaining == 0) NextSegment(lane);
  --lane.remaining;
  ++t.calls[lane.segment];
  CountingDecoder& d = lane.decoder;
  int16_t pcm[kFrameSamples];
  if (lane.segment == Reset) {
    InitDecoder(d, static_cast<int16_t>(Uniform(lane.rng, -32768, 32767)));
    return;
  }
  if (lane.segment == Lost) {
    DecodeCounting(d, nullptr, pcm);
  } else {
    DecodeCounting(d, NextPacket(lane).data(), pcm);
  }

  const StateScan scan = ScanState(d.state);
  if (!scan.finite) ++t.nonfinite_left;
  Merge(t.peak, scan);
  if (lane.segment == Speech) {
    lane.silent_run = Silent(pcm) ? lane.silent_run + 1 : 0;
    lane.saturated_run = Saturated(pcm) >= 120 ? lane.saturated_run + 1 : 0;
    t.longest_silent = std::max(t.longest_silent, lane.silent_run);
    t.longest_saturated = std::max(t.longest_saturated, lane.saturated_run);
  } else {
    lane.silent_run = lane.saturated_run = 0;
  }
}

int Soak(uint64_t frames, int decoders, uint32_t seed) {
  std::vector<Lane> lanes(decoders);
  for (int i = 0; i < decoders; ++i) {
    lanes[i].rng.seed(seed * 1000003u + i);
    InitDecoder(lanes[i].decoder, static_cast<int16_t>(i % 2));
  }
  Totals t;
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t n = 0; n < frames; ++n) Step(lanes[n % decoders], t);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  uint64_t clears = 0;
  int cleared_decoders = 0;
  for (const Lane& lane : lanes) {
    clears += lane.decoder.history_clears;
    cleared_decoders += lane.decoder.history_clears != 0;
  }
  std::printf("soak: %llu calls over %d decoders, seed %u, %.1f s (%.0f calls/s)\n",
              static_cast<unsigned long long>(frames), decoders, seed, seconds, frames / seconds);
  std::printf("  calls by segment:");
  for (int s = 0; s < kSegments; ++s) std::printf(" %s %llu", kSegmentNames[s], static_cast<unsigned long long>(t.calls[s]));
  std::printf("\n  frames that made a non-finite value (histories cleared): %llu, in %d of %d decoders\n",
              static_cast<unsigned long long>(clears), cleared_decoders, decoders);
  std::printf("  non-finite values left in a state after a frame: %llu\n",
              static_cast<unsigned long long>(t.nonfinite_left));
  PrintScan("  largest magnitudes left in a state: ", t.peak);
  std::printf("  in ordinary speech: longest silent run %d frames, longest run of half-saturated frames %d\n",
              t.longest_silent, t.longest_saturated);
  return t.nonfinite_left == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t frames = 10000000;
  int decoders = 64;
  uint32_t seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--roads") return Roads();
    if (i + 1 < argc && arg == "--write-roads") return WriteRoads(argv[i + 1]);
    if (i + 1 < argc && arg == "--frames") {
      frames = std::strtoull(argv[++i], nullptr, 10);
    } else if (i + 1 < argc && arg == "--decoders") {
      decoders = std::atoi(argv[++i]);
    } else if (i + 1 < argc && arg == "--seed") {
      seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: %s [--frames N] [--decoders K] [--seed S] | --roads | --write-roads DIR\n", argv[0]);
      return 2;
    }
  }
  if (frames == 0 || decoders <= 0) {
    std::fprintf(stderr, "%s: frames and decoders must be positive\n", argv[0]);
    return 2;
  }
  return Soak(frames, decoders, seed);
}
