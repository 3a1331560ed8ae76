#include "tools/io/capture_report.h"

#include <arpa/inet.h>

#include <cstdio>

namespace lorvan::tools {

namespace {

std::string Address(const IpAddress& a) {
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(a.version == 6 ? AF_INET6 : AF_INET, a.bytes, text, sizeof text);
  return text;
}

constexpr size_t kStreamsListed = 10;  // streams of other payload types named when none matches

std::string Selection(const CaptureFilter& f) {
  std::string s = "payload type " + std::to_string(f.payload_type);
  if (f.ssrc) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", *f.ssrc);
    s += std::string(", SSRC 0x") + text;
  }
  if (f.port) s += ", port " + std::to_string(*f.port);
  return s;
}

std::string Line(const std::string& indent, const std::string& name, uint64_t value) {
  return indent + name + ": " + std::to_string(value) + "\n";
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

std::string SafeEndpoint(const Endpoint& e) {
  std::string a = Address(e.address);
  for (char& c : a) c = c == ':' ? '.' : c;
  return a + "_" + std::to_string(e.port);
}

}  // namespace

std::string FormatEndpoint(const Endpoint& e) {
  const std::string a = Address(e.address);
  return (e.address.version == 6 ? "[" + a + "]" : a) + ":" + std::to_string(e.port);
}

std::string DescribeStream(const StreamKey& key) {
  return "SSRC 0x" + Hex(key.ssrc) + ", " + FormatEndpoint(key.source) + " -> " + FormatEndpoint(key.destination);
}

std::string StreamFileTag(const StreamKey& key) {
  return Hex(key.ssrc) + "-" + SafeEndpoint(key.source) + "-" + SafeEndpoint(key.destination);
}

std::string StreamOutputName(const std::string& output, const StreamKey& key, bool into_directory,
                             const std::string& extension) {
  if (into_directory) {
    const std::string dir = !output.empty() && output.back() == '/' ? output : output + "/";
    return dir + StreamFileTag(key) + extension;
  }
  const size_t slash = output.rfind('/');
  const size_t dot = output.rfind('.');
  // An extension is a dot in the last path component, not at its start.
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) && dot != 0;
  const std::string stem = has_extension ? output.substr(0, dot) : output;
  const std::string tail = has_extension ? output.substr(dot) : "";
  return stem + "-" + StreamFileTag(key) + tail;
}

std::string FormatCaptureSummary(const CaptureRead& read, int payload_type) {
  const CaptureCounts& c = read.counts;
  size_t selected = 0;
  for (const RtpStream& s : read.streams) selected += IsSelected(s) ? 1 : 0;
  std::string out = "capture: " + read.format + ", " + read.link_name + "\n";
  out += Line("", "packet records", c.records);
  out += Line("  ", "RTP", c.rtp);
  out += Line("  ", "RTP left out by --ssrc or --port", c.filtered);
  out += Line("  ", "RTCP", c.rtcp);
  out += Line("  ", "UDP, not RTP", c.not_rtp);
  out += Line("  ", "IP, not UDP", c.not_udp);
  out += Line("  ", "not IP", c.not_ip);
  out += Line("  ", "IP fragments", c.fragments);
  out += Line("  ", "malformed", c.malformed);
  out += "RTP streams: " + std::to_string(read.streams.size()) + " (" + std::to_string(selected) +
         " with payload type " + std::to_string(payload_type) + ")\n";
  return out;
}

std::string FormatStreamReport(size_t number, const RtpStream& stream, const PlayoutStream& playout,
                               const std::string& output) {
  const StreamCounts& c = playout.counts;
  std::string out = "stream " + std::to_string(number) + ": " + DescribeStream(stream.key) + "\n";
  if (!output.empty()) out += "  output: " + output + "\n";
  for (const StreamCounter& counter : StreamCounters())
    out += Line(counter.depth == 1 ? "  " : "    ", counter.label, counter.value(playout));
  if (c.frames_capped) out += "  stopped at " + std::to_string(playout.frames.size()) + " frames, the most a stream gets\n";
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.2f", static_cast<double>(playout.frames.size()) * 0.03);
  out += std::string("  duration: ") + duration + " s\n";
  return out;
}

std::string FormatUnselectedStream(const RtpStream& stream) {
  std::string types;
  for (size_t pt = 0; pt < stream.payload_types.size(); ++pt) {
    if (stream.payload_types.test(pt)) types += (types.empty() ? "" : ", ") + std::to_string(pt);
  }
  return DescribeStream(stream.key) + ": " + std::to_string(stream.packets_seen) + " packets of payload type" +
         (stream.payload_types.count() > 1 ? "s " : " ") + types;
}

std::string FormatCaptureInfo(const std::string& name, const CaptureRead& read, const CaptureFilter& filter,
                              const PlayoutOptions& playout) {
  std::string out = "file: " + name + "\n" + FormatCaptureSummary(read, filter.payload_type);
  size_t number = 0;
  for (const RtpStream& s : read.streams) {
    if (IsSelected(s)) out += FormatStreamReport(++number, s, Playout(s, playout), "");
  }
  for (const RtpStream& s : read.streams) {
    if (!IsSelected(s)) out += "other stream: " + FormatUnselectedStream(s) + "\n";
  }
  return out;
}

std::string NoStreamMessage(const CaptureFilter& filter, const CaptureRead& read) {
  std::string message = "no RTP stream of " + Selection(filter);
  if (read.streams.empty() && read.counts.filtered > 0) {
    message += "; --ssrc and --port leave out all " + std::to_string(read.counts.filtered) + " RTP packets";
  } else if (read.streams.empty()) {
    message += "; the capture holds no RTP at all";
  } else {
    message += "; the capture has:";
    for (size_t i = 0; i < read.streams.size() && i < kStreamsListed; ++i)
      message += "\n  " + FormatUnselectedStream(read.streams[i]);
    if (read.streams.size() > kStreamsListed)
      message += "\n  and " + std::to_string(read.streams.size() - kStreamsListed) + " more streams";
  }
  return message;
}

}  // namespace lorvan::tools
