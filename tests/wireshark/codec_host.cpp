// Decodes the RTP payload type 4 streams of an Ethernet capture through a
// codec plugin, loaded and called as Wireshark 4.0's RTP player does: the
// plugin loader of libwsutil, the codec found by name, one context a stream,
// and for each packet a size query, then the decoding call.
//
//   lorvan_wireshark_host [--upper-case] CAPTURE OUTDIR
//
// Writes OUTDIR/<SSRC>.raw (16-bit samples in host order) for each stream,
// its packets in sequence order. --upper-case finds the codec under the
// upper-case form of its name, as the player does for a stream SDP described.
// Exit status: 0 done, 1 usage or input fault, 2 no codec under that name,
// 3 the codec broke the player's calling contract.
#include <glib.h>
#include <pcap/pcap.h>
#include <wsutil/codecs.h>
#include <wsutil/filesystem.h>
#include <wsutil/privileges.h>
#include <wsutil/report_message.h>
#include <wsutil/wslog.h>
#include <epan/rtp_pt.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tools/io/packet_layers.h"
#include "tools/io/rtp.h"

namespace {

using lorvan::tools::RtpHeader;

void Failure(const char* format, va_list args) {
  std::fputs("wireshark: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}
void OpenFailure(const char* name, int err, gboolean) { std::fprintf(stderr, "open %s: %s\n", name, g_strerror(err)); }
void ReadFailure(const char* name, int err) { std::fprintf(stderr, "read %s: %s\n", name, g_strerror(err)); }
void CfileFailure(const char* name, int err, gchar*) { std::fprintf(stderr, "capture %s: error %d\n", name, err); }
void CfileDumpFailure(const char* name, int err, gchar*, int) { CfileFailure(name, err, nullptr); }
void CfileWriteFailure(const char*, const char* name, int err, gchar*, guint32, int) {
  CfileFailure(name, err, nullptr);
}

// The loader reports the plugins it refuses through these; without them it crashes on the first.
const report_message_routines kReports = {
    Failure,      Failure,          OpenFailure,  ReadFailure,       ReadFailure,
    CfileFailure, CfileDumpFailure, CfileFailure, CfileWriteFailure, CfileFailure,
};

struct Packet {
  int64_t sequence;  // extended over wraps, in the order of arrival
  std::vector<uint8_t> payload;
};

struct Stream {
  std::vector<Packet> packets;
  void* context = nullptr;
  std::vector<uint8_t> samples;
};

bool ReadStreams(const char* path, std::map<uint32_t, Stream>& streams) {
  char error[PCAP_ERRBUF_SIZE];
  pcap_t* capture = pcap_open_offline(path, error);
  if (capture == nullptr) {
    std::fprintf(stderr, "%s: %s\n", path, error);
    return false;
  }
  if (pcap_datalink(capture) != DLT_EN10MB) {
    std::fprintf(stderr, "%s: not an Ethernet capture\n", path);
    pcap_close(capture);
    return false;
  }
  std::map<uint32_t, uint16_t> last_sequence;
  pcap_pkthdr* record;
  const u_char* data;
  while (pcap_next_ex(capture, &record, &data) == 1) {
    const auto udp = lorvan::tools::ParseLinkFrame(lorvan::tools::LinkType::Ethernet, data, record->caplen);
    RtpHeader h;
    if (udp.status != lorvan::tools::DatagramStatus::Udp ||
        lorvan::tools::ParseRtp(udp.payload, udp.payload_size, udp.truncated, h) != lorvan::tools::RtpStatus::Rtp ||
        h.problem != lorvan::tools::RtpProblem::None || h.payload_type != 4) {
      continue;
    }
    Stream& s = streams[h.ssrc];
    int64_t sequence = h.sequence;
    if (!s.packets.empty()) {
      const auto step = static_cast<int16_t>(static_cast<uint16_t>(h.sequence - last_sequence[h.ssrc]));
      sequence = s.packets.back().sequence + step;
    }
    last_sequence[h.ssrc] = h.sequence;
    s.packets.push_back({sequence, std::vector<uint8_t>(h.payload, h.payload + h.payload_size)});
  }
  pcap_close(capture);
  for (auto& [ssrc, s] : streams) {
    std::stable_sort(s.packets.begin(), s.packets.end(),
                     [](const Packet& a, const Packet& b) { return a.sequence < b.sequence; });
  }
  return true;
}

// The player's two calls. False when the codec breaks their contract.
bool DecodePacket(codec_handle_t codec, Stream& s, const std::vector<uint8_t>& payload) {
  const size_t wanted = codec_decode(codec, s.context, payload.data(), payload.size(), nullptr, nullptr);
  if (wanted == 0) return true;  // the player skips the packet
  std::vector<uint8_t> out(wanted);
  size_t size = wanted;
  const size_t written = codec_decode(codec, s.context, payload.data(), payload.size(), out.data(), &size);
  if (written != wanted || size != wanted) {
    std::fprintf(stderr, "asked for %zu bytes, then wrote %zu and said %zu\n", wanted, written, size);
    return false;
  }
  s.samples.insert(s.samples.end(), out.begin(), out.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool upper_case = !args.empty() && args[0] == "--upper-case";
  if (upper_case) args.erase(args.begin());
  if (args.size() == 1 && args[0] == "--help") {
    std::puts("usage: lorvan_wireshark_host [--upper-case] CAPTURE OUTDIR");
    return 0;
  }
  if (args.size() != 2) {
    std::fputs("usage: lorvan_wireshark_host [--upper-case] CAPTURE OUTDIR\n", stderr);
    return 1;
  }

  // As Wireshark's programs start: its log at its usual level first.
  ws_log_init("lorvan_wireshark_host", nullptr);
  init_report_message("lorvan_wireshark_host", &kReports);
  init_process_policies();
  if (char* error = configuration_init(argv[0], "Wireshark")) {
    std::fprintf(stderr, "configuration_init: %s\n", error);
    g_free(error);
    return 1;
  }
  codecs_init();

  const char* table_name = try_val_to_str_ext(4, &rtp_payload_type_short_vals_ext);
  if (table_name == nullptr) {
    std::fputs("Wireshark's table names no RTP payload type 4\n", stderr);
    return 2;
  }
  gchar* name = upper_case ? g_ascii_strup(table_name, -1) : g_strdup(table_name);
  const codec_handle_t codec = find_codec(name);
  g_free(name);
  if (codec == nullptr) {
    std::fprintf(stderr, "no codec registered under the %s name of RTP payload type 4\n",
                 upper_case ? "upper-case" : "table's");
    return 2;
  }

  std::map<uint32_t, Stream> streams;
  if (!ReadStreams(args[0].c_str(), streams)) return 1;
  size_t most = 0;
  for (auto& [ssrc, s] : streams) {
    s.context = codec_init(codec);
    std::printf("stream %08x: %zu packets, channels %u, frequency %u\n", ssrc, s.packets.size(),
                codec_get_channels(codec, s.context), codec_get_frequency(codec, s.context));
    most = std::max(most, s.packets.size());
  }
  // Packet by packet across the streams, so that their contexts live side by side.
  int status = 0;
  for (size_t i = 0; i < most && status == 0; ++i) {
    for (auto& [ssrc, s] : streams) {
      if (i < s.packets.size() && !DecodePacket(codec, s, s.packets[i].payload)) status = 3;
    }
  }
  for (auto& [ssrc, s] : streams) {
    codec_release(codec, s.context);
    char file[16];
    std::snprintf(file, sizeof file, "%08x.raw", ssrc);
    std::ofstream out(args[1] + "/" + file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(s.samples.data()), static_cast<std::streamsize>(s.samples.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s/%s\n", args[1].c_str(), file);
      status = status != 0 ? status : 1;
    }
  }
  codecs_cleanup();
  return status;
}
