// Captures as lorvan-decode reads them. An input that starts with a pcap or
// pcapng magic is a whole capture: read through libpcap from memory, split
// into streams, every stream of the payload type played out into frames
// and reported as the tool reports it. Any other input is one link-layer
// frame, its first byte the link type (modulo 5, in LinkType order), parsed
// down to RTP and its frames without libpcap, in a heap block of exactly its
// size so that any read past it is found (inside a capture the packets lie
// in libpcap's larger buffer). Besides the sanitizers' findings it stops on
// any broken promise: counts that do not add up, a payload outside its
// packet, a stream file name that is not a plain file name. Each stream is
// played out a second time as lorvan-decode plays it (its gap bound and its
// --max-hours default), not decoded, so that an input of a few KB can call
// for hours of audio: the frames filled in must stay within what the
// packets' own capture times allow.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/io/capture_reader.h"
#include "tools/io/capture_report.h"
#include "tools/io/output_bound.h"
#include "tools/io/packet_layers.h"
#include "tools/io/playout.h"
#include "tools/io/rtp.h"

namespace {

using namespace lorvan::tools;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "capture fuzz: %s\n", what);
  std::abort();
}

bool Inside(const uint8_t* p, size_t n, const uint8_t* begin, size_t size) {
  return n == 0 || (p >= begin && p <= begin + size && n <= static_cast<size_t>(begin + size - p));
}

// What an input can make the playout produce: a pause or gap of 64 frames
// at most, 2000 frames a stream (which a 4096-byte input can reach, so that
// the cap is exercised too). The reordering window comes from the SSRC,
// so the fuzzer reaches every window the tool takes.
PlayoutOptions OptionsFor(const RtpStream& s) {
  PlayoutOptions o;
  o.window = 1 + static_cast<int>(s.key.ssrc % kMaxWindow);
  o.max_gap_frames = 64;
  o.max_frames = 2000;
  return o;
}

void CheckStream(const RtpStream& s) {
  uint64_t payload_end = 0;
  for (const RtpPacket& p : s.packets) {
    if (p.kind != PacketKind::Frames) continue;
    if (p.payload_offset != payload_end || p.payload_size == 0 || p.payload_offset + p.payload_size > s.payloads.size())
      Fail("packet payload outside the stream's payloads");
    if (CountPayloadFrames(s.payloads.data() + p.payload_offset, p.payload_size) <= 0)
      Fail("a packet kept with a payload that is not whole frames");
    payload_end += p.payload_size;
  }
  if (payload_end != s.payloads.size()) Fail("payload bytes of no packet");
  // Goes into a file name beside the output: no path separators, no hidden names.
  const std::string tag = StreamFileTag(s.key);
  if (tag.empty() || tag[0] == '.' || tag.find_first_not_of("0123456789abcdef.-_") != std::string::npos)
    Fail("stream file tag is not a plain file name");
  if (StreamOutputName("out", s.key, true, ".wav") != "out/" + tag + ".wav") Fail("stream output name");
}

void CheckPlayout(const PlayoutStream& p, const PlayoutOptions& o) {
  const StreamCounts& c = p.counts;
  if (c.packets != c.decoded + c.empty + c.other_payload + c.duplicated + c.late + c.stray + c.malformed)
    Fail("stream packets do not add up");
  if (p.frames.size() != c.frames_by_field[0] + c.frames_by_field[1] + c.frames_by_field[2] + c.frames_by_field[3] +
                             c.pause_frames + c.lost_frames)
    Fail("stream frames do not add up");
  if (static_cast<int64_t>(p.frames.size()) > o.max_frames) Fail("more frames than max_frames");
  for (const StreamFrame& f : p.frames) {
    if (f.source == FrameSource::Pause && f.bytes[0] != 3) Fail("a pause frame that is not untransmitted");
  }
  std::vector<FileFrame> frames;
  std::vector<bool> lost;
  ToDecoderInput(p, frames, lost);
  if (frames.size() != p.frames.size() || lost.size() != p.frames.size()) Fail("decoder input of other frames");
}

// What lorvan-decode would fill in, against the stream's own packet times.
void CheckExpansion(const RtpStream& s) {
  PlayoutOptions o;
  o.window = 1 + static_cast<int>(s.key.ssrc % kMaxWindow);
  o.max_frames = FramesInHours(kDefaultMaxHours);
  const PlayoutStream p = Playout(s, o);
  CheckPlayout(p, o);
  if (!PacketTimesUsable(s)) return;  // bounded by o.max_frames alone
  double first = 0.0, last = 0.0;
  bool any = false;
  for (const RtpPacket& packet : s.packets) {
    if (packet.kind != PacketKind::Frames) continue;
    first = any ? std::min(first, packet.time) : packet.time;
    last = any ? std::max(last, packet.time) : packet.time;
    any = true;
  }
  const double allowed = (last - first) * (1.0 + kArrivalClockTolerance) / 0.03 + kArrivalSlackFrames + 1;
  if (static_cast<double>(p.counts.pause_frames + p.counts.lost_frames) > allowed)
    Fail("more frames filled in than the packet times allow");
}

void ReadWhole(const uint8_t* data, size_t size) {
  const CaptureRead read = ReadCapture(data, size, CaptureFilter{});
  if ((read.status == CaptureStatus::Ok) != read.error.empty()) Fail("status and error disagree");
  const CaptureCounts& c = read.counts;
  if (c.records != c.not_ip + c.not_udp + c.fragments + c.malformed + c.not_rtp + c.rtcp + c.rtp + c.filtered)
    Fail("records do not add up");
  uint64_t in_streams = 0;
  for (const RtpStream& s : read.streams) in_streams += s.packets_seen;
  if (in_streams != c.rtp) Fail("RTP packets outside the streams");
  if (read.status == CaptureStatus::Unreadable) return;
  if (FormatCaptureSummary(read, CaptureFilter{}.payload_type).empty()) Fail("no capture summary");
  size_t number = 0;
  for (const RtpStream& s : read.streams) {
    CheckStream(s);
    if (!IsSelected(s)) {
      if (!s.packets.empty() || !s.payloads.empty()) Fail("packets kept of a stream without the payload type");
      FormatUnselectedStream(s);
      continue;
    }
    const PlayoutOptions o = OptionsFor(s);
    const PlayoutStream p = Playout(s, o);
    CheckPlayout(p, o);
    FormatStreamReport(++number, s, p, "out.wav");
    CheckExpansion(s);
  }
}

void ParseFrame(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const LinkType link = static_cast<LinkType>(data[0] % 5);
  const size_t n = size - 1;
  std::unique_ptr<uint8_t[]> frame(new uint8_t[n]);
  std::memcpy(frame.get(), data + 1, n);
  const UdpDatagram d = ParseLinkFrame(link, frame.get(), n);
  if (d.status != DatagramStatus::Udp) return;
  if (!Inside(d.payload, d.payload_size, frame.get(), n)) Fail("UDP payload outside the frame");
  RtpHeader h;
  if (ParseRtp(d.payload, d.payload_size, d.truncated, h) != RtpStatus::Rtp || h.problem != RtpProblem::None) return;
  if (!Inside(h.payload, h.payload_size, d.payload, d.payload_size)) Fail("RTP payload outside the datagram");
  CountPayloadFrames(h.payload, h.payload_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (IsCaptureMagic(data, size)) {
    ReadWhole(data, size);
  } else {
    ParseFrame(data, size);
  }
  return 0;
}
