// Whole captures read from memory and from files: both file formats in both
// byte orders, every link type, every kind of record, damaged files, and
// random damage to a capture, which must never break the reader.
#include "tools/io/capture_reader.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "tools/testing/capture_builder.h"
#include "checks.h"
#include "tools/io/capture_report.h"
#include "tools/io/playout.h"

namespace lorvan::tools {
namespace {

using test::Bytes;
using test::Flow;

const Flow kFlow{"10.1.1.1", 30000, "10.2.2.2", 5004};
const Flow kFlow6{"fd00::1", 30000, "fd00::2", 5004};

Bytes RtpPacketFor(uint16_t seq, uint32_t ssrc = 0x11223344, uint8_t pt = 4) {
  test::RtpFields f;
  f.sequence = seq;
  f.timestamp = 1000u + 240u * seq;
  f.ssrc = ssrc;
  f.payload_type = pt;
  return test::Rtp(f, {0x02, static_cast<uint8_t>(seq), 0, 0});
}

CaptureRead Read(const Bytes& file, const CaptureFilter& filter = {}) {
  return ReadCapture(file.data(), file.size(), filter);
}

TEST(CaptureReaderTest, ReadsBothFormatsInBothByteOrders) {
  std::vector<test::PcapngRecord> records;
  for (uint16_t seq = 0; seq < 5; ++seq)
    records.push_back({test::Ethernet(test::UdpIp(kFlow, RtpPacketFor(seq))), 1700000000.25 + 0.03 * seq});
  records.push_back({Bytes(60, 0xFF), 1700000001.0});  // broadcast with EtherType 0xFFFF: not IP
  auto pcap = [&](bool nanoseconds) {
    test::PcapWriter w(DLT_EN10MB, nanoseconds);
    for (const auto& r : records) w.Add(r.frame, r.time);
    return w.Finish();
  };
  struct Case {
    const char* name;
    Bytes file;
    const char* format;
  };
  const Case cases[] = {
      {"pcap", pcap(false), "pcap"},
      {"pcap, nanoseconds", pcap(true), "pcap"},
      {"big-endian pcap", test::SwapPcapByteOrder(pcap(false)), "pcap"},
      {"big-endian pcap, nanoseconds", test::SwapPcapByteOrder(pcap(true)), "pcap"},
      {"pcapng", test::Pcapng(1, records, false), "pcapng"},
      {"big-endian pcapng", test::Pcapng(1, records, true), "pcapng"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(IsCaptureMagic(c.file.data(), c.file.size()));
    char path[] = "/tmp/lorvan-capture-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    test::WriteFile(path, c.file);
    for (const CaptureRead& read : {Read(c.file), ReadCaptureFile(path, {})}) {
      ASSERT_EQ(read.status, CaptureStatus::Ok) << read.error;
      EXPECT_EQ(read.format, c.format);
      EXPECT_EQ(read.link_name, "Ethernet");
      EXPECT_EQ(read.counts.records, 6u);
      EXPECT_EQ(read.counts.not_ip, 1u);
      EXPECT_EQ(read.counts.rtp, 5u);
      ASSERT_EQ(read.streams.size(), 1u);
      const RtpStream& s = read.streams[0];
      EXPECT_EQ(DescribeStream(s.key), "SSRC 0x11223344, 10.1.1.1:30000 -> 10.2.2.2:5004");
      ASSERT_EQ(s.packets.size(), 5u);
      for (uint16_t seq = 0; seq < 5; ++seq) {
        EXPECT_EQ(s.packets[seq].sequence, seq);
        EXPECT_EQ(s.packets[seq].timestamp, 1000u + 240u * seq);
        EXPECT_EQ(s.packets[seq].record, seq + 1u);
        EXPECT_EQ(s.payloads[s.packets[seq].payload_offset + 1], seq);
      }
      EXPECT_NEAR(s.first_time, 1700000000.25, 1e-6);
      EXPECT_NEAR(s.last_time, 1700000000.37, 1e-6);
    }
    unlink(path);
  }
}

TEST(CaptureReaderTest, ReadsEveryLinkType) {
  const Bytes ip4 = test::UdpIp(kFlow, RtpPacketFor(7));
  const Bytes ip6 = test::UdpIp(kFlow6, RtpPacketFor(7));
  Bytes loop = {2, 0, 0, 0};
  loop.insert(loop.end(), ip4.begin(), ip4.end());
  struct Case {
    int dlt;
    Bytes frame;
    const char* link;
    const char* stream;
  };
  const Case cases[] = {
      {DLT_EN10MB, test::Ethernet(ip6, {0x8100}), "Ethernet", "SSRC 0x11223344, [fd00::1]:30000 -> [fd00::2]:5004"},
      {DLT_LINUX_SLL, test::Cooked(ip4), "Linux cooked", "SSRC 0x11223344, 10.1.1.1:30000 -> 10.2.2.2:5004"},
      {DLT_LINUX_SLL2, test::Cooked2(ip6), "Linux cooked v2", "SSRC 0x11223344, [fd00::1]:30000 -> [fd00::2]:5004"},
      {DLT_RAW, ip4, "raw IP", "SSRC 0x11223344, 10.1.1.1:30000 -> 10.2.2.2:5004"},
      {DLT_IPV4, ip4, "raw IP", "SSRC 0x11223344, 10.1.1.1:30000 -> 10.2.2.2:5004"},
      {DLT_IPV6, ip6, "raw IP", "SSRC 0x11223344, [fd00::1]:30000 -> [fd00::2]:5004"},
      {DLT_NULL, loop, "loopback", "SSRC 0x11223344, 10.1.1.1:30000 -> 10.2.2.2:5004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    test::PcapWriter w(c.dlt);
    w.Add(c.frame, 1.0);
    w.Add(c.frame, 1.5);
    const CaptureRead read = Read(w.Finish());
    ASSERT_EQ(read.status, CaptureStatus::Ok) << read.error;
    EXPECT_EQ(read.link_name, c.link);
    ASSERT_EQ(read.streams.size(), 1u);
    EXPECT_EQ(DescribeStream(read.streams[0].key), c.stream);
    EXPECT_EQ(read.streams[0].packets_seen, 2u);
  }
  test::PcapWriter wifi(DLT_IEEE802_11);
  wifi.Add(Bytes(40, 0), 1.0);
  const CaptureRead read = Read(wifi.Finish());
  EXPECT_EQ(read.status, CaptureStatus::UnsupportedLink);
  EXPECT_NE(read.error.find("link-layer type 105"), std::string::npos) << read.error;
  EXPECT_NE(read.error.find("not supported"), std::string::npos) << read.error;
}

TEST(CaptureReaderTest, PutsEveryRecordInItsPlace) {
  const Flow back{kFlow.destination, kFlow.destination_port, kFlow.source, kFlow.source_port};
  const Flow other{"10.3.3.3", 7078, "10.2.2.2", 7078};
  test::PcapWriter w(DLT_EN10MB);
  double t = 0;
  auto add = [&](const Bytes& ip, size_t captured = SIZE_MAX) { w.Add(test::Ethernet(ip), t += 0.01, captured); };
  auto rtp = [&](const Flow& flow, const Bytes& packet) { add(test::UdpIp(flow, packet)); };

  Bytes arp = test::Ethernet(test::UdpIp(kFlow, RtpPacketFor(0)));
  arp[12] = 0x08, arp[13] = 0x06;
  w.Add(arp, t += 0.01);                                             // not IP
  Bytes tcp = test::UdpIp(kFlow, RtpPacketFor(0));
  tcp[9] = 6;
  add(tcp);                                                          // not UDP
  add(test::UdpIp(kFlow, RtpPacketFor(0), test::IpOptions{0, {}, 0x2000}));  // fragment
  const Bytes whole = test::UdpIp(kFlow, RtpPacketFor(0));
  add(Bytes(whole.begin(), whole.begin() + 24));                     // UDP header cut: malformed
  add(test::UdpIp(kFlow, Bytes{0x80, 4, 0, 1, 0, 0, 0, 0}));            // RTP under 12 bytes: malformed
  add(test::UdpIp(kFlow, Bytes{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}));  // STUN: not RTP
  Bytes report = RtpPacketFor(0);
  report[1] = 201;
  rtp(kFlow, report);                                                // RTCP
  rtp(kFlow, RtpPacketFor(1, 0x11223344, 101));  // another payload type before any frames: counted, not kept
  rtp(kFlow, RtpPacketFor(2));
  rtp(other, RtpPacketFor(0, 0x55667788, 8));
  rtp(kFlow, RtpPacketFor(3, 0x11223344, 101));  // kept: it holds a place in sequence
  rtp(back, RtpPacketFor(40, 0x99AABBCC));
  test::RtpFields padded;
  padded.sequence = 4;
  padded.padding = 3;
  Bytes bad_padding = test::Rtp(padded, {0x02, 4, 0, 0});
  bad_padding.back() = 30;
  rtp(kFlow, bad_padding);                            // malformed: padding
  Bytes cut = RtpPacketFor(5);
  cut.pop_back();
  rtp(kFlow, cut);                                    // malformed: ends inside a frame
  add(test::UdpIp(kFlow, RtpPacketFor(6)), 14 + 20 + 8 + 12 + 2);  // malformed: cut by the snapshot length
  test::RtpFields empty;
  empty.sequence = 7;
  rtp(kFlow, test::Rtp(empty, {}));                    // empty payload
  rtp(other, RtpPacketFor(1, 0x55667788, 8));

  const Bytes file = w.Finish();
  const CaptureRead read = Read(file);
  ASSERT_EQ(read.status, CaptureStatus::Ok) << read.error;
  const CaptureCounts& c = read.counts;
  EXPECT_EQ(c.records, 17u);
  EXPECT_EQ(c.not_ip, 1u);
  EXPECT_EQ(c.not_udp, 1u);
  EXPECT_EQ(c.fragments, 1u);
  EXPECT_EQ(c.malformed, 2u);
  EXPECT_EQ(c.not_rtp, 1u);
  EXPECT_EQ(c.rtcp, 1u);
  EXPECT_EQ(c.rtp, 10u);
  EXPECT_EQ(c.filtered, 0u);
  ExpectRecordsAddUp(read);

  ASSERT_EQ(read.streams.size(), 3u);  // in order of appearance
  const RtpStream& a = read.streams[0];
  const RtpStream& b = read.streams[1];
  const RtpStream& r = read.streams[2];
  EXPECT_EQ(a.key.ssrc, 0x11223344u);
  EXPECT_EQ(b.key.ssrc, 0x55667788u);
  EXPECT_EQ(r.key.ssrc, 0x99AABBCCu);
  EXPECT_TRUE(IsSelected(a));
  EXPECT_FALSE(IsSelected(b));
  EXPECT_TRUE(IsSelected(r));
  EXPECT_EQ(a.packets_seen, 7u);
  EXPECT_EQ(a.matching_seen, 5u);  // the malformed ones too
  EXPECT_EQ(a.malformed, 3u);
  EXPECT_EQ(a.other_not_kept, 1u);
  ASSERT_EQ(a.packets.size(), 3u);
  EXPECT_EQ(a.packets[0].kind, PacketKind::Frames);
  EXPECT_EQ(a.packets[1].kind, PacketKind::Other);
  EXPECT_EQ(a.packets[2].kind, PacketKind::Empty);
  EXPECT_EQ(b.packets_seen, 2u);
  EXPECT_TRUE(b.packets.empty());  // nothing kept of a stream without the payload type
  EXPECT_EQ(FormatUnselectedStream(b), "SSRC 0x55667788, 10.3.3.3:7078 -> 10.2.2.2:7078: 2 packets of payload type 8");
  EXPECT_EQ(read.streams[0].first_record, 8u);
  EXPECT_EQ(FormatUnselectedStream(a), "SSRC 0x11223344, 10.1.1.1:30000 -> 10.2.2.2:5004: 7 packets of payload types 4, 101");

  // The same capture through the filters.
  CaptureFilter by_ssrc;
  by_ssrc.ssrc = 0x99AABBCC;
  const CaptureRead one = Read(file, by_ssrc);
  ASSERT_EQ(one.streams.size(), 1u);
  EXPECT_EQ(one.streams[0].key.ssrc, 0x99AABBCCu);
  EXPECT_EQ(one.counts.filtered, 9u);
  ExpectRecordsAddUp(one);
  CaptureFilter by_port;
  by_port.port = 7078;
  by_port.payload_type = 8;
  const CaptureRead seven = Read(file, by_port);
  ASSERT_EQ(seven.streams.size(), 1u);
  EXPECT_TRUE(IsSelected(seven.streams[0]));
  EXPECT_EQ(seven.streams[0].packets.size(), 2u);
  CaptureFilter by_source_port;
  by_source_port.port = 30000;  // the source port of one stream, the destination of its reverse
  EXPECT_EQ(Read(file, by_source_port).streams.size(), 2u);
}

TEST(CaptureReaderTest, SaysWhatIsWrongWithAFileItCannotRead) {
  test::PcapWriter w(DLT_EN10MB);
  for (uint16_t seq = 0; seq < 4; ++seq) w.Add(test::Ethernet(test::UdpIp(kFlow, RtpPacketFor(seq))), seq);
  const Bytes good = w.Finish();
  std::vector<test::PcapngRecord> records;
  for (uint16_t seq = 0; seq < 4; ++seq) records.push_back({test::Ethernet(test::UdpIp(kFlow, RtpPacketFor(seq))), 1.0});
  const Bytes ng = test::Pcapng(1, records, false);
  Bytes bad_version = good;
  bad_version[4] = 9;  // major version 9
  struct Case {
    const char* name;
    Bytes file;
    CaptureStatus status;
    uint64_t records;
  };
  const Case cases[] = {
      {"nothing", {}, CaptureStatus::Unreadable, 0},
      {"three bytes", Bytes(good.begin(), good.begin() + 3), CaptureStatus::Unreadable, 0},
      {"a frame file", Bytes(48, 0x04), CaptureStatus::Unreadable, 0},
      {"the magic alone", Bytes(good.begin(), good.begin() + 4), CaptureStatus::Unreadable, 0},
      {"an unknown version", bad_version, CaptureStatus::Unreadable, 0},
      {"no packets", Bytes(good.begin(), good.begin() + 24), CaptureStatus::Ok, 0},
      {"cut inside a record header", Bytes(good.begin(), good.end() - 70), CaptureStatus::Damaged, 3},
      {"cut inside a packet", Bytes(good.begin(), good.end() - 5), CaptureStatus::Damaged, 3},
      {"pcapng cut inside a block", Bytes(ng.begin(), ng.end() - 9), CaptureStatus::Damaged, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaptureRead read = Read(c.file);
    EXPECT_EQ(read.status, c.status) << read.error;
    EXPECT_EQ(read.counts.records, c.records);
    EXPECT_EQ(read.error.empty(), c.status == CaptureStatus::Ok) << read.error;
    if (c.status == CaptureStatus::Damaged) {
      EXPECT_EQ(read.error.rfind("packet 4: ", 0), 0u) << read.error;
      ASSERT_EQ(read.streams.size(), 1u);
      EXPECT_EQ(read.streams[0].packets.size(), 3u);  // the packets before the damage are in
    }
  }
  EXPECT_EQ(ReadCaptureFile("/nonexistent/capture.pcap", {}).status, CaptureStatus::Unreadable);
}

// A capture with a bit of everything, for damaging.
Bytes Busy(uint32_t seed) {
  std::mt19937 rng(seed);
  test::PcapWriter w(DLT_EN10MB);
  for (int i = 0; i < 80; ++i) {
    test::RtpFields f;
    f.sequence = static_cast<uint16_t>(65500 + i);
    f.timestamp = 0xFFFFF000u + 240u * static_cast<uint32_t>(i);
    f.ssrc = rng() % 3;
    f.csrcs = static_cast<int>(rng() % 3);
    f.extension_words = static_cast<int>(rng() % 3) - 1;
    f.padding = static_cast<int>(rng() % 3);
    f.marker = rng() % 5 == 0;
    f.payload_type = rng() % 8 == 0 ? 101 : 4;
    std::vector<test::Packet> frames;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
      test::Packet p{};
      for (auto& b : p) b = static_cast<uint8_t>(rng());
      frames.push_back(p);
    }
    const Flow& flow = i % 2 == 0 ? kFlow : kFlow6;
    w.Add(test::Ethernet(test::UdpIp(flow, test::Rtp(f, test::Payload(frames))), {0x8100}), 1.0 + 0.02 * i);
  }
  return w.Finish();
}

TEST(CaptureReaderTest, SurvivesAnyDamageToACapture) {
  // Damage everywhere: the reader must come back with counts that add up,
  // and every stream must play out consistently. (Run under the sanitizers,
  // this also shows that nothing reads out of bounds.)
  std::mt19937 rng(20240607);
  const Bytes base = Busy(1);
  int damaged = 0, decoded = 0;
  for (int round = 0; round < 1500; ++round) {
    Bytes file = base;
    switch (rng() % 4) {
      case 0:  // flipped bits, past the file header mostly
        for (int k = 0, n = 1 + static_cast<int>(rng() % 16); k < n; ++k)
          file[(rng() % 20 == 0 ? 0 : 24) + rng() % (file.size() - 24)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // random bytes
        for (int k = 0, n = 1 + static_cast<int>(rng() % 8); k < n; ++k)
          file[24 + rng() % (file.size() - 24)] = static_cast<uint8_t>(rng());
        break;
      case 2:  // cut anywhere
        file.resize(rng() % file.size());
        break;
      default: {  // a span copied over another place
        const size_t from = rng() % file.size(), to = 24 + rng() % (file.size() - 24);
        for (size_t k = 0, n = rng() % 64; k < n && from + k < file.size() && to + k < file.size(); ++k)
          file[to + k] = file[from + k];
        break;
      }
    }
    const CaptureRead read = Read(file);
    damaged += read.status != CaptureStatus::Ok;
    ExpectRecordsAddUp(read);
    for (const RtpStream& s : read.streams) {
      if (!IsSelected(s)) continue;
      const PlayoutStream p = Playout(s);
      ExpectConsistent(p);
      decoded += !p.frames.empty();
    }
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "round " << round;
      break;
    }
  }
  EXPECT_GT(damaged, 100);  // the damage reached the records
  EXPECT_GT(decoded, 1000);  // and most captures still had streams to play
}

}  // namespace
}  // namespace lorvan::tools
