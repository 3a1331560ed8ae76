// Live pipelines end to end, with the plugin loaded from GST_PLUGIN_PATH as
// a user would: a capture the test writes is sent in real time over
// loopback UDP to udpsrc ! rtpjitterbuffer ! rtplorvandepay ! lorvandec !
// wavenc, and the WAV must hold the samples lorvan-decode gives for the
// capture. The same for frame files through lorvanparse in gst-launch-1.0.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_dir.h"
#include "tools/testing/capture_builder.h"
#include "tools/testing/frames.h"
#include "wav_file.h"

namespace lorvan::test {
namespace {

constexpr uint32_t F = 240;

struct Arrival {
  Bytes rtp;
  double time;  // seconds after the start
};

// About five seconds of a call, in the order and at the times its packets
// arrive: talk spurts of one to three frames a packet at both rates, SID
// frames and pauses with and without the marker, lost packets (one of two
// frames, one that starts a spurt), a packet overtaken by the next, and a
// duplicate.
std::vector<Arrival> Call() {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> jitter(0.0, 0.008);
  std::vector<Arrival> out;
  uint16_t seq = 1000;
  uint32_t ts = 160000;
  const uint32_t first_ts = ts;
  const auto send = [&](const std::vector<Packet>& frames, bool marker, double delay = 0) {
    RtpFields f;
    f.sequence = seq++;
    f.timestamp = ts;
    f.marker = marker;
    out.push_back({Rtp(f, Payload(frames)), 0.1 + (ts - first_ts) / 8000.0 + jitter(rng) + delay});
    ts += static_cast<uint32_t>(frames.size()) * F;
  };
  const auto active = [&](int n, int rate) {
    std::vector<Packet> v;
    for (int i = 0; i < n; ++i) v.push_back(RandomActive(rng, rate));
    return v;
  };
  const auto lose = [&](int frames) {
    ++seq;
    ts += frames * F;
  };
  // A spurt at 6.3 kbit/s, two frames a packet, one of its packets lost.
  for (int i = 0; i < 20; ++i) {
    if (i == 9) {
      lose(2);
    } else {
      send(active(2, 0), i == 0);
    }
  }
  send({RandomSid(rng)}, false);
  ts += 15 * F;  // nothing sent: a pause
  // A spurt at 5.3 kbit/s with packets of one to three frames; one overtaken
  // by the next (40 ms late), one sent twice.
  for (int i = 0; i < 24; ++i) {
    const int n = 1 + static_cast<int>(rng() % 3);
    if (i == 7) {
      send(active(n, 1), false, 0.045);
    } else {
      send(active(n, 1), i == 0);
    }
    if (i == 15) out.push_back({out.back().rtp, out.back().time + 0.004});
  }
  send({RandomSid(rng)}, false);
  send({Untransmitted()}, false);
  ts += 12 * F;
  send({RandomSid(rng)}, false);
  ts += 10 * F;
  lose(1);  // the packet that starts the next spurt
  for (int i = 0; i < 20; ++i) send(active(1, i % 2), false);
  std::stable_sort(out.begin(), out.end(), [](const Arrival& a, const Arrival& b) { return a.time < b.time; });
  return out;
}

Bytes CaptureOf(const std::vector<Arrival>& call) {
  PcapWriter w(DLT_EN10MB);
  Flow flow;
  flow.source = "127.0.0.1";
  flow.destination = "127.0.0.1";
  for (const Arrival& a : call) w.Add(Ethernet(UdpIp(flow, a.rtp)), 1700000000.0 + a.time);
  return w.Finish();
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class EndToEndTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    gst_init(nullptr, nullptr);
    // The pipelines' other elements come from the base and good plugin sets,
    // which a machine with GStreamer's development files may lack.
    std::string missing;
    for (const char* name : {"udpsrc", "rtpjitterbuffer", "wavenc", "filesrc", "filesink"}) {
      if (GstElementFactory* f = gst_element_factory_find(name)) {
        gst_object_unref(f);
      } else {
        missing += std::string(missing.empty() ? "" : ", ") + name;
      }
    }
    if (!missing.empty()) {
      const std::string reason = "no " + missing + " (GStreamer's core and plugin sets: scripts/packages/gstreamer.txt)";
      const char* required = std::getenv("LORVAN_REQUIRE_GSTREAMER_TESTS");
      if (required != nullptr && std::string(required) == "1") FAIL() << reason;
      GTEST_SKIP() << reason;
    }
  }

  // lorvan-decode's samples; `status` 3 for an input that ends inside a frame.
  std::vector<int16_t> Reference(const std::string& input, const std::vector<std::string>& options = {},
                                 int status = 0) {
    std::vector<std::string> args = {LORVAN_DECODE_PROGRAM};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(input);
    args.push_back(Path("reference.wav"));
    const RunResult r = RunProgram(args, dir_);
    EXPECT_EQ(r.status, status) << r.err;
    const Wav w = ReadWav(Path("reference.wav"));
    EXPECT_TRUE(w.ok);
    return w.samples;
  }
};

// What a live run gave: the WAV's samples, the depayloader's counts, and
// the warnings and errors posted.
struct LiveRun {
  std::vector<int16_t> samples;
  std::map<std::string, guint64> stats;
  std::vector<std::string> warnings;
  bool eos = false;
};

// Sends `call` in real time to udpsrc ! rtpjitterbuffer latency=200
// do-lost=true JITTER_OPTIONS ! rtplorvandepay ! lorvandec ! wavenc.
void RunLive(const std::vector<Arrival>& call, const std::string& jitter_options, const std::string& wav,
             LiveRun& run) {
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
  ASSERT_NE(socket, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any_port = g_inet_socket_address_new(loopback, 0);
  ASSERT_TRUE(g_socket_bind(socket, any_port, FALSE, nullptr));
  GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
  const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any_port);
  g_object_unref(loopback);

  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      ("udpsrc name=src caps=\"application/x-rtp,media=audio,clock-rate=8000,payload=4\" ! "
       "rtpjitterbuffer latency=200 do-lost=true " + jitter_options +
       " ! rtplorvandepay name=depay ! lorvandec ! wavenc ! filesink location=" + wav)
          .c_str(),
      &error);
  ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  g_object_set(src, "socket", socket, "close-socket", FALSE, nullptr);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GstBus* bus = gst_element_get_bus(pipeline);
  // A live pipeline's sinks wait for data: wait for the source to play.
  GstState state = GST_STATE_NULL;
  ASSERT_EQ(gst_element_get_state(src, &state, nullptr, 5 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
  ASSERT_EQ(state, GST_STATE_PLAYING);
  gst_object_unref(src);

  // The sender: each packet at its time.
  const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(out, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const double cpu_before = CpuSeconds();
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (const Arrival& a : call) {
    timespec at = start;
    const long long ns = static_cast<long long>(a.time * 1e9) + start.tv_nsec;
    at.tv_sec += ns / 1000000000;
    at.tv_nsec = ns % 1000000000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
    ASSERT_EQ(sendto(out, a.rtp.data(), a.rtp.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(a.rtp.size()));
  }
  close(out);
  g_usleep(600 * 1000);  // past the jitter buffer's latency
  const double seconds = call.back().time + 0.6;
  const double cpu = CpuSeconds() - cpu_before;
  gst_element_send_event(pipeline, gst_event_new_eos());
  std::vector<std::string>& warnings = run.warnings;
  bool& eos = run.eos;
  while (GstMessage* m = gst_bus_timed_pop_filtered(
             bus, 10 * GST_SECOND,
             static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
    const GstMessageType type = GST_MESSAGE_TYPE(m);
    if (type == GST_MESSAGE_WARNING || type == GST_MESSAGE_ERROR) {
      GError* e = nullptr;
      if (type == GST_MESSAGE_WARNING) gst_message_parse_warning(m, &e, nullptr);
      else gst_message_parse_error(m, &e, nullptr);
      warnings.push_back(std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(m))) + ": " + e->message);
      g_error_free(e);
    }
    gst_message_unref(m);
    if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) {
      eos = type == GST_MESSAGE_EOS;
      break;
    }
  }
  GstElement* depay = gst_bin_get_by_name(GST_BIN(pipeline), "depay");
  GstStructure* stats = nullptr;
  g_object_get(depay, "stats", &stats, nullptr);
  gchar* text = gst_structure_to_string(stats);
  std::printf("depayloader: %s\n", text);
  std::printf("the whole pipeline's CPU time, sender included: %.1f ms for %.2f s of call (%.2f%% of a core)\n",
              cpu * 1e3, seconds, 100.0 * cpu / seconds);
  g_free(text);
  for (int i = 0; i < gst_structure_n_fields(stats); ++i) {
    const char* name = gst_structure_nth_field_name(stats, i);
    gst_structure_get_uint64(stats, name, &run.stats[name]);
  }
  gst_structure_free(stats);
  gst_object_unref(depay);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  g_object_unref(socket);

  const Wav live = ReadWav(wav);
  ASSERT_TRUE(live.ok);
  EXPECT_EQ(live.info.samplerate, 8000);
  EXPECT_EQ(live.info.channels, 1);
  run.samples = live.samples;
}

TEST_F(EndToEndTest, ALiveCallOverUdpGivesTheSamplesOfItsCapture) {
  const std::vector<Arrival> call = Call();
  WriteFile(Path("call.pcap"), CaptureOf(call));
  const std::vector<int16_t> reference = Reference(Path("call.pcap"));
  ASSERT_GT(reference.size(), 140u * 240);
  LiveRun run;
  ASSERT_NO_FATAL_FAILURE(RunLive(call, "", Path("live.wav"), run));
  EXPECT_TRUE(run.eos);
  EXPECT_TRUE(run.warnings.empty()) << run.warnings.front();
  EXPECT_EQ(run.stats["lost"], 2u);  // the packets the capture never had
  EXPECT_EQ(run.stats["concealed-in-time"], 0u);  // the next packet followed each loss at once
  ASSERT_EQ(run.samples.size(), reference.size());
  EXPECT_TRUE(run.samples == reference) << "the samples differ";
}

// An outage longer than the jitter buffer's latency. With retransmission on,
// rtpjitterbuffer reports the first missing packet before the next one
// comes: its frame is concealed in time, the rest when the call comes back,
// and the WAV still holds lorvan-decode's samples. After the last packet
// the jitter buffer reports the next one missing too; what is concealed for
// it in time comes after them.
TEST_F(EndToEndTest, AnOutageReportedInTimeIsConcealedThenAndStillGivesTheSamplesOfItsCapture) {
  std::mt19937 rng(99);
  std::vector<Arrival> call;
  for (uint16_t i = 0; i < 100; ++i) {
    RtpFields f;
    f.sequence = static_cast<uint16_t>(500 + i);
    f.timestamp = 4000 + i * F;
    if (i >= 30 && i < 70) continue;  // 1.2 s without a packet
    call.push_back({Rtp(f, Payload({RandomActive(rng, i % 2)})), 0.1 + i * 0.03});
  }
  WriteFile(Path("outage.pcap"), CaptureOf(call));
  const std::vector<int16_t> reference = Reference(Path("outage.pcap"));
  ASSERT_EQ(reference.size(), 100u * 240);
  LiveRun run;
  ASSERT_NO_FATAL_FAILURE(RunLive(call, "do-retransmission=true", Path("outage.wav"), run));
  EXPECT_TRUE(run.eos);
  EXPECT_EQ(run.stats["lost-frames"], 40u);
  EXPECT_EQ(run.stats["over-concealed"], 0u);
  ASSERT_GE(run.samples.size(), reference.size());
  const guint64 after_end = (run.samples.size() - reference.size()) / 240;
  EXPECT_GT(run.stats["concealed-in-time"], after_end) << "nothing concealed in time within the outage";
  EXPECT_TRUE(std::equal(reference.begin(), reference.end(), run.samples.begin())) << "the samples differ";
}

// filesrc ! lorvanparse ! lorvandec ! wavenc ! filesink in gst-launch-1.0,
// for either layout, and for a file that ends inside a frame.
TEST_F(EndToEndTest, AFrameFileThroughTheParserGivesLorvanDecodesSamples) {
  std::mt19937 rng(77);
  std::vector<Packet> frames;
  for (int i = 0; i < 120; ++i) {
    const int kind = i < 40 ? 0 : i < 80 ? 1 : i % 3;
    frames.push_back(kind < 2 ? RandomActive(rng, kind) : i % 5 == 0 ? RandomSid(rng) : Untransmitted());
  }
  struct Case {
    const char* name;
    bool word_aligned;
    size_t cut;  // bytes taken off the end
  };
  for (const Case& c : {Case{"packed", false, 0}, Case{"word-aligned", true, 0}, Case{"truncated", false, 9}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = FrameFile(frames, c.word_aligned);
    if (c.cut > 0) {
      const std::vector<uint8_t> last = FrameFile({RandomActive(rng, 0)}, false);
      file.insert(file.end(), last.begin(), last.end() - static_cast<long>(c.cut));
    }
    WriteFile(Path("frames.bit"), file);
    const std::vector<int16_t> reference =
        Reference(Path("frames.bit"), c.word_aligned ? std::vector<std::string>{"--word-aligned"} : std::vector<std::string>{},
                  c.cut > 0 ? 3 : 0);
    const RunResult r = RunProgram(
        {GST_LAUNCH_PROGRAM, "filesrc", "location=" + Path("frames.bit"), "!", "lorvanparse",
         std::string("layout=") + (c.word_aligned ? "word-aligned" : "packed"), "!", "lorvandec", "!", "wavenc", "!",
         "filesink", "location=" + Path("parsed.wav")},
        dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.cut > 0) {
      EXPECT_NE((r.out + r.err).find("byte " + std::to_string(file.size() - 24 + c.cut) + ": truncated 6.3 kbit/s frame"),
                std::string::npos)
          << r.out << r.err;
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    }
    const Wav parsed = ReadWav(Path("parsed.wav"));
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.samples.size(), frames.size() * 240);
    EXPECT_TRUE(parsed.samples == reference);
  }
}

}  // namespace
}  // namespace lorvan::test
