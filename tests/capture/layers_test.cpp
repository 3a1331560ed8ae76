// The layers below the frames on their own: link layers, VLAN tags, IPv4 and
// IPv6 with their options, UDP, and the RTP header, each with the ways a
// header can be cut short or be inconsistent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/testing/capture_builder.h"
#include "tools/io/capture_report.h"
#include "tools/io/packet_layers.h"
#include "tools/io/rtp.h"

namespace lorvan::tools {
namespace {

using test::Bytes;
using test::Flow;
using test::IpOptions;

const Bytes kPayload = {0x80, 0x04, 0x00, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

Bytes Prepend(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

const Flow kFlow4{"192.0.2.1", 4000, "198.51.100.7", 5004};
const Flow kFlow6{"2001:db8::1", 4000, "2001:db8:0:1::7", 5004};

TEST(PacketLayersTest, FindsTheUdpPayloadUnderEveryLinkLayer) {
  struct Case {
    const char* name;
    LinkType link;
    Bytes frame;
    const Flow& flow;
  };
  const Bytes ip4 = test::UdpIp(kFlow4, kPayload);
  const Bytes ip6 = test::UdpIp(kFlow6, kPayload);
  Bytes padded = test::Ethernet(ip4);
  padded.resize(padded.size() + 12, 0xEE);  // Ethernet padding after the datagram
  const Case cases[] = {
      {"Ethernet IPv4", LinkType::Ethernet, test::Ethernet(ip4), kFlow4},
      {"Ethernet IPv6", LinkType::Ethernet, test::Ethernet(ip6), kFlow6},
      {"802.1Q", LinkType::Ethernet, test::Ethernet(ip4, {0x8100}), kFlow4},
      {"802.1ad QinQ", LinkType::Ethernet, test::Ethernet(ip6, {0x88A8, 0x8100}), kFlow6},
      {"old QinQ, three tags", LinkType::Ethernet, test::Ethernet(ip4, {0x9100, 0x8100, 0x8100}), kFlow4},
      {"Ethernet padding", LinkType::Ethernet, padded, kFlow4},
      {"Linux cooked", LinkType::LinuxCooked, test::Cooked(ip4), kFlow4},
      {"Linux cooked v2", LinkType::LinuxCooked2, test::Cooked2(ip6), kFlow6},
      {"raw IPv4", LinkType::RawIp, ip4, kFlow4},
      {"raw IPv6", LinkType::RawIp, ip6, kFlow6},
      {"loopback", LinkType::Loopback, Prepend({2, 0, 0, 0}, ip4), kFlow4},
      {"IPv4 options", LinkType::RawIp, test::UdpIp(kFlow4, kPayload, IpOptions{3, {}, 0}), kFlow4},
      {"IPv4, don't fragment", LinkType::RawIp, test::UdpIp(kFlow4, kPayload, IpOptions{0, {}, 0x4000}), kFlow4},
      {"IPv6 extension headers", LinkType::RawIp, test::UdpIp(kFlow6, kPayload, IpOptions{0, {0, 43, 60, 51}, 0}),
       kFlow6},
      {"IPv6 atomic fragment", LinkType::RawIp, test::UdpIp(kFlow6, kPayload, IpOptions{0, {60, 44}, 0}), kFlow6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UdpDatagram d = ParseLinkFrame(c.link, c.frame.data(), c.frame.size());
    ASSERT_EQ(d.status, DatagramStatus::Udp);
    EXPECT_EQ(FormatEndpoint(d.source), (c.flow.source.find(':') != std::string::npos
                                             ? "[" + c.flow.source + "]"
                                             : c.flow.source) + ":4000");
    EXPECT_EQ(d.destination.port, 5004);
    EXPECT_EQ(Bytes(d.payload, d.payload + d.payload_size), kPayload);
    EXPECT_FALSE(d.truncated);
  }
}

TEST(PacketLayersTest, SortsOutWhatIsNotUdpAndWhatIsBroken) {
  const Bytes ip4 = test::UdpIp(kFlow4, kPayload);
  const Bytes ip6 = test::UdpIp(kFlow6, kPayload);
  Bytes arp = test::Ethernet(ip4);
  arp[12] = 0x08, arp[13] = 0x06;
  Bytes llc = test::Ethernet(ip4);
  llc[12] = 0x00, llc[13] = 0x40;
  Bytes ipv6_in_ipv4_type = test::Ethernet(ip6);
  ipv6_in_ipv4_type[12] = 0x08, ipv6_in_ipv4_type[13] = 0x00;
  Bytes udp_short = ip4;
  udp_short[24] = 0, udp_short[25] = 7;  // UDP length 7
  Bytes udp_long = ip4;
  udp_long[24] = 0, udp_long[25] = 200;  // longer than the IP datagram
  Bytes ext_past_end = test::UdpIp(kFlow6, kPayload, IpOptions{0, {60}, 0});
  ext_past_end[41] = 200;  // a destination-options header of 1608 bytes
  struct Case {
    const char* name;
    LinkType link;
    Bytes frame;
    DatagramStatus status;
  };
  const Case cases[] = {
      {"ARP", LinkType::Ethernet, arp, DatagramStatus::NotIp},
      {"802.3 length field", LinkType::Ethernet, llc, DatagramStatus::NotIp},
      {"loopback, not IP", LinkType::Loopback, Prepend({7, 0, 0, 0}, test::With(ip4, 0, 0x15)), DatagramStatus::NotIp},
      {"TCP", LinkType::RawIp, test::With(ip4, 9, 6), DatagramStatus::NotUdp},
      {"ICMPv6", LinkType::RawIp, test::With(ip6, 6, 58), DatagramStatus::NotUdp},
      {"IPv6 no next header", LinkType::RawIp, test::With(ip6, 6, 59), DatagramStatus::NotUdp},
      {"ESP", LinkType::RawIp, test::UdpIp(kFlow6, kPayload, IpOptions{0, {50}, 0}), DatagramStatus::NotUdp},
      {"more fragments", LinkType::RawIp, test::UdpIp(kFlow4, kPayload, IpOptions{0, {}, 0x2000}),
       DatagramStatus::Fragment},
      {"a later fragment", LinkType::RawIp, test::UdpIp(kFlow4, kPayload, IpOptions{0, {}, 0x0010}),
       DatagramStatus::Fragment},
      {"IPv6 fragment", LinkType::RawIp,
       test::With(test::UdpIp(kFlow6, kPayload, IpOptions{0, {44}, 0}), 43, 0x08), DatagramStatus::Fragment},
      {"Ethernet header cut", LinkType::Ethernet, Bytes(13, 0), DatagramStatus::Malformed},
      {"cooked header cut", LinkType::LinuxCooked, Bytes(15, 0), DatagramStatus::Malformed},
      {"cooked v2 header cut", LinkType::LinuxCooked2, Bytes(19, 0), DatagramStatus::Malformed},
      {"IP version 5", LinkType::RawIp, test::With(ip4, 0, 0x55), DatagramStatus::Malformed},
      {"IPv4 header length 16", LinkType::RawIp, test::With(ip4, 0, 0x44), DatagramStatus::Malformed},
      {"IPv4 header longer than the frame", LinkType::RawIp, test::With(ip4, 0, 0x4F), DatagramStatus::Malformed},
      {"IPv4 total length under its header", LinkType::RawIp, test::With(test::With(ip4, 2, 0), 3, 19), DatagramStatus::Malformed},
      {"IPv6 header cut", LinkType::RawIp, Bytes(ip6.begin(), ip6.begin() + 39), DatagramStatus::Malformed},
      {"IPv6 jumbogram", LinkType::RawIp, test::With(test::With(ip6, 4, 0), 5, 0), DatagramStatus::Malformed},
      {"IPv6 extension past the end", LinkType::RawIp, ext_past_end, DatagramStatus::Malformed},
      {"UDP length under 8", LinkType::RawIp, udp_short, DatagramStatus::Malformed},
      {"UDP longer than its datagram", LinkType::RawIp, udp_long, DatagramStatus::Malformed},
      {"EtherType and version disagree", LinkType::Ethernet, ipv6_in_ipv4_type, DatagramStatus::Malformed},
      {"nine VLAN tags", LinkType::Ethernet, test::Ethernet(ip4, std::vector<uint16_t>(9, 0x8100)),
       DatagramStatus::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseLinkFrame(c.link, c.frame.data(), c.frame.size()).status, c.status);
  }
}

TEST(PacketLayersTest, EveryCutOfAFrameIsCaughtAtItsLayer) {
  // Cut anywhere: the headers are malformed until the UDP header is whole,
  // then the datagram is there but truncated.
  for (LinkType link : {LinkType::Ethernet, LinkType::LinuxCooked2}) {
    for (const Flow* flow : {&kFlow4, &kFlow6}) {
      const std::vector<uint8_t> hop_by_hop = {0};
      const Bytes ip = test::UdpIp(*flow, kPayload, IpOptions{0, flow == &kFlow6 ? hop_by_hop : std::vector<uint8_t>{}, 0});
      const Bytes frame = link == LinkType::Ethernet ? test::Ethernet(ip, {0x8100}) : test::Cooked2(ip);
      const size_t udp_end = frame.size() - kPayload.size();
      for (size_t n = 0; n < frame.size(); ++n) {
        SCOPED_TRACE(n);
        const Bytes cut(frame.begin(), frame.begin() + static_cast<long>(n));  // a copy, so reads past it show up
        const UdpDatagram d = ParseLinkFrame(link, cut.data(), cut.size());
        if (n < udp_end) {
          EXPECT_EQ(d.status, DatagramStatus::Malformed);
        } else {
          ASSERT_EQ(d.status, DatagramStatus::Udp);
          EXPECT_TRUE(d.truncated);
          EXPECT_EQ(d.payload_size, n - udp_end);
        }
      }
    }
  }
}

TEST(RtpTest, ReadsTheHeaderAndFindsThePayload) {
  const Bytes payload = {0x02, 9, 9, 9, 0x03};
  struct Case {
    const char* name;
    int csrcs;
    int extension_words;
    int padding;
  };
  const Case cases[] = {
      {"plain", 0, -1, 0}, {"CSRCs", 3, -1, 0}, {"extension", 0, 2, 0}, {"empty extension", 0, 0, 0},
      {"padding", 0, -1, 5}, {"padding of one", 0, -1, 1}, {"everything", 15, 3, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RtpFields f;
    f.marker = true;
    f.payload_type = 96;
    f.sequence = 0xBEEF;
    f.timestamp = 0xDEADBEEF;
    f.ssrc = 0xCAFEF00D;
    f.csrcs = c.csrcs;
    f.extension_words = c.extension_words;
    f.padding = c.padding;
    const Bytes rtp = test::Rtp(f, payload);
    RtpHeader h;
    ASSERT_EQ(ParseRtp(rtp.data(), rtp.size(), false, h), RtpStatus::Rtp);
    EXPECT_EQ(h.problem, RtpProblem::None);
    EXPECT_TRUE(h.marker);
    EXPECT_EQ(h.payload_type, 96);
    EXPECT_EQ(h.sequence, 0xBEEF);
    EXPECT_EQ(h.timestamp, 0xDEADBEEFu);
    EXPECT_EQ(h.ssrc, 0xCAFEF00Du);
    EXPECT_EQ(Bytes(h.payload, h.payload + h.payload_size), payload);
  }
}

TEST(RtpTest, TellsOtherProtocolsAndBrokenPacketsApart) {
  test::RtpFields plain;
  const Bytes good = test::Rtp(plain, {0x02, 1, 2, 3});
  test::RtpFields padded = plain;
  padded.padding = 4;
  test::RtpFields extended = plain;
  extended.extension_words = 1;
  const Bytes pad = test::Rtp(padded, {0x02, 1, 2, 3});
  const Bytes ext = test::Rtp(extended, {0x02, 1, 2, 3});
  struct Case {
    const char* name;
    Bytes packet;
    RtpStatus status;
    RtpProblem problem;
  };
  const Case cases[] = {
      {"version 0 (STUN)", test::With(good, 0, 0x00), RtpStatus::NotRtp, RtpProblem::None},
      {"version 1", test::With(good, 0, 0x40), RtpStatus::NotRtp, RtpProblem::None},
      {"version 3", test::With(good, 0, 0xC0), RtpStatus::NotRtp, RtpProblem::None},
      {"nothing", {}, RtpStatus::NotRtp, RtpProblem::None},
      {"11 bytes", Bytes(good.begin(), good.begin() + 11), RtpStatus::TooShort, RtpProblem::None},
      {"sender report", test::With(good, 1, 200), RtpStatus::Rtcp, RtpProblem::None},
      {"first control type", test::With(good, 1, 192), RtpStatus::Rtcp, RtpProblem::None},
      {"last control type", test::With(good, 1, 223), RtpStatus::Rtcp, RtpProblem::None},
      {"marker and payload type 63", test::With(good, 1, 191), RtpStatus::Rtp, RtpProblem::None},
      {"marker and payload type 96", test::With(good, 1, 224), RtpStatus::Rtp, RtpProblem::None},
      {"CSRCs past the end", test::With(good, 0, 0x8F), RtpStatus::Rtp, RtpProblem::CsrcPastEnd},
      {"extension past the end", test::With(ext, 15, 9), RtpStatus::Rtp, RtpProblem::ExtensionPastEnd},
      {"extension header missing", test::With(Bytes(good.begin(), good.begin() + 14), 0, 0x90), RtpStatus::Rtp,
       RtpProblem::ExtensionPastEnd},
      {"padding count 0", test::With(pad, pad.size() - 1, 0), RtpStatus::Rtp, RtpProblem::BadPadding},
      {"padding past the payload", test::With(pad, pad.size() - 1, 9), RtpStatus::Rtp, RtpProblem::BadPadding},
      {"padding over the whole payload", test::With(pad, pad.size() - 1, 8), RtpStatus::Rtp, RtpProblem::None},
      {"padding into the header", test::With(pad, pad.size() - 1, 9 + 12), RtpStatus::Rtp, RtpProblem::BadPadding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtpHeader h;
    EXPECT_EQ(ParseRtp(c.packet.data(), c.packet.size(), false, h), c.status);
    if (c.status == RtpStatus::Rtp) {
      EXPECT_EQ(h.problem, c.problem);
    }
  }
  // A 16-byte packet with the extension bit reads its 4-byte extension header
  // from what would be payload: a zero length leaves an empty payload.
  RtpHeader h;
  const Bytes ext_only = test::With(good, 0, 0x90);
  ASSERT_EQ(ParseRtp(ext_only.data(), ext_only.size(), false, h), RtpStatus::Rtp);
  EXPECT_EQ(h.problem, RtpProblem::ExtensionPastEnd) << "length field 0x0203 words";
  // The capture cut the datagram: the stream is known, the packet is of no use.
  ASSERT_EQ(ParseRtp(good.data(), 12, true, h), RtpStatus::Rtp);
  EXPECT_EQ(h.ssrc, plain.ssrc);
  EXPECT_EQ(h.problem, RtpProblem::Truncated);
}

TEST(RtpTest, CountsFramesByTheirTypeFields) {
  struct Case {
    Bytes payload;
    long frames;
    size_t whole_frames;  // before the frame the payload cuts short, if any
    size_t whole_bytes;
  };
  Bytes mixed(24, 0x00);  // 6.3 kbit/s
  mixed.push_back(0x03);  // untransmitted
  mixed.insert(mixed.end(), {0x02, 0, 0, 0});  // SID
  Bytes rate53(20, 0x01);
  mixed.insert(mixed.end(), rate53.begin(), rate53.end());
  Bytes cut = mixed;
  cut.pop_back();
  const Case cases[] = {
      {{}, 0, 0, 0},
      {Bytes(24, 0x04), 1, 1, 24},
      {Bytes(20, 0x01), 1, 1, 20},
      {{0x02, 1, 2, 3}, 1, 1, 4},
      {{0x03}, 1, 1, 1},
      {{0x03, 0x07, 0xFF}, 3, 3, 3},
      {mixed, 4, 4, 49},
      {cut, -1, 3, 29},
      {{0x02, 1, 2}, -1, 0, 0},
      {Bytes(23, 0x00), -1, 0, 0},
      {{0x03, 0x01, 0x01}, -1, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountPayloadFrames(c.payload.data(), c.payload.size()), c.frames) << c.payload.size();
    const WholeFrames whole = CountWholeFrames(c.payload.data(), c.payload.size());
    EXPECT_EQ(whole.frames, c.whole_frames) << c.payload.size();
    EXPECT_EQ(whole.bytes, c.whole_bytes) << c.payload.size();
  }
  // Walking frame by frame: each frame's length where it starts, 0 past the last whole one.
  const size_t lengths[] = {24, 1, 4, 0};
  size_t offset = 0;
  for (size_t length : lengths) {
    EXPECT_EQ(PayloadFrameAt(cut.data(), cut.size(), offset), length) << offset;
    offset += length;
  }
  EXPECT_EQ(PayloadFrameAt(cut.data(), cut.size(), cut.size()), 0u);
}

}  // namespace
}  // namespace lorvan::tools
