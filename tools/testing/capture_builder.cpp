#include "tools/testing/capture_builder.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "bitstream/unpack.h"

namespace lorvan::test {

namespace {

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void Put32(Bytes& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}

bool IsIpv6(const std::string& a) { return a.find(':') != std::string::npos; }

Bytes Address(const std::string& text) {
  Bytes b(IsIpv6(text) ? 16 : 4);
  if (inet_pton(IsIpv6(text) ? AF_INET6 : AF_INET, text.c_str(), b.data()) != 1)
    throw std::invalid_argument("bad address " + text);
  return b;
}

Bytes Udp(const Flow& flow, const Bytes& payload) {
  Bytes u;
  Put16(u, flow.source_port);
  Put16(u, flow.destination_port);
  Put16(u, static_cast<uint32_t>(payload.size() + 8));
  Put16(u, 0);  // no checksum: the reader checks none
  u.insert(u.end(), payload.begin(), payload.end());
  return u;
}

}  // namespace

Bytes Payload(const std::vector<Packet>& frames) {
  Bytes b;
  for (const Packet& f : frames) b.insert(b.end(), f.begin(), f.begin() + FrameBytes(f[0] & 3));
  return b;
}

Bytes Rtp(const RtpFields& f, const Bytes& payload) {
  Bytes b;
  b.push_back(static_cast<uint8_t>(f.version << 6 | (f.padding > 0 ? 0x20 : 0) | (f.extension_words >= 0 ? 0x10 : 0) |
                                   (f.csrcs & 15)));
  b.push_back(static_cast<uint8_t>((f.marker ? 0x80 : 0) | f.payload_type));
  Put16(b, f.sequence);
  Put32(b, f.timestamp);
  Put32(b, f.ssrc);
  for (int i = 0; i < f.csrcs; ++i) Put32(b, 0xC0000000u + static_cast<uint32_t>(i));
  if (f.extension_words >= 0) {
    Put16(b, 0xBEDE);
    Put16(b, static_cast<uint32_t>(f.extension_words));
    for (int i = 0; i < f.extension_words; ++i) Put32(b, 0x5A5A5A5A);
  }
  b.insert(b.end(), payload.begin(), payload.end());
  for (int i = 1; i < f.padding; ++i) b.push_back(0);
  if (f.padding > 0) b.push_back(static_cast<uint8_t>(f.padding));
  return b;
}

Bytes UdpIp(const Flow& flow, const Bytes& udp_payload, const IpOptions& options) {
  const Bytes udp = Udp(flow, udp_payload);
  const Bytes src = Address(flow.source);
  const Bytes dst = Address(flow.destination);
  Bytes ip;
  if (!IsIpv6(flow.source)) {
    const size_t header = 20 + 4 * static_cast<size_t>(options.ipv4_option_words);
    ip.push_back(static_cast<uint8_t>(0x40 | header / 4));
    ip.push_back(0);
    Put16(ip, static_cast<uint32_t>(header + udp.size()));
    Put16(ip, 0x1234);
    Put16(ip, options.ipv4_fragment);
    ip.push_back(64);
    ip.push_back(17);
    Put16(ip, 0);
    ip.insert(ip.end(), src.begin(), src.end());
    ip.insert(ip.end(), dst.begin(), dst.end());
    for (int i = 0; i < options.ipv4_option_words; ++i) Put32(ip, 0x01010101);  // no-operation options
  } else {
    Bytes ext;
    const std::vector<uint8_t>& kinds = options.ipv6_headers;
    for (size_t i = 0; i < kinds.size(); ++i) {
      const uint8_t next = i + 1 < kinds.size() ? kinds[i + 1] : 17;
      ext.push_back(next);
      if (kinds[i] == 44) {  // fragment: offset 0, no more fragments
        ext.insert(ext.end(), {0, 0, 0, 0, 0, 0, 1});
      } else if (kinds[i] == 51) {  // authentication: 12 bytes, length in words less 2
        ext.insert(ext.end(), {1, 0, 0});
        for (int k = 0; k < 8; ++k) ext.push_back(0xAA);
      } else {  // options or routing: 16 bytes, length in 8-byte units less 1
        ext.push_back(1);
        for (int k = 0; k < 14; ++k) ext.push_back(k == 0 ? 1 : 0);
      }
    }
    ip.push_back(0x60);
    ip.insert(ip.end(), {0, 0, 0});
    Put16(ip, static_cast<uint32_t>(ext.size() + udp.size()));
    ip.push_back(kinds.empty() ? 17 : kinds[0]);
    ip.push_back(64);
    ip.insert(ip.end(), src.begin(), src.end());
    ip.insert(ip.end(), dst.begin(), dst.end());
    ip.insert(ip.end(), ext.begin(), ext.end());
  }
  ip.insert(ip.end(), udp.begin(), udp.end());
  return ip;
}

Bytes Ethernet(const Bytes& ip, const std::vector<uint16_t>& tags) {
  Bytes e = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1};
  for (size_t i = 0; i < tags.size(); ++i) {
    Put16(e, tags[i]);
    Put16(e, 100 + static_cast<uint32_t>(i));  // the tag control field: VLAN 100, 101, ...
  }
  Put16(e, (ip[0] >> 4) == 6 ? 0x86DD : 0x0800);
  e.insert(e.end(), ip.begin(), ip.end());
  return e;
}

Bytes Cooked(const Bytes& ip) {
  Bytes c = {0, 0, 0, 1, 0, 6, 0x02, 0, 0, 0, 0, 1, 0, 0};
  Put16(c, (ip[0] >> 4) == 6 ? 0x86DD : 0x0800);
  c.insert(c.end(), ip.begin(), ip.end());
  return c;
}

Bytes Cooked2(const Bytes& ip) {
  Bytes c;
  Put16(c, (ip[0] >> 4) == 6 ? 0x86DD : 0x0800);
  c.insert(c.end(), {0, 0, 0, 0, 0, 2, 0, 1, 0, 6, 0x02, 0, 0, 0, 0, 1, 0, 0});
  c.insert(c.end(), ip.begin(), ip.end());
  return c;
}

PcapWriter::PcapWriter(int dlt, bool nanoseconds) : dlt_(dlt), nanoseconds_(nanoseconds) {}

void PcapWriter::Add(const Bytes& frame, double time, size_t captured) {
  records_.push_back({frame, time, captured});
}

Bytes PcapWriter::Finish() {
  pcap_t* dead = pcap_open_dead_with_tstamp_precision(
      dlt_, 262144, nanoseconds_ ? PCAP_TSTAMP_PRECISION_NANO : PCAP_TSTAMP_PRECISION_MICRO);
  char* buffer = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&buffer, &size);
  pcap_dumper_t* dumper = pcap_dump_fopen(dead, memory);
  if (dumper == nullptr) throw std::runtime_error(pcap_geterr(dead));
  for (const Record& r : records_) {
    struct pcap_pkthdr h {};
    const double seconds = std::floor(r.time);
    h.ts.tv_sec = static_cast<time_t>(seconds);
    h.ts.tv_usec = static_cast<suseconds_t>(std::lround((r.time - seconds) * (nanoseconds_ ? 1e9 : 1e6)));
    h.len = static_cast<bpf_u_int32>(r.frame.size());
    h.caplen = static_cast<bpf_u_int32>(r.captured < r.frame.size() ? r.captured : r.frame.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper), &h, r.frame.data());
  }
  pcap_dump_close(dumper);  // closes `memory`
  pcap_close(dead);
  Bytes file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

Bytes SwapPcapByteOrder(const Bytes& file) {
  Bytes out = file;
  auto swap = [&out](size_t at, int n) {
    for (int i = 0; i < n / 2; ++i) std::swap(out[at + i], out[at + n - 1 - i]);
  };
  const bool little = file[0] == 0xD4 || file[0] == 0x4D || file[0] == 0x34;
  swap(0, 4);
  swap(4, 2);
  swap(6, 2);
  for (size_t at = 8; at < 24; at += 4) swap(at, 4);
  size_t at = 24;
  while (at + 16 <= out.size()) {
    const size_t caplen = little ? (file[at + 8] | file[at + 9] << 8 | file[at + 10] << 16 | file[at + 11] << 24)
                                 : (file[at + 8] << 24 | file[at + 9] << 16 | file[at + 10] << 8 | file[at + 11]);
    for (size_t k = 0; k < 16; k += 4) swap(at + k, 4);
    at += 16 + caplen;
  }
  return out;
}

Bytes Pcapng(uint16_t linktype, const std::vector<PcapngRecord>& records, bool big_endian) {
  Bytes out;
  auto u16 = [&](uint32_t v) {
    if (big_endian) {
      Put16(out, v);
    } else {
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
  };
  auto u32 = [&](uint32_t v) {
    if (big_endian) {
      u16(v >> 16);
      u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF);
      u16(v >> 16);
    }
  };
  // Section header: type, length, byte-order magic, version 1.0, section length unknown.
  u32(0x0A0D0D0A);
  u32(28);
  u32(0x1A2B3C4D);
  u16(1);
  u16(0);
  u32(0xFFFFFFFF);
  u32(0xFFFFFFFF);
  u32(28);
  // Interface description: link type, snapshot length; microsecond times by default.
  u32(1);
  u32(20);
  u16(linktype);
  u16(0);
  u32(262144);
  u32(20);
  for (const PcapngRecord& r : records) {
    const size_t padded = (r.frame.size() + 3) & ~size_t{3};
    const uint32_t length = static_cast<uint32_t>(32 + padded);
    const uint64_t micros = static_cast<uint64_t>(std::llround(r.time * 1e6));
    u32(6);  // enhanced packet block
    u32(length);
    u32(0);
    u32(static_cast<uint32_t>(micros >> 32));
    u32(static_cast<uint32_t>(micros));
    u32(static_cast<uint32_t>(r.frame.size()));
    u32(static_cast<uint32_t>(r.frame.size()));
    out.insert(out.end(), r.frame.begin(), r.frame.end());
    out.resize(out.size() + padded - r.frame.size(), 0);
    u32(length);
  }
  return out;
}

Bytes With(Bytes bytes, size_t at, uint8_t value) {
  bytes[at] = value;
  return bytes;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

}  // namespace lorvan::test
