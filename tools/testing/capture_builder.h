#ifndef LORVAN_TOOLS_TESTING_CAPTURE_BUILDER_H
#define LORVAN_TOOLS_TESTING_CAPTURE_BUILDER_H

// Packets built layer by layer, and captures written with libpcap's dump API
// (pcapng, which that API does not write, is put together by hand).

#include <cstdint>
#include <string>
#include <vector>

#include "tools/testing/frames.h"

namespace lorvan::test {

using Bytes = std::vector<uint8_t>;

struct Flow {
  std::string source = "10.0.0.1";  // IPv6 when it has a colon
  uint16_t source_port = 40000;
  std::string destination = "10.0.0.2";
  uint16_t destination_port = 5004;
};

struct RtpFields {
  int version = 2;
  uint8_t payload_type = 4;
  bool marker = false;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0x11223344;
  int csrcs = 0;             // CSRC entries in the header
  int extension_words = -1;  // a header extension of this many 32-bit words; -1 none
  int padding = 0;           // padding bytes, the count in the last
};

// The frames back to back, each as long as its kind (24, 20, 4 or 1 bytes).
Bytes Payload(const std::vector<Packet>& frames);

Bytes Rtp(const RtpFields& fields, const Bytes& payload);

struct IpOptions {
  int ipv4_option_words = 0;          // IPv4 header options, 4 bytes each
  std::vector<uint8_t> ipv6_headers;  // extension headers in order: 0, 43, 60, 51, or 44 (an atomic fragment)
  uint16_t ipv4_fragment = 0;         // the flags and offset field (0x2000: more fragments)
};

// An IPv4 or IPv6 datagram carrying `udp_payload` in UDP.
Bytes UdpIp(const Flow& flow, const Bytes& udp_payload, const IpOptions& options = {});

// Link layers. `tags` are the EtherTypes of VLAN tags, outermost first (0x88A8, 0x8100, ...).
Bytes Ethernet(const Bytes& ip, const std::vector<uint16_t>& tags = {});
Bytes Cooked(const Bytes& ip);
Bytes Cooked2(const Bytes& ip);

// A pcap file written through pcap_open_dead and pcap_dump into memory.
class PcapWriter {
 public:
  explicit PcapWriter(int dlt, bool nanoseconds = false);
  // `captured`: the bytes the record holds, when less than the frame (a snapshot length).
  void Add(const Bytes& frame, double time, size_t captured = SIZE_MAX);
  Bytes Finish();

 private:
  struct Record {
    Bytes frame;
    double time;
    size_t captured;
  };
  int dlt_;
  bool nanoseconds_;
  std::vector<Record> records_;
};

// The same file with every header field in the other byte order.
Bytes SwapPcapByteOrder(const Bytes& file);

struct PcapngRecord {
  Bytes frame;
  double time;
};
// A pcapng section with one interface, in big- or little-endian order.
Bytes Pcapng(uint16_t linktype, const std::vector<PcapngRecord>& records, bool big_endian);

// `bytes` with byte `at` set to `value`.
Bytes With(Bytes bytes, size_t at, uint8_t value);

void WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace lorvan::test

#endif  // LORVAN_TOOLS_TESTING_CAPTURE_BUILDER_H
