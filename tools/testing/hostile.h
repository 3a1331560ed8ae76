#ifndef LORVAN_TOOLS_TESTING_HOSTILE_H
#define LORVAN_TOOLS_TESTING_HOSTILE_H

// Hostile streams: valid frames that drive the decoder's arithmetic to its
// extremes, and a scan of what they leave in its state. Shared by the
// hardening tests, the soak and the fuzz seed corpus.

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "encoder/pack.h"
#include "interface/decoder.h"
#include "tools/testing/frames.h"
#include "tools/testing/lvs.h"

namespace lorvan::test {

// Largest magnitude of each value the next frame reads, over the finite ones,
// and whether any was not finite.
// A decoder and the number of frames whose outcome said that they cleared
// the histories.
struct CountingDecoder : Decoder {
  uint32_t history_clears = 0;
};

// Decodes a frame (null: lost) as the module's entry point does, counting clears.
inline void DecodeCounting(CountingDecoder& d, const uint8_t* bytes, int16_t* pcm) {
  d.history_clears += static_cast<uint32_t>(DecodeFrame(d, bytes, pcm).histories_cleared);
}

struct StateScan {
  double excitation = 0.0;   // the 265 past samples
  double synthesis = 0.0;    // synthesis filter memory
  double postfilter = 0.0;   // formant postfilter memory
  double tilt = 0.0;         // |pf_tilt|
  double interp_gain = 0.0;  // erasure regeneration gain
  double noise_gain = 0.0;   // comfort-noise level
  bool finite = true;
};

StateScan ScanState(const DecoderState& state);
// Keeps the larger of each magnitude; finite only if both are.
void Merge(StateScan& into, const StateScan& from);

// An active frame built to grow the excitation: every subframe uses the gain
// row `row` of its table, the lag code of both halves and the offset code of
// the odd subframes are fixed, the pulses have amplitude index `amp_index`
// (and trains when `train`); LSP, positions and signs are random.
struct GrowthFrame {
  int type_field = 0;   // 0 = 6.3 kbit/s (row of the 85-row table below lag 58), 1 = 5.3 kbit/s
  int row = 77;
  int lag_code = 0;     // open-loop lag code + 18 = lag
  int offset_code = 0;  // 0 gives the odd subframes lag - 1
  int amp_index = 23;
  bool train = true;
};
FrameCodes GrowthCodes(const GrowthFrame& g, std::mt19937& rng);
Packet Growth(const GrowthFrame& g, std::mt19937& rng);

// Rows whose five taps sum above 1 (they amplify a signal periodic at the lag).
std::vector<int> GrowingRows(int table_rows);
// A growth frame of a random growing row, shortest lags, large pulses, either
// rate: what the soak and the random road draw from.
Packet RandomGrowth(std::mt19937& rng);

LvsRecord FrameRecord(const Packet& p);
LvsRecord LostRecord();
LvsRecord InitRecord(int16_t mode);

// A named hostile stream, starting with a reset.
struct Road {
  std::string name;
  std::vector<LvsRecord> records;
};
std::vector<Road> HostileRoads();
void PrintTo(const Road& road, std::ostream* os);  // for test names

// Random valid active frames of both rates: ordinary speech after a road.
std::vector<LvsRecord> OrdinarySpeech(int frames, std::mt19937& rng);

}  // namespace lorvan::test

#endif  // LORVAN_TOOLS_TESTING_HOSTILE_H
