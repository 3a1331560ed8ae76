#ifndef LORVAN_TOOLS_IO_CAPTURE_READER_H
#define LORVAN_TOOLS_IO_CAPTURE_READER_H

// Packet captures (pcap and pcapng, through libpcap's offline reader) split
// into RTP streams. Nothing here prints or exits; any bytes give a result.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/io/packet_layers.h"
#include "tools/io/rtp.h"

namespace lorvan::tools {

// One RTP stream: one SSRC from one address and port to another.
struct StreamKey {
  uint32_t ssrc = 0;
  Endpoint source;
  Endpoint destination;
};
bool operator<(const StreamKey& a, const StreamKey& b);

struct CaptureFilter {
  int payload_type = 4;          // the payload type of the frames to decode
  std::optional<uint32_t> ssrc;  // only this SSRC
  std::optional<uint16_t> port;  // only streams from or to this UDP port
};

enum class PacketKind : uint8_t {
  Frames,  // the filter's payload type, with at least one whole frame
  Empty,   // the filter's payload type with an empty payload
  Other,   // another payload type of the same stream (telephone events, ...)
};

struct RtpPacket {
  uint64_t record = 0;  // packet number in the capture, from 1
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  bool marker = false;  // set on the first packet of a talk spurt
  double time = 0.0;    // when it was captured, seconds
  PacketKind kind = PacketKind::Other;
  uint64_t payload_offset = 0;  // into RtpStream::payloads (Frames only)
  uint32_t payload_size = 0;
};

struct RtpStream {
  StreamKey key;
  // Usable packets in the order they arrived. Packets of other payload types
  // are kept from the stream's first packet of the filter's payload type on
  // (before it they hold no place between frames).
  std::vector<RtpPacket> packets;
  std::vector<uint8_t> payloads;   // the frames of the packets, back to back
  uint64_t packets_seen = 0;       // every packet of the stream, usable or not
  uint64_t matching_seen = 0;      // of the filter's payload type, malformed ones too
  uint64_t malformed = 0;          // sound fixed header, unusable rest (none stored)
  uint64_t other_not_kept = 0;     // other payload types before the first matching packet
  std::bitset<128> payload_types;  // every payload type seen
  uint64_t first_record = 0;
  double first_time = 0.0;  // capture time of the first and last packet, seconds
  double last_time = 0.0;
};

// Packet records by what became of them; every record is in exactly one count.
struct CaptureCounts {
  uint64_t records = 0;
  uint64_t not_ip = 0;
  uint64_t not_udp = 0;
  uint64_t fragments = 0;
  uint64_t malformed = 0;  // cut short or inconsistent below RTP, or an RTP header under 12 bytes
  uint64_t not_rtp = 0;    // UDP whose first bits are not RTP version 2
  uint64_t rtcp = 0;
  uint64_t rtp = 0;       // in `streams`
  uint64_t filtered = 0;  // RTP of streams that --ssrc or --port leave out
};

enum class CaptureStatus {
  Ok,
  Unreadable,       // not a capture libpcap can open: `error` says why
  UnsupportedLink,  // a link-layer type this reader does not parse
  Damaged,          // a packet record libpcap cannot read: the records before it are in
};

struct CaptureRead {
  CaptureStatus status = CaptureStatus::Ok;
  std::string error;      // libpcap's words
  std::string format;     // "pcap" or "pcapng"
  std::string link_name;  // "Ethernet", "Linux cooked", ...
  int link_type = -1;     // libpcap's DLT value
  CaptureCounts counts;
  std::vector<RtpStream> streams;  // every RTP stream the filter's SSRC and port let through, in order of appearance
};

// A pcap file (either byte order, micro- or nanosecond times, and the
// modified variant) or a pcapng file, by its first four bytes.
bool IsCaptureMagic(const uint8_t* data, size_t size);

// An SSRC as 0x-prefixed hexadecimal or as a decimal number, as the
// programs' --ssrc and the Python package's ssrc= take it.
bool ParseSsrc(const std::string& text, uint32_t& value);

// The whole capture from memory. The fuzzing and binding entry point: any
// bytes, any size.
CaptureRead ReadCapture(const uint8_t* data, size_t size, const CaptureFilter& filter);

// The same, read from a file as it goes (the file is never held in memory).
CaptureRead ReadCaptureFile(const std::string& path, const CaptureFilter& filter);

// Does the stream carry the filter's payload type?
inline bool IsSelected(const RtpStream& stream) { return stream.matching_seen > 0; }

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_IO_CAPTURE_READER_H
