#ifndef LORVAN_TOOLS_IO_DROP_LIST_H
#define LORVAN_TOOLS_IO_DROP_LIST_H

// Which frames to hand the decoder as lost: a list of frame numbers and
// ranges, and a random loss rate.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lorvan::tools {

inline constexpr uint64_t kOpenEnd = UINT64_MAX;

// Frames first … last, both included; last is kOpenEnd for "N-".
struct FrameRange {
  uint64_t first;
  uint64_t last;
};

// Parses "3,10-12,40-" (frames count from 0; spaces around items are
// allowed). On a malformed list returns false and says why in `error`.
bool ParseDropList(const std::string& text, std::vector<FrameRange>& ranges, std::string& error);

// One flag a frame: set where the frame lies in one of `ranges`, or where
// a draw from a generator seeded with `seed` falls below `rate` (0 … 1).
// Every frame takes one draw, so a seed picks the same frames whatever the
// ranges, on every platform.
std::vector<bool> LostFrames(size_t count, const std::vector<FrameRange>& ranges, double rate, uint32_t seed);

// A warning for each range that starts past the last of `count` frames
// ("frame 500 is past the last frame (19)"): a list meant for another file.
std::vector<std::string> RangesPastTheEnd(const std::vector<FrameRange>& ranges, size_t count);

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_IO_DROP_LIST_H
