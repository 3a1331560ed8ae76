#ifndef LORVAN_TOOLS_TESTING_LVS_H
#define LORVAN_TOOLS_TESTING_LVS_H

// Stream files of entry-point calls (LVS1) and their expected outputs.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lorvan::test {

struct LvsRecord {
  enum Kind : uint8_t { Lost = 0, Frame = 1, Init = 2 } kind;
  int16_t mode = 0;                  // Init
  std::array<uint8_t, 24> bytes{};   // Frame
};

std::vector<uint8_t> ReadFile(const std::string& path);
bool ReadLvs(const std::string& path, std::vector<LvsRecord>& records);
std::vector<uint8_t> EncodeLvs(const std::vector<LvsRecord>& records);

// Calls for each record; the output is in the .out format (int32 result of
// an init; int16 result and 240 samples of a frame or lost frame).
struct EntryPoints {
  std::function<int32_t(int16_t)> init;
  std::function<int16_t(const uint8_t*, int16_t*)> frame;  // null bytes: lost frame
};
std::vector<uint8_t> Replay(const std::vector<LvsRecord>& records, const EntryPoints& entry);

}  // namespace lorvan::test

#endif  // LORVAN_TOOLS_TESTING_LVS_H
