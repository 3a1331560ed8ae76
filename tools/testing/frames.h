#ifndef LORVAN_TOOLS_TESTING_FRAMES_H
#define LORVAN_TOOLS_TESTING_FRAMES_H

// Frame builders for tests: valid random frames of each kind, and decoding
// of a frame sequence through one decoder object.

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "encoder/pack.h"

namespace lorvan::test {

using Packet = std::array<uint8_t, 24>;
using Pcm = std::array<int16_t, 240>;

Packet Pack(const FrameCodes& codes);

// Valid active frame codes (no invalid lag or gain code) of the given
// frame-type field (0 = 6.3 kbit/s, 1 = 5.3 kbit/s).
FrameCodes RandomActiveCodes(std::mt19937& rng, int type_field);
FrameCodes RandomSidCodes(std::mt19937& rng);
FrameCodes UntransmittedCodes();

Packet RandomActive(std::mt19937& rng, int type_field);
Packet RandomSid(std::mt19937& rng);
Packet Untransmitted();
Packet RandomBytes(std::mt19937& rng);

// A 6.3 or 5.3 kbit/s frame made invalid by its second open-loop lag code.
Packet InvalidActive(std::mt19937& rng, int type_field);

// A frame sequence: std::nullopt is a lost frame (null packet).
using Stream = std::vector<std::optional<Packet>>;

// Frames back to back as a bitstream file holds them: 24, 20, 4 and 1 bytes
// a frame by its frame-type field, or in whole 16-bit words, where an
// untransmitted frame takes two bytes, the second `filler`.
std::vector<uint8_t> FrameFile(const std::vector<Packet>& frames, bool word_aligned, uint8_t filler = 0x5A);

// Decodes `stream` with one decoder after InitDecoder(mode); one Pcm a frame.
std::vector<Pcm> DecodeStream(const Stream& stream, int16_t mode = 1);

}  // namespace lorvan::test

#endif  // LORVAN_TOOLS_TESTING_FRAMES_H
