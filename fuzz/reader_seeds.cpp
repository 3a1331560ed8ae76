#include "fuzz/reader_seeds.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <random>
#include <set>

#include "tools/testing/capture_builder.h"
#include "fuzz/frame_file_input.h"
#include "tools/testing/frames.h"

namespace lorvan::fuzz {

namespace {

using test::Bytes;
using test::Packet;

// ---- Frame files ----

std::vector<std::pair<std::string, std::vector<Packet>>> FrameSequences(std::mt19937& rng) {
  std::vector<std::pair<std::string, std::vector<Packet>>> s;
  auto sequence = [&](const std::string& name) -> std::vector<Packet>& {
    s.push_back({name, {}});
    return s.back().second;
  };
  {
    std::vector<Packet>& f = sequence("speech63");
    for (int i = 0; i < 30; ++i) f.push_back(test::RandomActive(rng, 0));
  }
  {
    std::vector<Packet>& f = sequence("speech53");
    for (int i = 0; i < 30; ++i) f.push_back(test::RandomActive(rng, 1));
  }
  {
    std::vector<Packet>& f = sequence("rates_switching");
    for (int i = 0; i < 30; ++i) f.push_back(test::RandomActive(rng, i & 1));
  }
  {
    // Speech, a SID frame, nothing sent, a SID update, speech at the other rate.
    std::vector<Packet>& f = sequence("dtx");
    for (int spurt = 0; spurt < 3; ++spurt) {
      for (int i = 0; i < 8; ++i) f.push_back(test::RandomActive(rng, spurt & 1));
      f.push_back(test::RandomSid(rng));
      for (int i = 0; i < 9; ++i) f.push_back(i == 5 ? test::RandomSid(rng) : test::Untransmitted());
    }
  }
  {
    std::vector<Packet>& f = sequence("invalid_and_random");
    for (int i = 0; i < 30; ++i) {
      f.push_back(i % 3 == 0 ? test::InvalidActive(rng, i & 1) : i % 3 == 1 ? test::RandomBytes(rng)
                                                                            : test::RandomActive(rng, 0));
    }
  }
  for (int part = 0; part < 4; ++part) {
    std::vector<Packet>& f = sequence("first_bytes" + std::to_string(part));
    for (int b = 0; b < 64; ++b) {
      Packet p = test::RandomBytes(rng);
      p[0] = static_cast<uint8_t>(part * 64 + b);
      f.push_back(p);
    }
  }
  return s;
}

// ---- Captures ----

const test::Flow kFlow4{"10.0.0.1", 40000, "10.0.0.2", 5004};
const test::Flow kFlow6{"2001:db8::5", 6000, "2001:db8::9", 6002};
const test::Flow kBack4{"10.0.0.2", 5004, "10.0.0.1", 40000};

struct Talk {
  test::RtpFields base;
  int packets = 10;
  int per_packet = 1;
  bool both_rates = false;
  int pause_every = 4;   // packets of a talk spurt; 0: no pauses
  int pause_frames = 3;  // frame times nothing is sent for after each
};

// The RTP packets a sender sends, in order: talk spurts of active frames
// closed by a SID frame, the first packet after a pause marked.
std::vector<Bytes> Send(const Talk& t, std::mt19937& rng) {
  std::vector<Bytes> out;
  test::RtpFields f = t.base;
  bool after_pause = true;
  for (int i = 0; i < t.packets; ++i) {
    const bool closes_spurt = t.pause_every > 0 && i % t.pause_every == t.pause_every - 1;
    std::vector<Packet> frames;
    for (int k = 0; k < t.per_packet; ++k) {
      const bool last = k == t.per_packet - 1;
      frames.push_back(closes_spurt && last ? test::RandomSid(rng)
                                            : test::RandomActive(rng, t.both_rates ? static_cast<int>(rng() % 2) : 0));
    }
    f.marker = after_pause;
    out.push_back(test::Rtp(f, test::Payload(frames)));
    ++f.sequence;
    f.timestamp += 240u * static_cast<uint32_t>(t.per_packet + (closes_spurt ? t.pause_frames : 0));
    after_pause = closes_spurt;
  }
  return out;
}

// What the network does to them: packets lost, packets swapped with the
// next one, and packets after which the one before them comes again.
std::vector<Bytes> Network(std::vector<Bytes> sent, const std::set<size_t>& lose, const std::set<size_t>& swap,
                           const std::set<size_t>& duplicate) {
  std::vector<Bytes> out;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (swap.count(i) && i + 1 < sent.size()) std::swap(sent[i], sent[i + 1]);
  }
  for (size_t i = 0; i < sent.size(); ++i) {
    if (lose.count(i)) continue;
    out.push_back(sent[i]);
    if (duplicate.count(i) && i > 0) out.push_back(sent[i - 1]);
  }
  return out;
}

Bytes LinkFrame(int dlt, const Bytes& ip, const std::vector<uint16_t>& tags = {}) {
  switch (dlt) {
    case DLT_EN10MB:
      return test::Ethernet(ip, tags);
    case DLT_LINUX_SLL:
      return test::Cooked(ip);
    case DLT_LINUX_SLL2:
      return test::Cooked2(ip);
    case DLT_NULL: {
      Bytes b = {static_cast<uint8_t>((ip[0] >> 4) == 6 ? 24 : 2), 0, 0, 0};
      b.insert(b.end(), ip.begin(), ip.end());
      return b;
    }
    default:  // raw IP
      return ip;
  }
}

struct Record {
  Bytes frame;
  double time;
  size_t captured = SIZE_MAX;
};

std::vector<Record> Records(const std::vector<Bytes>& rtp, const test::Flow& flow, int dlt, double start,
                            const test::IpOptions& ip = {}, const std::vector<uint16_t>& tags = {}) {
  std::vector<Record> out;
  for (size_t i = 0; i < rtp.size(); ++i)
    out.push_back({LinkFrame(dlt, test::UdpIp(flow, rtp[i], ip), tags), start + 0.03 * static_cast<double>(i)});
  return out;
}

std::vector<Record> Merge(std::vector<std::vector<Record>> parts) {
  std::vector<Record> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  std::stable_sort(all.begin(), all.end(), [](const Record& a, const Record& b) { return a.time < b.time; });
  return all;
}

Bytes Pcap(int dlt, const std::vector<Record>& records, bool nanoseconds = false) {
  test::PcapWriter w(dlt, nanoseconds);
  for (const Record& r : records) w.Add(r.frame, r.time, r.captured);
  return w.Finish();
}

Bytes Pcapng(int dlt, const std::vector<Record>& records, bool big_endian) {
  std::vector<test::PcapngRecord> ng;
  for (const Record& r : records) ng.push_back({r.frame, r.time});
  return test::Pcapng(static_cast<uint16_t>(dlt), ng, big_endian);
}

// Traffic beside the streams: not IP, not UDP, a fragment, STUN, RTCP.
std::vector<Record> OtherTraffic(double start) {
  const Bytes stun = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Bytes arp = test::Ethernet(test::UdpIp(kFlow4, stun));
  arp[12] = 0x08, arp[13] = 0x06;
  Bytes tcp = test::UdpIp(kFlow4, Bytes(20, 0x41));
  tcp[9] = 6;
  const Bytes rtcp = test::Rtp(test::RtpFields{2, 72, true, 1, 0, 0x0A0A0A0A}, Bytes(8, 0));
  return {
      {arp, start},
      {test::Ethernet(tcp), start + 0.01},
      {test::Ethernet(test::UdpIp(kFlow4, Bytes(16, 0x55), test::IpOptions{0, {}, 0x2000})), start + 0.02},
      {test::Ethernet(test::UdpIp(kFlow4, stun)), start + 0.03},
      {test::Ethernet(test::UdpIp(test::Flow{"10.0.0.1", 40001, "10.0.0.2", 5005}, rtcp)), start + 0.04},
  };
}

}  // namespace

Seeds FrameFileSeeds() {
  std::mt19937 rng(77);
  Seeds seeds;
  std::vector<Packet> dtx;
  for (const auto& [name, frames] : FrameSequences(rng)) {
    if (name == "dtx") dtx = frames;
    for (bool word_aligned : {false, true}) {
      seeds.push_back({name + (word_aligned ? "_words" : "_packed"),
                       FrameFileInputBytes(test::FrameFile(frames, word_aligned), word_aligned)});
    }
  }
  const std::vector<uint8_t> packed = test::FrameFile(dtx, false);
  const std::vector<uint8_t> words = test::FrameFile(dtx, true);
  const std::pair<const char*, std::vector<uint8_t>> more[] = {
      {"empty_packed", FrameFileInputBytes({}, false)},
      {"empty_words", FrameFileInputBytes({}, true)},
      {"cut_packed", FrameFileInputBytes(std::vector<uint8_t>(packed.begin(), packed.end() - 5), false)},
      {"half_word", FrameFileInputBytes(std::vector<uint8_t>(words.begin(), words.end() - 1), true)},
      {"packed_read_as_words", FrameFileInputBytes(packed, true)},
      {"words_read_as_packed", FrameFileInputBytes(words, false)},
      {"drop_list", FrameFileInputBytes(packed, false, "3,10-12,40-")},
      {"drop_list_spaces", FrameFileInputBytes(words, true, " 0 , 5 - 7 ,\t20-")},
      {"drop_list_large", FrameFileInputBytes(packed, false, "999999999999,0-999999999999")},
      {"drop_list_malformed", FrameFileInputBytes(packed, false, "1,,x-,7-3")},
      {"drop_rate", FrameFileInputBytes(packed, false, "", 64)},
      {"drop_list_and_rate", FrameFileInputBytes(words, true, "2-", 200)},
  };
  for (const auto& [name, bytes] : more) seeds.push_back({name, bytes});
  return seeds;
}

Seeds CaptureSeeds() {
  std::mt19937 rng(78);
  Seeds seeds;
  auto add = [&seeds](const std::string& name, const Bytes& bytes) { seeds.push_back({name, bytes}); };

  // One stream through a lossy network, in every file format.
  Talk plain;
  plain.base = test::RtpFields{2, 4, false, 1000, 160000, 0x0A0A0A0A};
  plain.packets = 14;
  const std::vector<Bytes> lossy = Network(Send(plain, rng), {3, 9}, {5}, {7});
  const std::vector<Record> eth = Records(lossy, kFlow4, DLT_EN10MB, 100.0);
  add("pcap", Pcap(DLT_EN10MB, eth));
  add("pcap_big_endian", test::SwapPcapByteOrder(Pcap(DLT_EN10MB, eth)));
  add("pcap_nanoseconds", Pcap(DLT_EN10MB, eth, true));
  add("pcap_nanoseconds_big_endian", test::SwapPcapByteOrder(Pcap(DLT_EN10MB, eth, true)));
  add("pcapng", Pcapng(DLT_EN10MB, eth, false));
  add("pcapng_big_endian", Pcapng(DLT_EN10MB, eth, true));

  // Every link type, with IPv4 options and IPv6 extension headers.
  Talk two;
  two.base = test::RtpFields{2, 4, false, 7, 0, 0x0B0B0B0B};
  two.packets = 8;
  two.per_packet = 2;
  two.both_rates = true;
  const std::vector<Bytes> pairs = Network(Send(two, rng), {2}, {4}, {});
  add("pcap_linux_cooked_ipv6",
      Pcap(DLT_LINUX_SLL, Records(pairs, kFlow6, DLT_LINUX_SLL, 1.0, test::IpOptions{0, {0, 60}, 0})));
  add("pcap_linux_cooked2_ipv4",
      Pcap(DLT_LINUX_SLL2, Records(pairs, kFlow4, DLT_LINUX_SLL2, 1.0, test::IpOptions{2, {}, 0})));
  add("pcap_raw_ipv4", Pcap(DLT_RAW, Records(pairs, kFlow4, DLT_RAW, 1.0)));
  add("pcap_dlt_ipv4", Pcap(DLT_IPV4, Records(pairs, kFlow4, DLT_IPV4, 1.0)));
  add("pcap_dlt_ipv6", Pcap(DLT_IPV6, Records(pairs, kFlow6, DLT_IPV6, 1.0, test::IpOptions{0, {43, 44, 51}, 0})));
  add("pcap_loopback", Pcap(DLT_NULL, Records(pairs, kFlow4, DLT_NULL, 1.0)));
  add("pcapng_loopback_ipv6_big_endian", Pcapng(DLT_NULL, Records(pairs, kFlow6, DLT_NULL, 1.0), true));
  add("pcap_vlan_q_in_q", Pcap(DLT_EN10MB, Records(pairs, kFlow6, DLT_EN10MB, 1.0, {}, {0x88A8, 0x8100})));

  // RTP header options: CSRCs, a header extension, padding.
  Talk options;
  options.base = test::RtpFields{2, 4, false, 50, 4000, 0x0C0C0C0C, 2, 1, 3};
  options.packets = 8;
  add("pcap_rtp_csrc_extension_padding", Pcap(DLT_EN10MB, Records(Send(options, rng), kBack4, DLT_EN10MB, 1.0)));
  options.base = test::RtpFields{2, 4, false, 50, 4000, 0x0C0C0C0D, 15, 0, 1};
  add("pcap_rtp_15_csrcs", Pcap(DLT_EN10MB, Records(Send(options, rng), kBack4, DLT_EN10MB, 1.0, {}, {0x8100})));

  // Several streams and everything else a capture holds.
  Talk a = plain, b = two, other = plain;
  a.packets = b.packets = 8;
  other.packets = 4;
  other.base = test::RtpFields{2, 8, false, 1, 0, 0x0D0D0D0D};
  const std::vector<Record> call = Merge({
      Records(Network(Send(a, rng), {2}, {4}, {5}), kFlow4, DLT_EN10MB, 10.0, {}, {0x8100}),
      Records(Send(b, rng), kFlow6, DLT_EN10MB, 10.01),
      Records(Send(other, rng), test::Flow{"10.0.0.7", 7000, "10.0.0.2", 7002}, DLT_EN10MB, 10.02),
      OtherTraffic(10.05),
  });
  add("pcap_several_streams", Pcap(DLT_EN10MB, call));
  add("pcapng_several_streams_big_endian", Pcapng(DLT_EN10MB, call, true));

  // Counters wrapping, a sender restart, a late and a stray packet, a long pause.
  Talk wrap = plain;
  wrap.base.sequence = 65530;
  wrap.base.timestamp = 0xFFFFF100u;
  wrap.packets = 12;
  add("pcap_wrapping", Pcap(DLT_RAW, Records(Send(wrap, rng), kFlow4, DLT_RAW, 1.0)));
  Talk before = plain, after = plain;
  before.packets = after.packets = 6;
  after.base.sequence = 40000;
  after.base.timestamp = 900000;
  std::vector<Bytes> restart = Send(before, rng);
  for (const Bytes& p : Send(after, rng)) restart.push_back(p);
  add("pcap_restart", Pcap(DLT_RAW, Records(restart, kFlow4, DLT_RAW, 1.0)));
  std::vector<Bytes> late = Send(wrap, rng);
  std::rotate(late.begin() + 1, late.begin() + 2, late.begin() + 12);  // packet 1 arrives last
  test::RtpFields stray = plain.base;
  stray.sequence = 20000;
  late.insert(late.begin() + 5, test::Rtp(stray, test::Payload({test::RandomActive(rng, 0)})));
  add("pcap_late_and_stray", Pcap(DLT_RAW, Records(late, kFlow4, DLT_RAW, 1.0)));
  Talk pause = plain;
  pause.packets = 6;
  pause.pause_every = 3;
  pause.pause_frames = 5000;
  add("pcap_long_pause", Pcap(DLT_RAW, Records(Send(pause, rng), kFlow4, DLT_RAW, 1.0)));

  // Damage: a record cut by the snapshot length, a file cut inside a record,
  // a link type the reader does not take, no records at all.
  std::vector<Record> cut = Records(Send(two, rng), kFlow4, DLT_EN10MB, 1.0);
  cut[3].captured = 14 + 20 + 8 + 12 + 5;
  Bytes file = Pcap(DLT_EN10MB, cut);
  add("pcap_snapshot_cut", file);
  file.resize(file.size() - 7);
  add("pcap_cut_in_a_record", file);
  Bytes ng = Pcapng(DLT_EN10MB, cut, false);
  ng.resize(ng.size() - 9);
  add("pcapng_cut_in_a_block", ng);
  test::PcapWriter wifi(DLT_IEEE802_11);
  wifi.Add(Bytes(40, 0), 1.0);
  add("pcap_unsupported_link", wifi.Finish());
  add("pcap_no_records", Pcap(DLT_EN10MB, {}));

  // Single link-layer frames for the layer parsers: a LinkType number first.
  const Bytes rtp = test::Rtp(options.base, test::Payload({test::RandomActive(rng, 0), test::RandomSid(rng)}));
  const Bytes ip4 = test::UdpIp(kFlow4, rtp, test::IpOptions{1, {}, 0});
  const Bytes ip6 = test::UdpIp(kFlow6, rtp, test::IpOptions{0, {0, 43, 60, 44, 51}, 0});
  const std::pair<const char*, Bytes> frames[] = {
      {"frame_ethernet_vlan_ipv4", test::Ethernet(ip4, {0x8100})},
      {"frame_ethernet_ipv6", test::Ethernet(ip6)},
      {"frame_linux_cooked_ipv4", test::Cooked(ip4)},
      {"frame_linux_cooked2_ipv6", test::Cooked2(ip6)},
      {"frame_raw_ipv6", ip6},
      {"frame_loopback_ipv4", LinkFrame(DLT_NULL, ip4)},
  };
  const uint8_t kLinkNumber[] = {0, 0, 1, 2, 3, 4};
  for (size_t i = 0; i < std::size(frames); ++i) {
    Bytes b = {kLinkNumber[i]};
    b.insert(b.end(), frames[i].second.begin(), frames[i].second.end());
    add(frames[i].first, b);
  }
  return seeds;
}

}  // namespace lorvan::fuzz
