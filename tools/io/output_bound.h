#ifndef LORVAN_TOOLS_IO_OUTPUT_BOUND_H
#define LORVAN_TOOLS_IO_OUTPUT_BOUND_H

// How much audio one input may decode to. Inputs are bounded in bytes (32
// MiB), but a 1-byte untransmitted frame decodes to 480 bytes and a
// capture's timestamps can call for any length: 4 MiB of untransmitted
// frames made a 2 GB file. The tools and the binding refuse an input that
// would give more, and say how to raise the bound.

#include <cstdint>
#include <string>

#include "tools/io/frame_file.h"

namespace lorvan::tools {

inline constexpr double kDefaultMaxHours = 4.0;
inline constexpr double kMostMaxHours = 10000.0;  // what the option takes at most
inline constexpr int64_t kFramesPerHour = 120000;

// The frames of `hours` of audio (rounded down; at least one frame).
int64_t FramesInHours(double hours);

// "4 hours", "1 hour", "0.5 hours".
std::string HoursText(double hours);

// Why an input is refused: "decodes to 4000000 frames (33.33 hours) of
// audio, more than the 4 hours an input may give; RAISE" where RAISE says
// how ("raise the bound with --max-hours"). `frames` 0: more than the
// bound, by how much unknown.
std::string TooLongMessage(uint64_t frames, double max_hours, const std::string& raise);

// The rule for frame files: "" when the frames of `data` fit `max_hours`,
// else TooLongMessage. Counted before the frames are read.
std::string FrameFileBoundRefusal(const uint8_t* data, size_t size, FrameLayout layout, double max_hours,
                                  const std::string& raise);

// Whether the bound may be set to `hours`: above 0, at most kMostMaxHours.
bool MaxHoursValid(double hours);

// For a command-line check: "" when `text` is a number of hours the bound
// may be set to, else why not.
std::string MaxHoursCheck(const std::string& text);

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_IO_OUTPUT_BOUND_H
