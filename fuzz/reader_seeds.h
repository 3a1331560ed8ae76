#ifndef LORVAN_FUZZ_READER_SEEDS_H
#define LORVAN_FUZZ_READER_SEEDS_H

// Seeds of the reader fuzz targets, each under the targets' 4096-byte bound.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lorvan::fuzz {

using Seeds = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// Frame files of every kind of frame in both layouts, with --drop lists,
// cut short and empty, in the frame-file target's input format.
Seeds FrameFileSeeds();

// pcap (both byte orders, micro- and nanoseconds) and pcapng (both byte
// orders) captures over every link type, VLAN tags, IPv4 options, IPv6
// extension headers, RTP with CSRCs, header extensions and padding, several
// streams, losses, reordering, duplicates, pauses, wrapping counters, other
// traffic and damage; and single link-layer frames for the layer parsers.
Seeds CaptureSeeds();

}  // namespace lorvan::fuzz

#endif  // LORVAN_FUZZ_READER_SEEDS_H
