// rtplorvandepay ! lorvandec in a GstHarness with a test clock: any RTP
// packets, raw buffers, lost-packet events, waits that run out, flushes and
// caps changes (fuzz/gstreamer_input.h), then EOS. Besides the sanitizers'
// findings it stops when the decoder gives PCM that is not whole frames, or
// when a push fails while the pipeline is fine: bad input must not stop it.
#include <gst/check/gstharness.h>
#include <gst/rtp/rtp.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz/gstreamer_input.h"
#include "gstreamer/elements.h"

namespace {

using namespace lorvan::fuzz;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "gstreamer fuzz: %s\n", what);
  std::abort();
}

void SetCaps(GstHarness* h, bool dynamic) {
  const GstRTPPayloadInfo* info = gst_rtp_payload_info_for_pt(4);
  gchar* caps = dynamic ? g_strdup_printf("application/x-rtp, media=audio, clock-rate=8000, payload=96, "
                                          "encoding-name=%s", info->encoding_name)
                        : g_strdup("application/x-rtp, media=audio, clock-rate=8000, payload=4");
  gst_harness_set_src_caps_str(h, caps);
  g_free(caps);
}

void Drain(GstHarness* h) {
  while (GstBuffer* b = gst_harness_try_pull(h)) {
    const gsize size = gst_buffer_get_size(b);
    gst_buffer_unref(b);
    if (size == 0 || size % 480 != 0) Fail("PCM that is not whole frames");
  }
  while (GstEvent* e = gst_harness_try_pull_event(h)) gst_event_unref(e);
}

GstSegment* TimeSegment() {
  static GstSegment s;
  gst_segment_init(&s, GST_FORMAT_TIME);
  return &s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Our elements alone: no system plugin is loaded or scanned.
  g_setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", TRUE);
  g_setenv("GST_PLUGIN_PATH_1_0", "", TRUE);
  g_setenv("GST_REGISTRY_UPDATE", "no", TRUE);
  gst_registry_fork_set_enabled(FALSE);
  gst_init(nullptr, nullptr);
  lorvan_register_elements(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GstHarness* h = gst_harness_new_parse("rtplorvandepay ! lorvandec");
  gst_harness_use_testclock(h);
  gst_harness_set_upstream_latency(h, 200 * GST_MSECOND);
  SetCaps(h, false);
  GstTestClock* clock = gst_harness_get_testclock(h);
  uint16_t seq = 1000;
  uint32_t ts = 80000;
  size_t i = 0;
  const auto have = [&](size_t n) { return size - i >= n; };
  while (have(1)) {
    const uint8_t op = data[i++] % kGstOps;
    if (op == kGstPacket || op == kGstRaw) {
      const size_t header = op == kGstPacket ? 4 : 1;
      if (!have(header) || !have(header + data[i + header - 1])) break;
      const uint8_t* p = data + i;
      const size_t n = p[header - 1];
      GstBuffer* b;
      if (op == kGstPacket) {
        seq = static_cast<uint16_t>(seq + static_cast<int8_t>(p[1]));
        ts += static_cast<uint32_t>(static_cast<int8_t>(p[2]) * 240);
        static const uint8_t types[] = {4, 96, 0, 4};
        b = gst_rtp_buffer_new_allocate(static_cast<guint>(n), 0, 0);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(b, GST_MAP_WRITE, &rtp);
        gst_rtp_buffer_set_marker(&rtp, p[0] & 1);
        gst_rtp_buffer_set_payload_type(&rtp, types[(p[0] >> 1) & 3]);
        gst_rtp_buffer_set_seq(&rtp, seq);
        gst_rtp_buffer_set_timestamp(&rtp, ts);
        gst_rtp_buffer_set_ssrc(&rtp, p[0] & 8 ? 0x55667788 : 0x11223344);
        if (n > 0) memcpy(gst_rtp_buffer_get_payload(&rtp), p + header, n);
        gst_rtp_buffer_unmap(&rtp);
        GST_BUFFER_PTS(b) = p[0] & 16 ? GST_CLOCK_TIME_NONE : gst_util_uint64_scale(ts, GST_SECOND, 8000);
      } else {
        b = n == 0 ? gst_buffer_new() : gst_buffer_new_memdup(p + header, n);
      }
      i += header + n;
      if (gst_harness_push(h, b) != GST_FLOW_OK) Fail("a push failed");
    } else if (op == kGstLost) {
      if (!have(3)) break;
      GstStructure* st = gst_structure_new(
          "GstRTPPacketLost", "seqnum", G_TYPE_UINT, static_cast<guint>(static_cast<uint16_t>(seq + static_cast<int8_t>(data[i]))),
          "timestamp", G_TYPE_UINT64, gst_util_uint64_scale(ts, GST_SECOND, 8000) + data[i + 1] * 5 * GST_MSECOND,
          "duration", G_TYPE_UINT64, data[i + 2] * 5 * GST_MSECOND, nullptr);
      i += 3;
      gst_harness_push_event(h, gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM, st));
    } else if (op == kGstWait) {
      if (gst_test_clock_peek_id_count(clock) > 0) gst_harness_crank_single_clock_wait(h);
    } else if (op == kGstFlush) {
      gst_harness_push_event(h, gst_event_new_flush_start());
      gst_harness_push_event(h, gst_event_new_flush_stop(TRUE));
      gst_harness_push_event(h, gst_event_new_segment(TimeSegment()));
    } else {
      if (!have(1)) break;
      SetCaps(h, data[i++] & 1);
    }
    Drain(h);
  }
  gst_harness_push_event(h, gst_event_new_eos());
  Drain(h);
  gst_object_unref(clock);
  gst_harness_teardown(h);
  return 0;
}
