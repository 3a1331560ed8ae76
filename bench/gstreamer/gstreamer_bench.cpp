// What the GStreamer elements cost a live call (scripts/bench-gstreamer.sh):
//   latency: one call sent in real time over loopback UDP to udpsrc !
//            rtpjitterbuffer ! rtplorvandepay ! lorvandec ! fakesink sync=false
//            (a synchronised sink adds the latency the pipeline reports); for each
//            frame, the time from its packet's sendto() (a lost packet: when it
//            was due) to its samples leaving lorvandec, and from the packet
//            entering rtplorvandepay to the samples leaving lorvandec.
//   streams: N such pipelines (sync=true) in one process, fed in real time; the process's
//            CPU time less the sender's, per second of audio a stream.
//   long:    a long call pushed as fast as it goes through appsrc !
//            rtplorvandepay ! lorvandec ! fakesink, against the same frames
//            through lorvan_decoder alone, in the same run.
// The call is the decoder benchmark's conversation, a frame a packet; lost
// frames are packets not sent, untransmitted frames time nothing is sent for.
// Usage: lorvan_gstreamer_bench [LATENCY_SECONDS STREAMS STREAM_SECONDS LONG_MINUTES]
#include <gio/gio.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/decoder/workload.h"
#include "gstreamer/elements.h"
#include "lorvan/decoder.h"
#include "tools/testing/capture_builder.h"

namespace {

using lorvan::test::Bytes;
using lorvan::test::RtpFields;
using lorvan::test::Stream;

constexpr gint64 kFrameUs = 30000;
constexpr GstClockTime kFrame = 30 * GST_MSECOND;

// A packet of the call: frame index, RTP bytes; frames not sent are absent.
struct CallPacket {
  size_t frame;
  Bytes rtp;
};

std::vector<CallPacket> Packetise(const Stream& stream, uint32_t ssrc) {
  std::vector<CallPacket> out;
  uint16_t seq = 1;
  bool pause = true;
  for (size_t i = 0; i < stream.size(); ++i) {
    const auto& f = stream[i];
    if (f && ((*f)[0] & 3) == 3) {  // untransmitted: nothing is sent
      pause = true;
      continue;
    }
    RtpFields r;
    r.sequence = seq++;
    r.timestamp = static_cast<uint32_t>(i * 240);
    r.ssrc = ssrc;
    r.marker = pause;
    pause = false;
    if (!f) continue;  // lost on the way: its sequence number is skipped
    const int n = lorvan_frame_bytes((*f)[0]);
    out.push_back({i, lorvan::test::Rtp(r, Bytes(f->begin(), f->begin() + n))});
  }
  return out;
}

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void SleepUntil(gint64 monotonic_us) {
  const gint64 d = monotonic_us - g_get_monotonic_time();
  if (d > 0) g_usleep(static_cast<gulong>(d));
}

GSocket* BoundSocket(guint16& port) {
  GSocket* s = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
  GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any = g_inet_socket_address_new(lo, 0);
  g_socket_bind(s, any, FALSE, nullptr);
  GSocketAddress* bound = g_socket_get_local_address(s, nullptr);
  port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(lo);
  return s;
}

struct Live {
  GstElement* pipeline = nullptr;
  GSocket* socket = nullptr;
  guint16 port = 0;
};

// sync: the sink plays each buffer at its time (as an audio sink would), which
// holds the streaming thread; without it, the time to samples is the
// pipeline's own.
Live MakeLive(int latency_ms, bool sync) {
  Live l;
  l.socket = BoundSocket(l.port);
  gchar* desc = g_strdup_printf(
      "udpsrc name=src caps=\"application/x-rtp,media=audio,clock-rate=8000,payload=4\" ! "
      "rtpjitterbuffer latency=%d do-lost=true ! rtplorvandepay name=depay ! lorvandec name=dec ! "
      "fakesink sync=%s",
      latency_ms, sync ? "true" : "false");
  GError* error = nullptr;
  l.pipeline = gst_parse_launch(desc, &error);
  g_free(desc);
  if (l.pipeline == nullptr) {
    std::fprintf(stderr, "pipeline: %s\n", error ? error->message : "?");
    std::exit(1);
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(l.pipeline), "src");
  g_object_set(src, "socket", l.socket, "close-socket", FALSE, nullptr);
  gst_object_unref(src);
  return l;
}

void Play(Live& l) {
  gst_element_set_state(l.pipeline, GST_STATE_PLAYING);
  GstElement* src = gst_bin_get_by_name(GST_BIN(l.pipeline), "src");
  gst_element_get_state(src, nullptr, nullptr, 5 * GST_SECOND);
  gst_object_unref(src);
}

void Stop(Live& l) {
  gst_element_set_state(l.pipeline, GST_STATE_NULL);
  gst_object_unref(l.pipeline);
  g_object_unref(l.socket);
}

// Sends each packet of `call` to every port at its frame's time after `start`,
// with up to `jitter_us` of delay; `sent[i]` gets packet i's send time.
void Send(const std::vector<CallPacket>& call, const std::vector<guint16>& ports, gint64 start, int jitter_us,
          std::vector<gint64>* sent) {
  GSocket* out = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
  GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  std::vector<GSocketAddress*> to;
  for (guint16 p : ports) to.push_back(g_inet_socket_address_new(lo, p));
  std::mt19937 rng(5);
  for (size_t i = 0; i < call.size(); ++i) {
    const int delay = jitter_us > 0 ? static_cast<int>(rng() % jitter_us) : 0;
    SleepUntil(start + static_cast<gint64>(call[i].frame) * kFrameUs + delay);
    if (sent) (*sent)[i] = g_get_monotonic_time();
    for (GSocketAddress* a : to)
      g_socket_send_to(out, a, reinterpret_cast<const gchar*>(call[i].rtp.data()), call[i].rtp.size(), nullptr,
                       nullptr);
  }
  for (GSocketAddress* a : to) g_object_unref(a);
  g_object_unref(lo);
  g_object_unref(out);
}

struct Probe {
  std::mutex m;
  std::map<guint16, gint64> depay_in;          // by sequence number
  std::vector<std::pair<GstClockTime, gint64>> dec_out;  // PTS, time
};

GstPadProbeReturn DepayIn(GstPad*, GstPadProbeInfo* info, gpointer p) {
  Probe& probe = *static_cast<Probe*>(p);
  GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
  guint8 head[4];
  if (gst_buffer_extract(b, 0, head, 4) == 4) {
    std::lock_guard<std::mutex> lock(probe.m);
    probe.depay_in.emplace(static_cast<guint16>(head[2] << 8 | head[3]), g_get_monotonic_time());
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn DecOut(GstPad*, GstPadProbeInfo* info, gpointer p) {
  Probe& probe = *static_cast<Probe*>(p);
  GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
  const gint64 now = g_get_monotonic_time();
  std::lock_guard<std::mutex> lock(probe.m);
  // A buffer of several frames (a long gap) stands for each of them.
  const gsize frames = gst_buffer_get_size(b) / 480;
  for (gsize k = 0; k < frames; ++k) probe.dec_out.emplace_back(GST_BUFFER_PTS(b) + k * kFrame, now);
  return GST_PAD_PROBE_OK;
}

void AddProbe(GstElement* pipeline, const char* element, const char* pad, GstPadProbeCallback cb, Probe* p) {
  GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), element);
  GstPad* pd = gst_element_get_static_pad(e, pad);
  gst_pad_add_probe(pd, GST_PAD_PROBE_TYPE_BUFFER, cb, p, nullptr);
  gst_object_unref(pd);
  gst_object_unref(e);
}

struct Spread {
  double median, p95, max;
  size_t n;
};
Spread Of(std::vector<double> v) {
  if (v.empty()) return {0, 0, 0, 0};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)], v.back(), v.size()};
}
void Print(const char* what, const Spread& s) {
  std::printf("  %-58s median %7.2f ms  p95 %7.2f ms  max %7.2f ms  (%zu frames)\n", what, s.median, s.p95, s.max,
              s.n);
}

void LatencyRun(const Stream& stream, int latency_ms, int jitter_ms) {
  const std::vector<CallPacket> call = Packetise(stream, 0x11223344);
  Live l = MakeLive(latency_ms, false);
  Probe probe;
  AddProbe(l.pipeline, "depay", "sink", DepayIn, &probe);
  AddProbe(l.pipeline, "dec", "src", DecOut, &probe);
  Play(l);
  std::vector<gint64> sent(call.size());
  const gint64 start = g_get_monotonic_time() + 100000;
  Send(call, {l.port}, start, jitter_ms * 1000, &sent);
  g_usleep(static_cast<gulong>(latency_ms + 500) * 1000);
  // What lorvandec's upstream reports: a synchronised sink plays this much later.
  GstQuery* q = gst_query_new_latency();
  GstClockTime min = 0;
  GstElement* dec = gst_bin_get_by_name(GST_BIN(l.pipeline), "dec");
  GstPad* dec_src = gst_element_get_static_pad(dec, "src");
  if (gst_pad_query(dec_src, q)) gst_query_parse_latency(q, nullptr, &min, nullptr);
  gst_object_unref(dec_src);
  gst_object_unref(dec);
  gst_query_unref(q);
  Stop(l);

  // Frame index of each output by its PTS, from the first frame's.
  std::map<size_t, gint64> out;
  std::lock_guard<std::mutex> lock(probe.m);
  if (probe.dec_out.empty()) {
    std::printf("latency: no output\n");
    return;
  }
  const GstClockTime p0 = probe.dec_out.front().first;
  const size_t f0 = call.front().frame;
  for (const auto& [pts, t] : probe.dec_out)
    out.emplace(f0 + static_cast<size_t>((pts - p0 + kFrame / 2) / kFrame), t);
  std::vector<double> received, elements, lost, lost_next;
  std::vector<bool> was_sent(stream.size(), false);
  std::vector<gint64> sent_at(stream.size(), 0);
  for (size_t i = 0; i < call.size(); ++i) {
    was_sent[call[i].frame] = true;
    sent_at[call[i].frame] = sent[i];
    auto o = out.find(call[i].frame);
    if (o == out.end()) continue;
    received.push_back((o->second - sent[i]) / 1000.0);
    auto d = probe.depay_in.find(static_cast<guint16>(call[i].rtp[2] << 8 | call[i].rtp[3]));
    if (d != probe.depay_in.end()) elements.push_back((o->second - d->second) / 1000.0);
  }
  for (size_t f = f0; f < stream.size(); ++f) {
    if (was_sent[f] || stream[f]) continue;  // a lost frame: its packet was due at its time
    auto o = out.find(f);
    if (o == out.end()) continue;
    lost.push_back((o->second - (start + static_cast<gint64>(f) * kFrameUs)) / 1000.0);
    size_t next = f + 1;
    while (next < stream.size() && !was_sent[next]) ++next;
    if (next < stream.size()) lost_next.push_back((o->second - sent_at[next]) / 1000.0);
  }
  std::printf("latency, rtpjitterbuffer latency=%d ms, send jitter 0-%d ms, %.0f s of call; the pipeline reports "
              "%.1f ms of latency to a synchronised sink:\n",
              latency_ms, jitter_ms, stream.size() * 0.03, min / 1e6);
  Print("sendto() to samples out of lorvandec, packets received", Of(received));
  Print("into rtplorvandepay to out of lorvandec (the elements alone)", Of(elements));
  Print("lost packet due to its concealment out of lorvandec", Of(lost));
  Print("the next packet's sendto() to that concealment out", Of(lost_next));
}

void StreamsRun(const Stream& stream, int n, int latency_ms) {
  const std::vector<CallPacket> call = Packetise(stream, 0x11223344);
  std::vector<Live> lives;
  std::vector<guint16> ports;
  for (int i = 0; i < n; ++i) {
    lives.push_back(MakeLive(latency_ms, true));
    ports.push_back(lives.back().port);
  }
  for (Live& l : lives) Play(l);
  g_usleep(200000);
  const double before = ProcessCpuSeconds();
  double sender = 0;
  const gint64 start = g_get_monotonic_time() + 50000;
  std::thread t([&] {
    const double c0 = ThreadCpuSeconds();
    Send(call, ports, start, 0, nullptr);
    sender = ThreadCpuSeconds() - c0;
  });
  t.join();
  const double wall = (g_get_monotonic_time() - start) / 1e6;
  const double cpu = ProcessCpuSeconds() - before - sender;
  for (Live& l : lives) Stop(l);
  const double audio = stream.size() * 0.03;
  std::printf("streams: %d live pipelines in one process, %.0f s of call each (%.1f s of wall time): %.3f s of CPU "
              "less the sender's %.3f s; per stream %.3f%% of a core, %.1f us per 30 ms frame\n",
              n, audio, wall, cpu, sender, 100.0 * cpu / (n * audio), 1e6 * cpu / (n * audio / 0.03));
}

void LongRun(const Stream& stream) {
  const std::vector<CallPacket> call = Packetise(stream, 0x11223344);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "appsrc name=src format=time caps=\"application/x-rtp,media=audio,clock-rate=8000,payload=4\" ! "
      "rtplorvandepay ! lorvandec ! fakesink sync=false",
      &error);
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  g_object_set(src, "max-bytes", static_cast<guint64>(1) << 30, nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  const double c0 = ProcessCpuSeconds();
  const gint64 w0 = g_get_monotonic_time();
  for (const CallPacket& p : call) {
    GstBuffer* b = gst_buffer_new_memdup(p.rtp.data(), p.rtp.size());
    GST_BUFFER_PTS(b) = p.frame * kFrame;
    gst_app_src_push_buffer(GST_APP_SRC(src), b);
  }
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_message_unref(gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  const double pipeline_cpu = ProcessCpuSeconds() - c0;
  const double wall = (g_get_monotonic_time() - w0) / 1e6;
  gst_object_unref(bus);
  gst_object_unref(src);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);

  // The same frames, lost ones filled in, through the handle API alone.
  lorvan_decoder* d = lorvan_decoder_create(1);
  int16_t pcm[LORVAN_DECODER_FRAME_SAMPLES];
  const double c1 = ProcessCpuSeconds();
  for (const auto& f : stream) {
    if (f) {
      lorvan_decoder_decode(d, f->data(), f->size(), pcm);
    } else {
      lorvan_decoder_decode_lost(d, pcm);
    }
  }
  const double alone = ProcessCpuSeconds() - c1;
  lorvan_decoder_destroy(d);
  const double audio = stream.size() * 0.03;
  std::printf("long: %.0f min of call as fast as it goes: the pipeline %.3f s of CPU (%.3f s wall, %.0fx real "
              "time), lorvan_decoder alone %.3f s: %.2fx the decoder's time, %.3f%% of a core per stream\n",
              audio / 60, pipeline_cpu, wall, audio / wall, alone, pipeline_cpu / alone,
              100.0 * pipeline_cpu / audio);
}

}  // namespace

int main(int argc, char** argv) {
  const double latency_seconds = argc > 1 ? std::atof(argv[1]) : 20;
  const int streams = argc > 2 ? std::atoi(argv[2]) : 16;
  const double stream_seconds = argc > 3 ? std::atof(argv[3]) : 20;
  const double long_minutes = argc > 4 ? std::atof(argv[4]) : 30;
  gst_init(nullptr, nullptr);
  lorvan_register_elements(nullptr);
  LatencyRun(lorvan::bench::ConversationStream(1, static_cast<int>(latency_seconds / 0.03)), 100, 0);
  LatencyRun(lorvan::bench::ConversationStream(2, static_cast<int>(latency_seconds / 0.03)), 200, 20);
  StreamsRun(lorvan::bench::ConversationStream(3, static_cast<int>(stream_seconds / 0.03)), streams, 200);
  LongRun(lorvan::bench::ConversationStream(4, static_cast<int>(long_minutes * 60 / 0.03)));
  return 0;
}
