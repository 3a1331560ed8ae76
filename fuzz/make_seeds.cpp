// Writes the seed corpus of the fuzz targets. For the decoder: valid streams
// of every kind (both rates, rates switching, comfort noise, invalid frames
// in speech and silence, lost runs, resets, every first byte, random bytes),
// the hostile roads of the hardening tests, and any stream files given. For
// the readers (reader_seeds.cpp): frame files and captures.
// Usage: lorvan_fuzz_seeds DIR [STREAM.lvs...]   (writes DIR/TARGET/ for each target)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "fuzz/decoder_input.h"
#include "fuzz/gstreamer_input.h"
#include "fuzz/reader_seeds.h"
#include "tools/testing/hostile.h"

using namespace lorvan;
using namespace lorvan::test;

namespace {

using Records = std::vector<LvsRecord>;

// Runs of identical frames and of lost frames become single records.
std::vector<uint8_t> Encode(const Records& records) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < records.size();) {
    const LvsRecord& r = records[i];
    size_t j = i + 1;
    if (r.kind == LvsRecord::Init) {
      fuzz::AppendReset(out, r.mode);
    } else if (r.kind == LvsRecord::Lost) {
      while (j < records.size() && records[j].kind == LvsRecord::Lost) ++j;
      fuzz::AppendLost(out, static_cast<int>(j - i));
    } else {
      const int bytes = 2 * FrameWords(r.bytes[0]);
      while (j < records.size() && records[j].kind == LvsRecord::Frame &&
             std::equal(r.bytes.begin(), r.bytes.begin() + bytes, records[j].bytes.begin())) {
        ++j;
      }
      fuzz::AppendFrame(out, r.bytes.data(), static_cast<int>(j - i));
    }
    i = j;
  }
  return out;
}

// Writes each seed to DIR/TARGET/NAME.
bool WriteSeeds(const std::string& root, const std::string& target, const fuzz::Seeds& seeds) {
  const std::string dir = root + "/" + target;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "%s: %s\n", dir.c_str(), error.message().c_str());
    return false;
  }
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "%s/%s: cannot write\n", dir.c_str(), name.c_str());
      return false;
    }
  }
  std::printf("%zu seeds in %s\n", seeds.size(), dir.c_str());
  return true;
}

// Valid streams of every kind; `rng` makes them the same on every run.
std::vector<std::pair<std::string, Records>> ValidStreams(std::mt19937& rng) {
  std::vector<std::pair<std::string, Records>> s;
  auto stream = [&](const std::string& name, int16_t mode) -> Records& {
    s.push_back({name, {InitRecord(mode)}});
    return s.back().second;
  };
  {
    Records& r = stream("valid63", 1);
    for (int i = 0; i < 60; ++i) r.push_back(FrameRecord(RandomActive(rng, 0)));
  }
  {
    Records& r = stream("valid53", 0);
    for (int i = 0; i < 60; ++i) r.push_back(FrameRecord(RandomActive(rng, 1)));
  }
  {
    Records& r = stream("rates_switching", 1);
    for (int i = 0; i < 60; ++i) r.push_back(FrameRecord(RandomActive(rng, i & 1)));
  }
  {
    Records& r = stream("dtx", 1);
    for (int spurt = 0; spurt < 4; ++spurt) {
      for (int i = 0; i < 10; ++i) r.push_back(FrameRecord(RandomActive(rng, spurt & 1)));
      r.push_back(FrameRecord(RandomSid(rng)));
      for (int i = 0; i < 12; ++i) r.push_back(FrameRecord(i == 6 ? RandomSid(rng) : Untransmitted()));
    }
  }
  {
    Records& r = stream("invalid_in_speech_and_silence", 1);
    for (int i = 0; i < 8; ++i) r.push_back(FrameRecord(RandomActive(rng, 0)));
    for (int i = 0; i < 5; ++i) r.push_back(FrameRecord(InvalidActive(rng, i & 1)));
    r.push_back(FrameRecord(RandomSid(rng)));
    for (int i = 0; i < 3; ++i) r.push_back(FrameRecord(InvalidActive(rng, 1)));
    for (int i = 0; i < 8; ++i) r.push_back(FrameRecord(RandomActive(rng, 1)));
  }
  {
    Records& r = stream("lost_runs", 1);
    for (int run = 1; run <= 12; run += 3) {
      for (int i = 0; i < 5; ++i) r.push_back(FrameRecord(RandomActive(rng, run & 1)));
      for (int i = 0; i < run; ++i) r.push_back(LostRecord());
    }
  }
  {
    Records& r = stream("resets", 0);
    const int16_t modes[] = {0, 1, -1, 32767, -32768, 2};
    for (int16_t mode : modes) {
      r.push_back(InitRecord(mode));
      for (int i = 0; i < 4; ++i) r.push_back(FrameRecord(RandomActive(rng, i & 1)));
      r.push_back(LostRecord());
    }
  }
  {
    Records& r = stream("first_bytes", 1);
    for (int b = 0; b < 256; ++b) {
      Packet p = RandomBytes(rng);
      p[0] = static_cast<uint8_t>(b);
      r.push_back(FrameRecord(p));
    }
  }
  {
    Records& r = stream("random_bytes", 1);
    for (int i = 0; i < 80; ++i) r.push_back(i % 9 == 8 ? LostRecord() : FrameRecord(RandomBytes(rng)));
  }
  {
    // Without a reset first: the decoder as the module leaves it at load.
    s.push_back({"no_reset", {}});
    for (int i = 0; i < 20; ++i) s.back().second.push_back(FrameRecord(RandomActive(rng, i & 1)));
  }
  return s;
}

// One growth frame repeated: a few bytes that reach the overflow, for the
// fuzzer to vary the row, lags and pulses of.
std::vector<std::pair<std::string, Records>> GrowthStreams(std::mt19937& rng) {
  const std::pair<const char*, GrowthFrame> kinds[] = {
      {"growth_row77", GrowthFrame{}},
      {"growth_row84", {0, 84, 0, 0, 23, true}},
      {"growth_row169_53", {1, 169, 0, 0, 23, false}},
      {"growth_row154_63_lag58", {0, 154, 40, 0, 23, false}},
  };
  std::vector<std::pair<std::string, Records>> s;
  for (const auto& [name, g] : kinds) {
    Records r{InitRecord(1)};
    const Packet p = Growth(g, rng);
    for (int i = 0; i < 200; ++i) r.push_back(FrameRecord(p));
    for (const LvsRecord& speech : OrdinarySpeech(10, rng)) r.push_back(speech);
    s.push_back({name, r});
  }
  return s;
}

// For the GStreamer elements: a call of every kind of frame, several a
// packet, with a pause, a lost packet, a loss the jitter buffer reports
// with no packet after it in time, a flush and a dynamic payload type.
fuzz::Seeds GstreamerSeeds(std::mt19937& rng) {
  const auto frames = [&](int n) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i) {
      const Packet p = i % 4 == 3 ? RandomSid(rng) : RandomActive(rng, i % 2);
      v.insert(v.end(), p.begin(), p.begin() + FrameBytes(p[0] & 3));
    }
    return v;
  };
  std::vector<uint8_t> call;
  for (int i = 0; i < 6; ++i) fuzz::AppendGstPacket(call, i == 0, 1, static_cast<int8_t>(i == 0 ? 0 : 2), frames(2));
  fuzz::AppendGstPacket(call, 1, 1, 8, frames(1));  // after a pause, marked
  fuzz::AppendGstPacket(call, 0, 2, 2, frames(3));  // one packet lost
  std::vector<uint8_t> late = call;
  late.insert(late.end(), {fuzz::kGstLost, 1, 18, 12, fuzz::kGstWait});
  fuzz::AppendGstPacket(late, 0, 2, 5, frames(1));
  std::vector<uint8_t> flushed = call;
  flushed.insert(flushed.end(), {fuzz::kGstFlush, fuzz::kGstCaps, 1});
  fuzz::AppendGstPacket(flushed, 2, 1, 1, frames(2));
  return {{"call", call}, {"late_loss", late}, {"flush_dynamic", flushed}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [STREAM.lvs...]\n", argv[0]);
    return 2;
  }
  std::mt19937 rng(4242);
  std::vector<std::pair<std::string, Records>> streams = ValidStreams(rng);
  for (auto& g : GrowthStreams(rng)) streams.push_back(std::move(g));
  for (Road& road : HostileRoads()) streams.push_back({"road_" + road.name, std::move(road.records)});
  for (int i = 2; i < argc; ++i) {
    Records records;
    if (!ReadLvs(argv[i], records)) {
      std::fprintf(stderr, "%s: not a stream file\n", argv[i]);
      return 1;
    }
    streams.push_back({"stream_" + std::filesystem::path(argv[i]).stem().string(), std::move(records)});
  }
  fuzz::Seeds decoder;
  for (const auto& [name, records] : streams) decoder.push_back({name, Encode(records)});

  if (!WriteSeeds(argv[1], "decoder", decoder)) return 1;
#ifdef LORVAN_FUZZ_READER_SEEDS
  if (!WriteSeeds(argv[1], "frame_file", fuzz::FrameFileSeeds())) return 1;
  if (!WriteSeeds(argv[1], "capture", fuzz::CaptureSeeds())) return 1;
#endif
#ifdef LORVAN_FUZZ_GSTREAMER_SEEDS
  if (!WriteSeeds(argv[1], "gstreamer", GstreamerSeeds(rng))) return 1;
#endif
  return 0;
}
