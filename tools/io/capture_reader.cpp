#include "tools/io/capture_reader.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "tools/io/playout.h"

namespace lorvan::tools {

namespace {

uint32_t Magic(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         b[3];
}

bool IsPcapngMagic(const uint8_t* b) { return Magic(b) == 0x0A0D0D0Au; }

bool LinkFromDlt(int dlt, LinkType& link, std::string& name) {
  if (dlt == DLT_EN10MB) {
    link = LinkType::Ethernet;
    name = "Ethernet";
  } else if (dlt == DLT_LINUX_SLL) {
    link = LinkType::LinuxCooked;
    name = "Linux cooked";
  } else if (dlt == DLT_LINUX_SLL2) {
    link = LinkType::LinuxCooked2;
    name = "Linux cooked v2";
  } else if (dlt == DLT_RAW || dlt == DLT_IPV4 || dlt == DLT_IPV6) {
    link = LinkType::RawIp;
    name = "raw IP";
  } else if (dlt == DLT_NULL || dlt == DLT_LOOP) {
    link = LinkType::Loopback;
    name = "loopback";
  } else {
    return false;
  }
  return true;
}

class StreamTable {
 public:
  StreamTable(const CaptureFilter& filter, CaptureRead& read) : filter_(filter), read_(read) {}

  void Add(uint64_t record, double time, const uint8_t* data, size_t size, LinkType link) {
    CaptureCounts& c = read_.counts;
    const UdpDatagram d = ParseLinkFrame(link, data, size);
    switch (d.status) {
      case DatagramStatus::Udp:
        break;
      case DatagramStatus::NotIp:
        ++c.not_ip;
        return;
      case DatagramStatus::NotUdp:
        ++c.not_udp;
        return;
      case DatagramStatus::Fragment:
        ++c.fragments;
        return;
      case DatagramStatus::Malformed:
        ++c.malformed;
        return;
    }
    RtpHeader h;
    switch (ParseRtp(d.payload, d.payload_size, d.truncated, h)) {
      case RtpStatus::Rtp:
        break;
      case RtpStatus::NotRtp:
        ++c.not_rtp;
        return;
      case RtpStatus::Rtcp:
        ++c.rtcp;
        return;
      case RtpStatus::TooShort:
        ++c.malformed;
        return;
    }
    if ((filter_.ssrc && *filter_.ssrc != h.ssrc) ||
        (filter_.port && *filter_.port != d.source.port && *filter_.port != d.destination.port)) {
      ++c.filtered;
      return;
    }
    ++c.rtp;
    RtpStream& s = Stream(StreamKey{h.ssrc, d.source, d.destination}, record, time);
    ++s.packets_seen;
    s.last_time = time;
    s.payload_types.set(h.payload_type);
    const bool matching = h.payload_type == filter_.payload_type;
    if (matching) ++s.matching_seen;
    PacketKind kind = PacketKind::Other;
    if (!ClassifyPacket(h, filter_.payload_type, kind)) {
      ++s.malformed;
      return;
    }
    if (!matching && s.matching_seen == 0) {
      ++s.other_not_kept;
      return;
    }
    RtpPacket p;
    p.record = record;
    p.sequence = h.sequence;
    p.timestamp = h.timestamp;
    p.time = time;
    p.marker = h.marker;
    p.kind = kind;
    if (p.kind == PacketKind::Frames) {
      p.payload_offset = s.payloads.size();
      p.payload_size = static_cast<uint32_t>(h.payload_size);
      s.payloads.insert(s.payloads.end(), h.payload, h.payload + h.payload_size);
    }
    s.packets.push_back(p);
  }

 private:
  RtpStream& Stream(const StreamKey& key, uint64_t record, double time) {
    const auto found = index_.find(key);
    if (found != index_.end()) return read_.streams[found->second];
    index_.emplace(key, read_.streams.size());
    read_.streams.emplace_back();
    RtpStream& s = read_.streams.back();
    s.key = key;
    s.first_record = record;
    s.first_time = time;
    return s;
  }

  const CaptureFilter& filter_;
  CaptureRead& read_;
  std::map<StreamKey, size_t> index_;
};

// Reads every record of an open capture; closes it.
CaptureRead ReadOpen(pcap_t* pcap, const CaptureFilter& filter, CaptureRead read) {
  read.link_type = pcap_datalink(pcap);
  LinkType link{};
  if (!LinkFromDlt(read.link_type, link, read.link_name)) {
    read.status = CaptureStatus::UnsupportedLink;
    const char* name = pcap_datalink_val_to_description(read.link_type);
    read.link_name = name != nullptr ? name : "link type " + std::to_string(read.link_type);
    read.error = "link-layer type " + std::to_string(read.link_type) + " (" + read.link_name +
                 ") is not supported: Ethernet, Linux cooked, raw IP and loopback captures are";
    pcap_close(pcap);
    return read;
  }
  StreamTable table(filter, read);
  for (;;) {
    struct pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    const int got = pcap_next_ex(pcap, &header, &data);
    if (got == PCAP_ERROR_BREAK) break;  // the end of the file
    if (got != 1) {
      read.status = CaptureStatus::Damaged;
      read.error = "packet " + std::to_string(read.counts.records + 1) + ": " + pcap_geterr(pcap);
      break;
    }
    ++read.counts.records;
    const double time = static_cast<double>(header->ts.tv_sec) + static_cast<double>(header->ts.tv_usec) * 1e-9;
    table.Add(read.counts.records, time, data, header->caplen, link);
  }
  // Streams without the payload type keep their counts but need no packets.
  for (RtpStream& s : read.streams) {
    if (!IsSelected(s)) {
      std::vector<RtpPacket>().swap(s.packets);
      std::vector<uint8_t>().swap(s.payloads);
    }
  }
  pcap_close(pcap);
  return read;
}

CaptureRead Open(FILE* file, const uint8_t magic[4], const CaptureFilter& filter) {
  CaptureRead read;
  char error[PCAP_ERRBUF_SIZE] = "";
  // Nanoseconds whatever the file holds; pcap_fopen_offline owns `file` from here.
  pcap_t* pcap = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_NANO, error);
  if (pcap == nullptr) {
    std::fclose(file);
    read.status = CaptureStatus::Unreadable;
    read.error = error;
    return read;
  }
  read.format = IsPcapngMagic(magic) ? "pcapng" : "pcap";
  return ReadOpen(pcap, filter, std::move(read));
}

CaptureRead Unreadable(const std::string& why) {
  CaptureRead read;
  read.status = CaptureStatus::Unreadable;
  read.error = why;
  return read;
}

}  // namespace

bool operator<(const StreamKey& a, const StreamKey& b) {
  return std::tie(a.ssrc, a.source.address, a.source.port, a.destination.address, a.destination.port) <
         std::tie(b.ssrc, b.source.address, b.source.port, b.destination.address, b.destination.port);
}

bool ParseSsrc(const std::string& text, uint32_t& value) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return false;
  uint64_t v = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return false;
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
  }
  if (v > 0xFFFFFFFFu) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

bool IsCaptureMagic(const uint8_t* data, size_t size) {
  if (size < 4) return false;
  switch (Magic(data)) {
    case 0xA1B2C3D4u:  // microseconds
    case 0xA1B23C4Du:  // nanoseconds
    case 0xA1B2CD34u:  // the modified format
      return true;
    default:
      break;
  }
  const uint8_t swapped[4] = {data[3], data[2], data[1], data[0]};
  switch (Magic(swapped)) {
    case 0xA1B2C3D4u:
    case 0xA1B23C4Du:
    case 0xA1B2CD34u:
      return true;
    default:
      break;
  }
  return IsPcapngMagic(data);  // the same in both byte orders
}

CaptureRead ReadCapture(const uint8_t* data, size_t size, const CaptureFilter& filter) {
  if (!IsCaptureMagic(data, size)) return Unreadable("not a pcap or pcapng capture");
  // Read-only: fmemopen never writes through the pointer in mode "rb".
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return Unreadable(std::string("cannot read from memory: ") + std::strerror(errno));
  return Open(file, data, filter);
}

CaptureRead ReadCaptureFile(const std::string& path, const CaptureFilter& filter) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Unreadable(std::string("cannot open: ") + std::strerror(errno));
  uint8_t magic[4] = {};
  const bool whole = std::fread(magic, 1, 4, file) == 4;
  if (!whole || !IsCaptureMagic(magic, 4) || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return Unreadable(whole ? "not a pcap or pcapng capture" : "too short for a capture");
  }
  return Open(file, magic, filter);
}

}  // namespace lorvan::tools
