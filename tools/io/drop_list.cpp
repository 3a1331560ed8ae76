#include "tools/io/drop_list.h"

#include <cmath>
#include <random>

namespace lorvan::tools {

namespace {

// Frame numbers stay far below this; it keeps the arithmetic clear of overflow.
constexpr uint64_t kMaxFrameNumber = 999999999999ULL;

bool IsSpace(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// "" when `s` is a frame number, else why not.
std::string ParseNumber(const std::string& s, const std::string& item, uint64_t& value) {
  const std::string form = "\"" + item + "\" is not a frame number (from 0) or a range N-M or N-";
  if (s.empty()) return form;
  value = 0;
  for (char c : s) {
    if (!IsDigit(c)) return form;
    if (value <= kMaxFrameNumber) value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > kMaxFrameNumber)
    return "frame " + s + " is too large (at most " + std::to_string(kMaxFrameNumber) + ")";
  return "";
}

std::string ParseItem(const std::string& item, FrameRange& range) {
  const size_t dash = item.find('-');
  if (dash == std::string::npos) {
    const std::string error = ParseNumber(item, item, range.first);
    range.last = range.first;
    return error;
  }
  std::string error = ParseNumber(Trim(item.substr(0, dash)), item, range.first);
  if (!error.empty()) return error;
  const std::string tail = Trim(item.substr(dash + 1));
  if (tail.empty()) {
    range.last = kOpenEnd;
    return "";
  }
  return ParseNumber(tail, item, range.last);
}

}  // namespace

bool ParseDropList(const std::string& text, std::vector<FrameRange>& ranges, std::string& error) {
  ranges.clear();
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item = Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    FrameRange range{};
    if (item.empty()) {
      error = "empty item in frame list \"" + text + "\"";
      return false;
    }
    error = ParseItem(item, range);
    if (!error.empty()) return false;
    if (range.last < range.first) {
      error = "range \"" + item + "\" runs backwards";
      return false;
    }
    ranges.push_back(range);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

std::vector<bool> LostFrames(size_t count, const std::vector<FrameRange>& ranges, double rate, uint32_t seed) {
  std::vector<bool> lost(count, false);
  for (const FrameRange& r : ranges) {
    for (uint64_t i = r.first; i < count && i <= r.last; ++i) lost[i] = true;
  }
  if (rate > 0.0) {
    // mt19937's output is fixed by the standard; the library's distributions are not.
    std::mt19937 rng(seed);
    const double threshold = std::ldexp(rate, 32);
    for (size_t i = 0; i < count; ++i) {
      if (static_cast<double>(rng()) < threshold) lost[i] = true;
    }
  }
  return lost;
}

std::vector<std::string> RangesPastTheEnd(const std::vector<FrameRange>& ranges, size_t count) {
  std::vector<std::string> warnings;
  for (const FrameRange& r : ranges) {
    if (r.first >= count) {
      warnings.push_back("frame " + std::to_string(r.first) + " is past the last frame (" +
                         (count > 0 ? std::to_string(count - 1) : std::string("none")) + ")");
    }
  }
  return warnings;
}

}  // namespace lorvan::tools
