#include "tools/testing/lvs.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace lorvan::test {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ReadLvs(const std::string& path, std::vector<LvsRecord>& records) {
  const std::vector<uint8_t> data = ReadFile(path);
  records.clear();
  if (data.size() < 4 || std::memcmp(data.data(), "LVS1", 4) != 0) return false;
  size_t p = 4;
  while (p < data.size()) {
    LvsRecord r{};
    r.kind = static_cast<LvsRecord::Kind>(data[p++]);
    if (r.kind == LvsRecord::Init) {
      if (p + 2 > data.size()) return false;
      r.mode = static_cast<int16_t>(data[p] | (data[p + 1] << 8));
      p += 2;
    } else if (r.kind == LvsRecord::Frame) {
      if (p + 24 > data.size()) return false;
      std::copy(data.begin() + p, data.begin() + p + 24, r.bytes.begin());
      p += 24;
    } else if (r.kind != LvsRecord::Lost) {
      return false;
    }
    records.push_back(r);
  }
  return true;
}

std::vector<uint8_t> EncodeLvs(const std::vector<LvsRecord>& records) {
  std::vector<uint8_t> out{'L', 'V', 'S', '1'};
  for (const LvsRecord& r : records) {
    out.push_back(r.kind);
    if (r.kind == LvsRecord::Init) {
      out.push_back(static_cast<uint8_t>(r.mode & 0xff));
      out.push_back(static_cast<uint8_t>((r.mode >> 8) & 0xff));
    } else if (r.kind == LvsRecord::Frame) {
      out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    }
  }
  return out;
}

namespace {

template <typename T>
void Append(std::vector<uint8_t>& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> Replay(const std::vector<LvsRecord>& records, const EntryPoints& entry) {
  std::vector<uint8_t> out;
  for (const LvsRecord& r : records) {
    if (r.kind == LvsRecord::Init) {
      Append<int32_t>(out, entry.init(r.mode));
      continue;
    }
    int16_t pcm[240];
    // A word-aligned copy, as a host would hold the frame.
    int16_t words[12];
    std::memcpy(words, r.bytes.data(), sizeof words);
    const int16_t result =
        entry.frame(r.kind == LvsRecord::Frame ? reinterpret_cast<const uint8_t*>(words) : nullptr, pcm);
    Append<int16_t>(out, result);
    for (int16_t s : pcm) Append<int16_t>(out, s);
  }
  return out;
}

}  // namespace lorvan::test
