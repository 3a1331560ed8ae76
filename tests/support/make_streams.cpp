// Writes random streams of entry-point calls (LVS1): valid frames of every
// kind, invalid and random frames, lost runs and resets, in random order.
// Usage: lorvan_make_streams DIR COUNT
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "tools/testing/frames.h"
#include "tools/testing/lvs.h"

using namespace lorvan::test;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIR COUNT\n", argv[0]);
    return 2;
  }
  const int count = std::stoi(argv[2]);
  for (int n = 0; n < count; ++n) {
    std::mt19937 rng(1000 + n);
    std::vector<LvsRecord> records{{LvsRecord::Init, static_cast<int16_t>(n % 3)}};
    std::uniform_int_distribution<int> pick(0, 99);
    for (int i = 0; i < 400; ++i) {
      const int p = pick(rng);
      LvsRecord r{LvsRecord::Frame};
      if (p < 30) r.bytes = RandomActive(rng, 0);
      else if (p < 60) r.bytes = RandomActive(rng, 1);
      else if (p < 68) r.bytes = RandomSid(rng);
      else if (p < 80) r.bytes = Untransmitted();
      else if (p < 86) r.bytes = InvalidActive(rng, p & 1);
      else if (p < 90) r.bytes = RandomBytes(rng);
      else if (p < 99) r.kind = LvsRecord::Lost;
      else r = {LvsRecord::Init, static_cast<int16_t>(pick(rng) - 50)};
      records.push_back(r);
    }
    const std::string path = std::string(argv[1]) + "/random_" + std::to_string(n) + ".lvs";
    const std::vector<uint8_t> bytes = EncodeLvs(records);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return 0;
}
