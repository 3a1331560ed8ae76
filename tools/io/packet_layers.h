#ifndef LORVAN_TOOLS_IO_PACKET_LAYERS_H
#define LORVAN_TOOLS_IO_PACKET_LAYERS_H

// From one captured link-layer frame down to its UDP payload: Ethernet
// (with any number of VLAN tags), Linux cooked captures, raw IP and BSD
// loopback; IPv4 with options, IPv6 with extension headers. Pure functions
// over the captured bytes: every length is checked before it is used.

#include <cstddef>
#include <cstdint>

namespace lorvan::tools {

enum class LinkType {
  Ethernet,      // with 802.1Q / 802.1ad tags
  LinuxCooked,   // 16-byte header
  LinuxCooked2,  // 20-byte header
  RawIp,         // IPv4 or IPv6 by the version field
  Loopback,      // 4-byte address family, then IP
};

struct IpAddress {
  uint8_t version = 0;  // 4 or 6
  uint8_t bytes[16] = {};  // IPv4 in the first four
};

struct Endpoint {
  IpAddress address;
  uint16_t port = 0;
};

enum class DatagramStatus {
  Udp,
  NotIp,      // another link-layer protocol (ARP, LLDP, ...)
  NotUdp,     // IP carrying something else (TCP, ICMP, ESP, ...)
  Fragment,   // a piece of a fragmented IP datagram
  Malformed,  // a header that is cut short or inconsistent
};

struct UdpDatagram {
  DatagramStatus status = DatagramStatus::Malformed;
  Endpoint source;
  Endpoint destination;
  const uint8_t* payload = nullptr;  // the captured part of the UDP payload
  size_t payload_size = 0;
  bool truncated = false;  // the capture holds less than the UDP length says
};

UdpDatagram ParseLinkFrame(LinkType link, const uint8_t* data, size_t size);

// From the first byte of an IPv4 or IPv6 header.
UdpDatagram ParseIp(const uint8_t* data, size_t size);

bool operator==(const IpAddress& a, const IpAddress& b);
bool operator<(const IpAddress& a, const IpAddress& b);

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_IO_PACKET_LAYERS_H
