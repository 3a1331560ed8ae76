#include "tools/io/packet_layers.h"

#include <cstring>

namespace lorvan::tools {

namespace {

constexpr uint16_t kEtherIpv4 = 0x0800;
constexpr uint16_t kEtherIpv6 = 0x86DD;
constexpr uint8_t kProtocolUdp = 17;
// More tags than any network stacks: the loop is bounded by the length anyway.
constexpr int kMaxVlanTags = 8;
constexpr int kMaxIpv6Headers = 16;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool IsVlanTag(uint16_t type) { return type == 0x8100 || type == 0x88A8 || type == 0x9100 || type == 0x9200; }

UdpDatagram Status(DatagramStatus status) {
  UdpDatagram d;
  d.status = status;
  return d;
}

// An EtherType at `type`, then the rest of the frame; VLAN tags are skipped.
UdpDatagram ParseEtherType(uint16_t type, const uint8_t* data, size_t size) {
  for (int tags = 0; IsVlanTag(type); ++tags) {
    if (tags == kMaxVlanTags || size < 4) return Status(DatagramStatus::Malformed);
    type = Be16(data + 2);
    data += 4;
    size -= 4;
  }
  if (type != kEtherIpv4 && type != kEtherIpv6) return Status(DatagramStatus::NotIp);
  UdpDatagram d = ParseIp(data, size);
  // The EtherType and the version field must agree.
  if (d.status == DatagramStatus::Udp && d.source.address.version != (type == kEtherIpv4 ? 4 : 6))
    return Status(DatagramStatus::Malformed);
  return d;
}

// `data` is the UDP header; `declared` the bytes the IP header says follow it,
// of which `size` were captured.
UdpDatagram ParseUdp(const uint8_t* data, size_t size, size_t declared, UdpDatagram d) {
  if (size < 8 || declared < 8) return Status(DatagramStatus::Malformed);
  d.source.port = Be16(data);
  d.destination.port = Be16(data + 2);
  const size_t length = Be16(data + 4);
  if (length < 8 || length > declared) return Status(DatagramStatus::Malformed);
  const size_t payload = length - 8;
  const size_t captured = size - 8;
  d.status = DatagramStatus::Udp;
  d.payload = data + 8;
  d.payload_size = captured < payload ? captured : payload;
  d.truncated = captured < payload;
  return d;
}

UdpDatagram ParseIpv4(const uint8_t* data, size_t size) {
  if (size < 20) return Status(DatagramStatus::Malformed);
  const size_t header = static_cast<size_t>(data[0] & 15) * 4;
  const size_t total = Be16(data + 2);
  if (header < 20 || header > size || total < header) return Status(DatagramStatus::Malformed);
  const uint16_t fragment = Be16(data + 6);
  if ((fragment & 0x3FFF) != 0) return Status(DatagramStatus::Fragment);  // more fragments, or an offset
  if (data[9] != kProtocolUdp) return Status(DatagramStatus::NotUdp);
  UdpDatagram d;
  d.source.address.version = d.destination.address.version = 4;
  std::memcpy(d.source.address.bytes, data + 12, 4);
  std::memcpy(d.destination.address.bytes, data + 16, 4);
  // Ethernet pads short frames: the total length says where the datagram ends.
  const size_t captured = (size < total ? size : total) - header;
  return ParseUdp(data + header, captured, total - header, d);
}

UdpDatagram ParseIpv6(const uint8_t* data, size_t size) {
  if (size < 40) return Status(DatagramStatus::Malformed);
  const size_t declared = Be16(data + 4);
  if (declared == 0) return Status(DatagramStatus::Malformed);  // a jumbogram: no UDP here is one
  UdpDatagram d;
  d.source.address.version = d.destination.address.version = 6;
  std::memcpy(d.source.address.bytes, data + 8, 16);
  std::memcpy(d.destination.address.bytes, data + 24, 16);
  uint8_t next = data[6];
  const uint8_t* p = data + 40;
  size_t captured = size - 40 < declared ? size - 40 : declared;
  size_t left = declared;
  for (int headers = 0;; ++headers) {
    if (next == kProtocolUdp) return ParseUdp(p, captured, left, d);
    if (headers == kMaxIpv6Headers) return Status(DatagramStatus::Malformed);
    size_t length = 0;
    switch (next) {
      case 0:    // hop-by-hop options
      case 43:   // routing
      case 60:   // destination options
      case 135:  // mobility
      case 139:  // host identity
      case 140:  // shim6
        if (captured < 2) return Status(DatagramStatus::Malformed);
        length = (static_cast<size_t>(p[1]) + 1) * 8;
        break;
      case 44:  // fragment
        if (captured < 8) return Status(DatagramStatus::Malformed);
        // Only an atomic fragment (offset 0, no more fragments) holds a whole datagram.
        if ((Be16(p + 2) & 0xFFF9) != 0) return Status(DatagramStatus::Fragment);
        length = 8;
        break;
      case 51:  // authentication header
        if (captured < 2) return Status(DatagramStatus::Malformed);
        length = (static_cast<size_t>(p[1]) + 2) * 4;
        break;
      default:  // no next header, ESP, TCP, ICMPv6, ...
        return Status(DatagramStatus::NotUdp);
    }
    if (length > captured) return Status(DatagramStatus::Malformed);
    next = p[0];
    p += length;
    captured -= length;
    left -= length;
  }
}

}  // namespace

UdpDatagram ParseIp(const uint8_t* data, size_t size) {
  if (size < 1) return Status(DatagramStatus::Malformed);
  switch (data[0] >> 4) {
    case 4:
      return ParseIpv4(data, size);
    case 6:
      return ParseIpv6(data, size);
    default:
      return Status(DatagramStatus::Malformed);
  }
}

UdpDatagram ParseLinkFrame(LinkType link, const uint8_t* data, size_t size) {
  switch (link) {
    case LinkType::Ethernet:
      if (size < 14) return Status(DatagramStatus::Malformed);
      // Values up to 1500 are an 802.3 length (LLC follows), not a protocol.
      if (Be16(data + 12) <= 1500) return Status(DatagramStatus::NotIp);
      return ParseEtherType(Be16(data + 12), data + 14, size - 14);
    case LinkType::LinuxCooked:
      if (size < 16) return Status(DatagramStatus::Malformed);
      return ParseEtherType(Be16(data + 14), data + 16, size - 16);
    case LinkType::LinuxCooked2:
      if (size < 20) return Status(DatagramStatus::Malformed);
      return ParseEtherType(Be16(data), data + 20, size - 20);
    case LinkType::RawIp:
      return ParseIp(data, size);
    case LinkType::Loopback:
      // The family is in the capturing host's byte order and its values differ
      // between systems: the IP version field is the reliable part.
      if (size < 5) return Status(DatagramStatus::Malformed);
      if ((data[4] >> 4) != 4 && (data[4] >> 4) != 6) return Status(DatagramStatus::NotIp);
      return ParseIp(data + 4, size - 4);
  }
  return Status(DatagramStatus::Malformed);
}

bool operator==(const IpAddress& a, const IpAddress& b) {
  return a.version == b.version && std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

bool operator<(const IpAddress& a, const IpAddress& b) {
  if (a.version != b.version) return a.version < b.version;
  return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) < 0;
}

}  // namespace lorvan::tools
