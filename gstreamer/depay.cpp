// rtplorvandepay: RTP packets of payload type 4 to one buffer a frame, by the
// playout that lorvan-decode gives a capture: sequence gaps become lost
// frames (a gap event of a frame's time each), timestamp jumps untransmitted
// frames. The jitter buffer's lost-packet events count nothing; when no
// packet follows one within the jitter buffer's latency, the frames it
// covers are concealed then, and the next packet fills in only the rest.
#include <gst/rtp/rtp.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "gstreamer/elements.h"
#include "gstreamer/warnings.h"
#include "lorvan/decoder.h"
#include "tools/io/playout.h"
#include "tools/io/rtp.h"

namespace {

GST_DEBUG_CATEGORY_STATIC(lorvan_depay_debug);
#define GST_CAT_DEFAULT lorvan_depay_debug

using lorvan::tools::FrameSource;
using lorvan::tools::LivePlayout;
using lorvan::tools::PacketKind;
using lorvan::tools::PlayoutOptions;
using lorvan::tools::StreamCounts;
using lorvan::tools::StreamFrame;

constexpr int kStaticPayloadType = 4;
constexpr int kClockRate = 8000;
constexpr GstClockTime kFrameTime = 30 * GST_MSECOND;
// How long a lost-packet event waits for the next packet when the latency
// query says nothing: rtpjitterbuffer's own default latency.
constexpr GstClockTime kDefaultWait = 200 * GST_MSECOND;
// rtpjitterbuffer estimates a lost packet's time from the packets' spacing,
// which comes out a little short (29 ms for a 30 ms frame).
constexpr GstClockTime kEstimateSlack = 5 * GST_MSECOND;

PlayoutOptions LiveOptions() {
  PlayoutOptions o;
  o.window = 1;  // the jitter buffer in front has put the packets in order
  o.max_frames = INT64_MAX;
  return o;
}

struct DepayState {
  std::unique_ptr<LivePlayout> playout = std::make_unique<LivePlayout>(LiveOptions());
  std::vector<StreamFrame> frames;
  StreamCounts before;  // of the streams before the current one
  int payload_type = kStaticPayloadType;
  bool have_ssrc = false;
  guint32 ssrc = 0;
  bool new_stream = true;  // the next frame starts a stream
  guint64 not_rtp = 0;
  guint64 lost_events = 0;
  guint64 ssrc_changes = 0;
  GstClockTime next_pts = GST_CLOCK_TIME_NONE;  // after the last frame pushed
  // Lost-packet events since the last packet: the end of the time they
  // cover, and the wait for the next packet.
  GstClockTime lost_until = GST_CLOCK_TIME_NONE;
  GstClockID wait = nullptr;
  guint64 concealed_ahead = 0;     // frames concealed in time the next packet's fill-in replaces
  guint64 concealed_in_time = 0;
  guint64 over_concealed = 0;      // concealed in time past what the next packet showed missing
  lorvan_gst::WarningThrottle warnings;
};

void Add(StreamCounts& to, const StreamCounts& c) {
  to.packets += c.packets;
  to.decoded += c.decoded;
  to.empty += c.empty;
  to.other_payload += c.other_payload;
  to.duplicated += c.duplicated;
  to.late += c.late;
  to.stray += c.stray;
  to.malformed += c.malformed;
  to.reordered += c.reordered;
  to.lost += c.lost;
  to.restarts += c.restarts;
  to.timestamp_faults += c.timestamp_faults;
  to.gaps_shortened += c.gaps_shortened;
  to.gaps_cut_to_arrival += c.gaps_cut_to_arrival;
  for (int i = 0; i < 4; ++i) to.frames_by_field[i] += c.frames_by_field[i];
  to.pause_frames += c.pause_frames;
  to.lost_frames += c.lost_frames;
}

}  // namespace

struct LorvanRtpDepay {
  GstRTPBaseDepayload parent;
  DepayState* state;
};
struct LorvanRtpDepayClass {
  GstRTPBaseDepayloadClass parent_class;
};

G_DEFINE_TYPE(LorvanRtpDepay, lorvan_rtp_depay, GST_TYPE_RTP_BASE_DEPAYLOAD)

namespace {

enum { PROP_0, PROP_STATS };

LorvanRtpDepay* Self(gpointer p) { return reinterpret_cast<LorvanRtpDepay*>(p); }

StreamCounts Totals(const DepayState& s) {
  StreamCounts c = s.before;
  Add(c, s.playout->counts());
  return c;
}

GstStructure* Stats(const DepayState& s) {
  const StreamCounts c = Totals(s);
  return gst_structure_new(
      "rtplorvandepay-stats", "packets", G_TYPE_UINT64, c.packets + s.not_rtp, "decoded", G_TYPE_UINT64, c.decoded,
      "empty", G_TYPE_UINT64, c.empty, "other-payload", G_TYPE_UINT64, c.other_payload, "duplicated",
      G_TYPE_UINT64, c.duplicated, "late", G_TYPE_UINT64, c.late, "stray", G_TYPE_UINT64, c.stray, "malformed",
      G_TYPE_UINT64, c.malformed, "not-rtp", G_TYPE_UINT64, s.not_rtp, "reordered", G_TYPE_UINT64, c.reordered,
      "lost", G_TYPE_UINT64, c.lost, "restarts", G_TYPE_UINT64, c.restarts + s.ssrc_changes, "timestamp-faults",
      G_TYPE_UINT64, c.timestamp_faults, "gaps-shortened", G_TYPE_UINT64, c.gaps_shortened, "gaps-cut-to-arrival",
      G_TYPE_UINT64, c.gaps_cut_to_arrival, "frames",
      G_TYPE_UINT64,
      c.frames_by_field[0] + c.frames_by_field[1] + c.frames_by_field[2] + c.frames_by_field[3], "pause-frames",
      G_TYPE_UINT64, c.pause_frames, "lost-frames", G_TYPE_UINT64, c.lost_frames, "lost-events", G_TYPE_UINT64,
      s.lost_events, "concealed-in-time", G_TYPE_UINT64, s.concealed_in_time, "over-concealed", G_TYPE_UINT64,
      s.over_concealed, nullptr);
}

// A fault count for the warning: what a sound stream never has.
void NoteFaults(LorvanRtpDepay* self) {
  DepayState& s = *self->state;
  const StreamCounts c = Totals(s);
  const uint64_t faults = c.malformed + s.not_rtp + c.other_payload + c.stray + c.restarts + s.ssrc_changes +
                          c.timestamp_faults + c.gaps_cut_to_arrival;
  s.warnings.Note(GST_ELEMENT(self), [&] {
    return g_strdup_printf("unusable or unexpected RTP so far: %" G_GUINT64_FORMAT " malformed (a payload cut inside "
                           "a frame, bad padding or header), %" G_GUINT64_FORMAT " not RTP, %" G_GUINT64_FORMAT
                           " of another payload type, %" G_GUINT64_FORMAT " far out of sequence, %" G_GUINT64_FORMAT
                           " sender restarts, %" G_GUINT64_FORMAT " timestamp faults, %" G_GUINT64_FORMAT
                           " gaps cut to the time that passed; of %" G_GUINT64_FORMAT " packets",
                           c.malformed, s.not_rtp, c.other_payload, c.stray, c.restarts + s.ssrc_changes,
                           c.timestamp_faults, c.gaps_cut_to_arrival, c.packets + s.not_rtp);
  }, faults);
}

// A new stream: what the playout holds goes, and the next frame resets the decoder.
void StartStream(DepayState& s) {
  Add(s.before, s.playout->counts());
  s.playout = std::make_unique<LivePlayout>(LiveOptions());
  s.new_stream = true;
  s.concealed_ahead = 0;
}

void CancelWait(DepayState& s) {
  if (s.wait != nullptr) {
    gst_clock_id_unschedule(s.wait);
    gst_clock_id_unref(s.wait);
    s.wait = nullptr;
  }
  s.lost_until = GST_CLOCK_TIME_NONE;
}

GstFlowReturn PushFrames(LorvanRtpDepay* self, GstClockTime pts, guint32 rtp_time) {
  DepayState& s = *self->state;
  GstRTPBaseDepayload* base = GST_RTP_BASE_DEPAYLOAD(self);
  GstFlowReturn ret = GST_FLOW_OK;
  for (const StreamFrame& f : s.frames) {
    if (s.concealed_ahead > 0) {
      if (f.source != FrameSource::Received) {
        --s.concealed_ahead;  // already concealed when its time came
        continue;
      }
      GST_OBJECT_LOCK(self);
      s.over_concealed += s.concealed_ahead;
      GST_OBJECT_UNLOCK(self);
      s.concealed_ahead = 0;
    }
    GstClockTime t = GST_CLOCK_TIME_IS_VALID(s.next_pts) ? s.next_pts : 0;
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
      // Frames before the packet's own (a gap) come before its time.
      const gint64 offset = static_cast<gint32>(f.timestamp - rtp_time) * static_cast<gint64>(GST_SECOND) / kClockRate;
      t = offset < 0 && static_cast<GstClockTime>(-offset) > pts ? 0 : pts + offset;
    }
    s.next_pts = t + kFrameTime;
    if (f.source == FrameSource::Lost) {
      // Time without data: lorvandec conceals it as a lost frame.
      if (!gst_pad_push_event(GST_RTP_BASE_DEPAYLOAD_SRCPAD(base), gst_event_new_gap(t, kFrameTime)))
        GST_DEBUG_OBJECT(self, "gap event not handled downstream");
      continue;
    }
    const gsize size = static_cast<gsize>(lorvan_frame_bytes(f.bytes[0]));
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_fill(buffer, 0, f.bytes.data(), size);
    GST_BUFFER_PTS(buffer) = t;
    GST_BUFFER_DURATION(buffer) = kFrameTime;
    if (f.restart || s.new_stream) {
      GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_RESYNC);
      GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
      s.new_stream = false;
    }
    ret = gst_rtp_base_depayload_push(base, buffer);
    if (ret != GST_FLOW_OK) break;
  }
  s.frames.clear();
  return ret;
}

// Buffers that are no RTP at all never reach the base class, which would
// post a warning for each; in a buffer list as well as alone.
bool CountIfUnusable(LorvanRtpDepay* self, GstBuffer* buffer) {
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return true;
  lorvan::tools::RtpHeader h;
  const lorvan::tools::RtpStatus status = lorvan::tools::ParseRtp(map.data, map.size, false, h);
  gst_buffer_unmap(buffer, &map);
  if (status == lorvan::tools::RtpStatus::Rtp && h.problem == lorvan::tools::RtpProblem::None) return false;
  DepayState& s = *self->state;
  GST_OBJECT_LOCK(self);
  if (status == lorvan::tools::RtpStatus::Rtp) {
    s.playout->Malformed();
  } else {
    ++s.not_rtp;
  }
  GST_OBJECT_UNLOCK(self);
  return true;
}

gboolean DropUnusable(GstBuffer** buffer, guint, gpointer user_data) {
  if (CountIfUnusable(Self(user_data), *buffer)) {
    gst_buffer_unref(*buffer);
    *buffer = nullptr;  // taken out of the list
  }
  return TRUE;
}

GstPadProbeReturn FilterProbe(GstPad*, GstPadProbeInfo* info, gpointer user_data) {
  LorvanRtpDepay* self = Self(user_data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    const guint64 before = self->state->not_rtp + self->state->playout->counts().malformed;
    GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    GST_PAD_PROBE_INFO_DATA(info) = list;
    gst_buffer_list_foreach(list, DropUnusable, self);
    if (self->state->not_rtp + self->state->playout->counts().malformed != before) NoteFaults(self);
    return gst_buffer_list_length(list) == 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
  }
  if (!CountIfUnusable(self, GST_PAD_PROBE_INFO_BUFFER(info))) return GST_PAD_PROBE_OK;
  NoteFaults(self);
  return GST_PAD_PROBE_DROP;
}

GstBuffer* ProcessRtpPacket(GstRTPBaseDepayload* base, GstRTPBuffer* rtp) {
  LorvanRtpDepay* self = Self(base);
  DepayState& s = *self->state;
  const guint32 ssrc = gst_rtp_buffer_get_ssrc(rtp);
  lorvan::tools::RtpHeader h;
  h.payload_type = gst_rtp_buffer_get_payload_type(rtp);
  h.marker = gst_rtp_buffer_get_marker(rtp);
  h.sequence = gst_rtp_buffer_get_seq(rtp);
  h.timestamp = gst_rtp_buffer_get_timestamp(rtp);
  h.ssrc = ssrc;
  h.payload = static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(rtp));
  h.payload_size = gst_rtp_buffer_get_payload_len(rtp);
  // When it came, on the pipeline's clock: as a capture's packet times do,
  // it bounds what timestamps running ahead can fill in.
  double arrival = std::numeric_limits<double>::quiet_NaN();
  if (GstClock* clock = gst_element_get_clock(GST_ELEMENT(self))) {
    arrival = static_cast<double>(gst_clock_get_time(clock)) / GST_SECOND;
    gst_object_unref(clock);
  }

  GST_OBJECT_LOCK(self);
  CancelWait(s);
  if (s.have_ssrc && ssrc != s.ssrc) {
    StartStream(s);  // another sender: a new stream
    ++s.ssrc_changes;
  }
  s.have_ssrc = true;
  s.ssrc = ssrc;
  PacketKind kind = PacketKind::Other;
  if (!lorvan::tools::ClassifyPacket(h, s.payload_type, kind)) {
    s.playout->Malformed();
  } else {
    lorvan::tools::PlayoutPacket p;
    p.sequence = h.sequence;
    p.timestamp = h.timestamp;
    p.marker = h.marker;
    p.kind = kind;
    p.payload = h.payload;
    p.payload_size = h.payload_size;
    p.arrival = arrival;
    s.playout->Arrive(p, s.frames);
    s.playout->PlayReady(s.frames);
  }
  GST_OBJECT_UNLOCK(self);
  NoteFaults(self);
  PushFrames(self, GST_BUFFER_PTS(rtp->buffer), h.timestamp);
  return nullptr;
}

gboolean SetCaps(GstRTPBaseDepayload* base, GstCaps* caps) {
  LorvanRtpDepay* self = Self(base);
  const GstStructure* st = gst_caps_get_structure(caps, 0);
  gint pt = kStaticPayloadType;
  gst_structure_get_int(st, "payload", &pt);
  GST_OBJECT_LOCK(self);
  self->state->payload_type = pt;
  GST_OBJECT_UNLOCK(self);
  base->clock_rate = kClockRate;
  GstCaps* src = gst_caps_from_string(LORVAN_FRAME_CAPS);
  const gboolean ok = gst_pad_set_caps(GST_RTP_BASE_DEPAYLOAD_SRCPAD(base), src);
  gst_caps_unref(src);
  return ok;
}

// The jitter buffer's estimate of what was lost can be wrong (one 60 ms loss
// can come as 32 ms and 0 ms): the frames are counted from the sequence
// numbers and timestamps of the packet after the loss, which mostly follows
// the event at once. Only when none comes within the jitter buffer's latency
// are the frames the events cover concealed in time (WaitOver); each event
// starts the wait again.
gboolean WaitOver(GstClock*, GstClockTime, GstClockID id, gpointer user_data) {
  LorvanRtpDepay* self = Self(user_data);
  GstRTPBaseDepayload* base = GST_RTP_BASE_DEPAYLOAD(self);
  DepayState& s = *self->state;
  GST_PAD_STREAM_LOCK(base->sinkpad);
  std::vector<GstClockTime> gaps;
  GST_OBJECT_LOCK(self);
  if (s.wait == id && GST_CLOCK_TIME_IS_VALID(s.next_pts) && GST_CLOCK_TIME_IS_VALID(s.lost_until)) {
    // Whole frames only: an estimate too long must not take a frame that arrives.
    while (s.next_pts + kFrameTime <= s.lost_until + kEstimateSlack && s.concealed_ahead < 2000) {
      gaps.push_back(s.next_pts);
      s.next_pts += kFrameTime;
      ++s.concealed_ahead;
      ++s.concealed_in_time;
    }
    gst_clock_id_unref(s.wait);
    s.wait = nullptr;
    s.lost_until = GST_CLOCK_TIME_NONE;
  }
  GST_OBJECT_UNLOCK(self);
  for (GstClockTime t : gaps) gst_pad_push_event(GST_RTP_BASE_DEPAYLOAD_SRCPAD(base), gst_event_new_gap(t, kFrameTime));
  GST_PAD_STREAM_UNLOCK(base->sinkpad);
  return TRUE;
}

GstClockTime UpstreamLatency(GstRTPBaseDepayload* base) {
  GstQuery* q = gst_query_new_latency();
  GstClockTime min = 0;
  gboolean live = FALSE;
  if (gst_pad_peer_query(base->sinkpad, q)) gst_query_parse_latency(q, &live, &min, nullptr);
  gst_query_unref(q);
  return min > 0 && GST_CLOCK_TIME_IS_VALID(min) ? min : kDefaultWait;
}

gboolean PacketLost(GstRTPBaseDepayload* base, GstEvent* event) {
  LorvanRtpDepay* self = Self(base);
  DepayState& s = *self->state;
  GstClockTime timestamp = GST_CLOCK_TIME_NONE, duration = 0;
  const GstStructure* st = gst_event_get_structure(event);
  gst_structure_get_clock_time(st, "timestamp", &timestamp);
  gst_structure_get_clock_time(st, "duration", &duration);
  const GstClockTime wait = UpstreamLatency(base);
  GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
  GST_OBJECT_LOCK(self);
  ++s.lost_events;
  if (GST_CLOCK_TIME_IS_VALID(timestamp) && GST_CLOCK_TIME_IS_VALID(duration) && clock != nullptr) {
    const GstClockTime until = timestamp + duration;
    const GstClockTime lost_until =
        GST_CLOCK_TIME_IS_VALID(s.lost_until) ? std::max(s.lost_until, until) : until;
    CancelWait(s);
    s.lost_until = lost_until;
    s.wait = gst_clock_new_single_shot_id(clock, gst_clock_get_time(clock) + wait);
    gst_clock_id_wait_async(s.wait, WaitOver, gst_object_ref(self), gst_object_unref);
  }
  GST_OBJECT_UNLOCK(self);
  if (clock != nullptr) gst_object_unref(clock);
  return TRUE;
}

gboolean HandleEvent(GstRTPBaseDepayload* base, GstEvent* event) {
  LorvanRtpDepay* self = Self(base);
  DepayState& s = *self->state;
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_START:
      GST_OBJECT_LOCK(self);
      CancelWait(s);
      GST_OBJECT_UNLOCK(self);
      break;
    case GST_EVENT_FLUSH_STOP:
      GST_OBJECT_LOCK(self);
      CancelWait(s);
      StartStream(s);
      s.have_ssrc = false;
      GST_OBJECT_UNLOCK(self);
      break;
    case GST_EVENT_EOS:
      GST_OBJECT_LOCK(self);
      CancelWait(s);
      s.playout->Finish(s.frames);
      GST_OBJECT_UNLOCK(self);
      PushFrames(self, GST_CLOCK_TIME_NONE, 0);
      s.warnings.Flush(GST_ELEMENT(self));
      break;
    default:
      break;
  }
  return GST_RTP_BASE_DEPAYLOAD_CLASS(lorvan_rtp_depay_parent_class)->handle_event(base, event);
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
  LorvanRtpDepay* self = Self(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    GST_OBJECT_LOCK(self);
    DepayState fresh;
    fresh.payload_type = self->state->payload_type;
    std::swap(*self->state, fresh);
    GST_OBJECT_UNLOCK(self);
  }
  const GstStateChangeReturn ret = GST_ELEMENT_CLASS(lorvan_rtp_depay_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    GST_OBJECT_LOCK(self);
    CancelWait(*self->state);
    GST_OBJECT_UNLOCK(self);
    self->state->warnings.Flush(element);
  }
  return ret;
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  LorvanRtpDepay* self = Self(object);
  switch (id) {
    case PROP_STATS:
      GST_OBJECT_LOCK(self);
      g_value_take_boxed(value, Stats(*self->state));
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void Finalize(GObject* object) {
  delete Self(object)->state;
  G_OBJECT_CLASS(lorvan_rtp_depay_parent_class)->finalize(object);
}

GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(LORVAN_FRAME_CAPS));

// Payload type 4, and a dynamic one under the encoding name GStreamer's own
// table gives payload type 4.
GstCaps* SinkCaps() {
  const GstRTPPayloadInfo* info = gst_rtp_payload_info_for_pt(kStaticPayloadType);
  GstCaps* caps = gst_caps_from_string(
      "application/x-rtp, media = (string) audio, clock-rate = (int) 8000, payload = (int) 4");
  if (info != nullptr && info->encoding_name != nullptr) {
    GstCaps* dynamic = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "clock-rate",
                                           G_TYPE_INT, kClockRate, "encoding-name", G_TYPE_STRING,
                                           info->encoding_name, nullptr);
    GValue range = G_VALUE_INIT;
    g_value_init(&range, GST_TYPE_INT_RANGE);
    gst_value_set_int_range(&range, 96, 127);
    gst_caps_set_value(dynamic, "payload", &range);
    g_value_unset(&range);
    gst_caps_append(caps, dynamic);
  }
  return caps;
}

}  // namespace

static void lorvan_rtp_depay_class_init(LorvanRtpDepayClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstRTPBaseDepayloadClass* depay_class = GST_RTP_BASE_DEPAYLOAD_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(lorvan_depay_debug, "rtplorvandepay", 0, "lorvan RTP depayloader");

  object_class->get_property = GetProperty;
  object_class->finalize = Finalize;
  g_object_class_install_property(
      object_class, PROP_STATS,
      g_param_spec_boxed(
          "stats", "Statistics",
          "Packets by what became of them (decoded, empty, other-payload, duplicated, late, stray, malformed, "
          "not-rtp), and lost packets, reordered packets, sender restarts, timestamp faults, gaps shortened, gaps "
          "cut to the time that passed on the clock, "
          "frames received, pause and lost frames filled in, lost-packet events seen, frames concealed in time "
          "(no packet followed an event within the jitter buffer's latency) and those of them past what the next "
          "packet showed missing",
          GST_TYPE_STRUCTURE, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

  GstCaps* sink_caps = SinkCaps();
  gst_element_class_add_pad_template(element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink_caps));
  gst_caps_unref(sink_caps);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "lorvan RTP depayloader", "Codec/Depayloader/Network/RTP",
      "Splits RTP payloads of payload type 4 (or a dynamic one) into one buffer a 30 ms frame, timestamped from "
      "the RTP timestamp. Sequence gaps become lost frames (a 30 ms gap event each) and timestamp jumps "
      "untransmitted frames, by the rules lorvan-decode plays a capture out with; a sender restart or a new SSRC flags the "
      "next frame RESYNC. Expects rtpjitterbuffer in front: packets that come after a later one are late",
      "lorvan");

  element_class->change_state = ChangeState;
  depay_class->set_caps = SetCaps;
  depay_class->process_rtp_packet = ProcessRtpPacket;
  depay_class->packet_lost = PacketLost;
  depay_class->handle_event = HandleEvent;
}

static void lorvan_rtp_depay_init(LorvanRtpDepay* self) {
  self->state = new DepayState();
  GstRTPBaseDepayload* base = GST_RTP_BASE_DEPAYLOAD(self);
  gst_pad_add_probe(base->sinkpad,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    FilterProbe, self, nullptr);
}
