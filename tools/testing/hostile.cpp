#include "tools/testing/hostile.h"

#include <algorithm>
#include <cmath>

#include "tables/acb_codebooks.h"

namespace lorvan::test {

namespace {

int Uniform(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

void Take(double& peak, bool& finite, float v) {
  if (!std::isfinite(v)) {
    finite = false;
  } else {
    peak = std::max(peak, static_cast<double>(std::fabs(v)));
  }
}

using Records = std::vector<LvsRecord>;

void AddFrames(Records& r, int count, const GrowthFrame& g, std::mt19937& rng) {
  for (int i = 0; i < count; ++i) r.push_back(FrameRecord(Growth(g, rng)));
}

constexpr GrowthFrame kRow77{0, 77, 0, 0, 23, true};
constexpr GrowthFrame kRow84{0, 84, 0, 0, 23, true};
constexpr GrowthFrame kRow169At53{1, 169, 0, 0, 23, false};

}  // namespace

StateScan ScanState(const DecoderState& s) {
  StateScan r;
  for (int k = 0; k < kExcitationHistory; ++k) Take(r.excitation, r.finite, s.excitation[k]);
  for (int k = 0; k < kFilterMemory; ++k) {
    Take(r.synthesis, r.finite, s.filters.synth_buf[k]);
    Take(r.postfilter, r.finite, s.filters.post_buf[k]);
  }
  Take(r.tilt, r.finite, s.filters.tilt);
  Take(r.interp_gain, r.finite, s.erasure.gain);
  Take(r.noise_gain, r.finite, s.noise.gain);
  return r;
}

void Merge(StateScan& into, const StateScan& from) {
  into.excitation = std::max(into.excitation, from.excitation);
  into.synthesis = std::max(into.synthesis, from.synthesis);
  into.postfilter = std::max(into.postfilter, from.postfilter);
  into.tilt = std::max(into.tilt, from.tilt);
  into.interp_gain = std::max(into.interp_gain, from.interp_gain);
  into.noise_gain = std::max(into.noise_gain, from.noise_gain);
  into.finite = into.finite && from.finite;
}

FrameCodes GrowthCodes(const GrowthFrame& g, std::mt19937& rng) {
  FrameCodes c = RandomActiveCodes(rng, g.type_field);
  c.lag_code[0] = c.lag_code[1] = g.lag_code;
  c.lag_offset[0] = c.lag_offset[1] = g.offset_code;
  const bool short_table = g.type_field == 0 && g.lag_code + 18 < 58;
  for (int i = 0; i < 4; ++i) {
    c.gain_code[i] = g.row * 24 + g.amp_index;
    if (short_table && g.train) c.gain_code[i] |= 1 << 11;
  }
  return c;
}

Packet Growth(const GrowthFrame& g, std::mt19937& rng) { return Pack(GrowthCodes(g, rng)); }

std::vector<int> GrowingRows(int table_rows) {
  std::vector<int> rows;
  for (int r = 0; r < table_rows; ++r) {
    const float* t = table_rows == 85 ? AcbGainTable85[r] : AcbGainTable170[r];
    if (static_cast<double>(t[0]) + t[1] + t[2] + t[3] + t[4] > 1.0) rows.push_back(r);
  }
  return rows;
}

Packet RandomGrowth(std::mt19937& rng) {
  static const std::vector<int> rows85 = GrowingRows(85);
  static const std::vector<int> rows170 = GrowingRows(170);
  GrowthFrame g;
  g.type_field = Uniform(rng, 0, 1);
  // Mostly the shortest lags; at 6.3 kbit/s sometimes 58 and up, where the
  // 170-row table and its larger rows apply.
  const bool long_table = g.type_field == 0 && Uniform(rng, 0, 3) == 0;
  g.lag_code = long_table ? Uniform(rng, 40, 44) : Uniform(rng, 0, 3);
  g.offset_code = Uniform(rng, 0, 3);
  const std::vector<int>& rows = g.type_field == 0 && !long_table ? rows85 : rows170;
  g.row = rows[Uniform(rng, 0, static_cast<int>(rows.size()) - 1)];
  g.amp_index = Uniform(rng, 18, 23);
  g.train = Uniform(rng, 0, 1) == 1;
  return Growth(g, rng);
}

LvsRecord FrameRecord(const Packet& p) {
  LvsRecord r{LvsRecord::Frame};
  r.bytes = p;
  return r;
}

LvsRecord LostRecord() { return LvsRecord{LvsRecord::Lost}; }

LvsRecord InitRecord(int16_t mode) {
  LvsRecord r{LvsRecord::Init};
  r.mode = mode;
  return r;
}

std::vector<Road> HostileRoads() {
  std::vector<Road> roads;
  std::mt19937 rng(20240);
  auto road = [&](const std::string& name) -> Records& {
    roads.push_back({name, {InitRecord(1)}});
    return roads.back().records;
  };

  // One gain row in every subframe for hundreds of frames.
  struct Fixed {
    const char* name;
    GrowthFrame g;
  };
  const Fixed fixed[] = {
      {"row77_shortest_lags_train", kRow77},
      {"row77_shortest_lags", {0, 77, 0, 0, 23, false}},
      {"row77_lag18", {0, 77, 0, 1, 23, false}},
      {"row84_largest_tap_sum", kRow84},
      {"row154_53_sharpened", {1, 154, 0, 0, 23, false}},
      {"row169_53_largest_tap_sum", kRow169At53},
      {"row154_63_lag58", {0, 154, 40, 0, 23, false}},
      {"row169_63_lag58", {0, 169, 40, 1, 23, false}},
  };
  for (const Fixed& f : fixed) AddFrames(road(f.name), 400, f.g, rng);

  {
    Records& r = road("largest_pulses_trains_sharpening");
    for (int i = 0; i < 400; ++i) {
      FrameCodes c = RandomActiveCodes(rng, i & 1);
      for (int k = 0; k < 4; ++k) {
        // Largest amplitude, and the train wherever the code carries its bit.
        const bool short_table = c.type_field == 0 && c.lag_code[k >> 1] + 18 < 58;
        const int row = (short_table ? c.gain_code[k] & 0x7ff : c.gain_code[k]) / 24;
        c.gain_code[k] = row * 24 + 23 + (short_table ? 1 << 11 : 0);
      }
      r.push_back(FrameRecord(Pack(c)));
    }
  }
  {
    Records& r = road("rates_switching_every_frame");
    for (int i = 0; i < 400; ++i) r.push_back(FrameRecord(Growth(i & 1 ? kRow169At53 : kRow84, rng)));
  }
  {
    Records& r = road("random_growth");
    for (int i = 0; i < 600; ++i) r.push_back(FrameRecord(RandomGrowth(rng)));
  }
  {
    Records& r = road("long_erasure_run");
    AddFrames(r, 30, kRow84, rng);
    for (int i = 0; i < 600; ++i) r.push_back(FrameRecord(InvalidActive(rng, i & 1)));
    AddFrames(r, 100, kRow77, rng);
  }
  {
    Records& r = road("erasures_interleaved");
    for (int i = 0; i < 400; ++i) {
      r.push_back(FrameRecord(i % 3 == 2 ? InvalidActive(rng, 0) : Growth(kRow84, rng)));
    }
  }
  {
    Records& r = road("long_lost_run");
    AddFrames(r, 30, kRow84, rng);
    for (int i = 0; i < 600; ++i) r.push_back(LostRecord());
    AddFrames(r, 100, kRow84, rng);
  }
  {
    Records& r = road("lost_interleaved");
    for (int i = 0; i < 400; ++i) r.push_back(i & 1 ? LostRecord() : FrameRecord(Growth(kRow77, rng)));
  }
  {
    Records& r = road("comfort_noise_after_growth");
    AddFrames(r, 30, kRow84, rng);
    FrameCodes sid = RandomSidCodes(rng);
    sid.sid_gain_index = 63;
    for (int i = 0; i < 600; ++i) {
      r.push_back(FrameRecord(i % 20 == 0 ? Pack(sid) : Untransmitted()));
      sid.lsp_index[i % 3] = i & 255;
    }
  }
  {
    Records& r = road("resets_interleaved");
    for (int i = 0; i < 400; ++i) {
      if (i % 37 == 36) r.push_back(InitRecord(static_cast<int16_t>(i)));
      r.push_back(FrameRecord(RandomGrowth(rng)));
    }
  }
  return roads;
}

void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

std::vector<LvsRecord> OrdinarySpeech(int frames, std::mt19937& rng) {
  Records r;
  for (int i = 0; i < frames; ++i) r.push_back(FrameRecord(RandomActive(rng, Uniform(rng, 0, 1))));
  return r;
}

}  // namespace lorvan::test
