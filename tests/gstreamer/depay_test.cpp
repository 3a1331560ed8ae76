// rtplorvandepay in a GstHarness: packets in, one buffer a frame out.
#include <gst/check/gstharness.h>
#include <gst/rtp/rtp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gst_test_support.h"
#include "tools/testing/capture_builder.h"
#include "tools/testing/frames.h"

namespace lorvan::test {
namespace {

constexpr uint32_t F = 240;
constexpr GstClockTime kFrame = 30 * GST_MSECOND;
const char* const kCaps = "application/x-rtp, media=audio, clock-rate=8000, payload=4";

// A packet in arrival order. Its frames are SID frames whose second byte is
// the id the expected output shows for them.
struct Sent {
  uint16_t sequence;
  uint32_t timestamp;
  std::vector<int> ids;
  bool marker = false;
  uint8_t payload_type = 4;
  uint32_t ssrc = 0x11223344;
  Bytes payload_override{};  // sent instead of the ids' frames when not empty
};
Sent Marked(uint16_t sequence, uint32_t timestamp, std::vector<int> ids) {
  Sent s{sequence, timestamp, std::move(ids)};
  s.marker = true;
  return s;
}

Bytes SidPayload(const std::vector<int>& ids) {
  Bytes out;
  for (int id : ids) out.insert(out.end(), {0x02, static_cast<uint8_t>(id), 0, 0});
  return out;
}

GstBuffer* Buffer(const Bytes& bytes, GstClockTime pts) {
  GstBuffer* b = bytes.empty() ? gst_buffer_new() : gst_buffer_new_memdup(bytes.data(), bytes.size());
  GST_BUFFER_PTS(b) = pts;
  return b;
}

GstBuffer* RtpBuffer(const Sent& s) {
  RtpFields f;
  f.payload_type = s.payload_type;
  f.marker = s.marker;
  f.sequence = s.sequence;
  f.timestamp = s.timestamp;
  f.ssrc = s.ssrc;
  return Buffer(Rtp(f, s.payload_override.empty() ? SidPayload(s.ids) : s.payload_override),
                gst_util_uint64_scale(s.timestamp, GST_SECOND, 8000));
}

// "1 2 L P 3!": SID frames by id, L a lost frame (a gap event of a frame's
// time), P an untransmitted frame; "!" marks a frame flagged as a new stream.
std::string Describe(GstBuffer* b) {
  GstMapInfo map;
  gst_buffer_map(b, &map, GST_MAP_READ);
  std::string s = map.size == 1 ? "P" : std::to_string(map.data[1]);
  gst_buffer_unmap(b, &map);
  if (GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_RESYNC)) s += "!";
  return s;
}

// Buffers and gap events in the order they were pushed: the harness queues
// them apart, so each is placed by its time.
std::string PullAll(GstHarness* h) {
  std::vector<std::pair<GstClockTime, std::string>> items;
  while (GstBuffer* b = gst_harness_try_pull(h)) {
    items.emplace_back(GST_BUFFER_PTS(b), Describe(b));
    gst_buffer_unref(b);
  }
  while (GstEvent* e = gst_harness_try_pull_event(h)) {
    if (GST_EVENT_TYPE(e) == GST_EVENT_GAP) {
      GstClockTime t, d;
      gst_event_parse_gap(e, &t, &d);
      items.emplace_back(t, d == kFrame ? "L" : "L(" + std::to_string(d) + ")");
    }
    gst_event_unref(e);
  }
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : " ") + item.second;
  return out;
}

guint64 Stat(GstHarness* h, const char* name) {
  GstStructure* st = nullptr;
  g_object_get(h->element, "stats", &st, nullptr);
  guint64 v = 0;
  gst_structure_get_uint64(st, name, &v);
  gst_structure_free(st);
  return v;
}

class DepayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGstreamer();
    h_ = gst_harness_new("rtplorvandepay");
    gst_harness_set_src_caps_str(h_, kCaps);
  }
  void TearDown() override { gst_harness_teardown(h_); }
  std::string Run(const std::vector<Sent>& packets) {
    for (const Sent& s : packets) EXPECT_EQ(gst_harness_push(h_, RtpBuffer(s)), GST_FLOW_OK);
    return PullAll(h_);
  }
  GstHarness* h_ = nullptr;
};

TEST_F(DepayTest, PlaysPacketsOutByTheCapturePlayoutRules) {
  struct Case {
    const char* name;
    std::vector<Sent> packets;
    const char* frames;
  };
  const Case cases[] = {
      {"several frames a packet", {{1, 0, {1, 2}}, {2, 2 * F, {3}}}, "1! 2 3"},
      {"a lost packet of two frames", {{1, 0, {1, 2}}, {3, 4 * F, {5, 6}}}, "1! 2 L L 5 6"},
      {"a pause: the timestamp jumps, the marker starts the spurt", {{1, 0, {1}}, Marked(2, 4 * F, {2})},
       "1! P P P 2"},
      // Without the marker the spurt began with the lost packet, after the pause.
      {"a loss after a pause", {{1, 0, {1}}, {3, 5 * F, {3}}}, "1! P P P L 3"},
      {"a loss before a pause", {{1, 0, {1}}, Marked(3, 5 * F, {3})}, "1! L P P P 3"},
      {"a duplicate", {{1, 0, {1}}, {1, 0, {1}}, {2, F, {2}}}, "1! 2"},
      // Behind the jitter buffer a packet after a later one has lost its place.
      {"reordered after the jitter buffer", {{1, 0, {1}}, {3, 2 * F, {3}}, {2, F, {2}}, {4, 3 * F, {4}}},
       "1! L 3 4"},
      {"an empty payload holds its place", {{1, 0, {1}}, {2, F, {}}, {3, 2 * F, {3}}}, "1! P 3"},
      {"RTP of another payload type holds its place",
       {{1, 0, {1}}, {2, F, {7}, false, 101}, {3, 2 * F, {3}}},
       "1! P 3"},
      {"a payload cut inside a frame is lost",
       {{1, 0, {1}}, {2, F, {}, false, 4, 0x11223344, {0x02, 9, 0}}, {3, 2 * F, {3}}},
       "1! L 3"},
      {"a sender that restarts its sequence numbers",
       {{100, 0, {1}}, {101, F, {2}}, {9000, 77777, {3}}, {9001, 77777 + F, {4}}, {9003, 77777 + 3 * F, {6}}},
       "1! 2 3! 4 L 6"},
      {"a new SSRC", {{1, 0, {1}}, {2, F, {2}}, {50, 5000, {3}, false, 4, 0x55667788}}, "1! 2 3!"},
      {"a stray sequence number", {{1, 0, {1}}, {40000, F, {9}}, {2, F, {2}}}, "1! 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    EXPECT_EQ(Run(c.packets), c.frames);
  }
}

TEST_F(DepayTest, GivesEachFrameItsKindsLengthAndItsTime) {
  std::mt19937 rng(7);
  const std::vector<Packet> frames = {RandomActive(rng, 0), RandomActive(rng, 1), RandomSid(rng), Untransmitted()};
  RtpFields f;
  f.sequence = 5;
  f.timestamp = 8000;  // one second in
  ASSERT_EQ(gst_harness_push(h_, Buffer(Rtp(f, Payload(frames)), GST_SECOND)), GST_FLOW_OK);
  // The next packet after a lost one: the lost frame's time is before it.
  f.sequence = 7;
  f.timestamp = 8000 + 5 * F;
  ASSERT_EQ(gst_harness_push(h_, Buffer(Rtp(f, Payload({RandomSid(rng)})), GST_SECOND + 5 * kFrame)), GST_FLOW_OK);
  const size_t sizes[] = {24, 20, 4, 1, 4};
  const GstClockTime times[] = {0, 1, 2, 3, 5};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    GstBuffer* b = gst_harness_pull(h_);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(gst_buffer_get_size(b), sizes[i]);
    EXPECT_EQ(GST_BUFFER_PTS(b), GST_SECOND + times[i] * kFrame);
    EXPECT_EQ(GST_BUFFER_DURATION(b), kFrame);
    if (i < 4) {
      Bytes expected(frames[i].begin(), frames[i].begin() + sizes[i]);
      GstMapInfo map;
      gst_buffer_map(b, &map, GST_MAP_READ);
      EXPECT_EQ(Bytes(map.data, map.data + map.size), expected);
      gst_buffer_unmap(b, &map);
    }
    gst_buffer_unref(b);
  }
  int gaps = 0;
  while (GstEvent* e = gst_harness_try_pull_event(h_)) {
    if (GST_EVENT_TYPE(e) == GST_EVENT_GAP) {
      GstClockTime t, d;
      gst_event_parse_gap(e, &t, &d);
      EXPECT_EQ(t, GST_SECOND + 4 * kFrame);
      EXPECT_EQ(d, kFrame);
      ++gaps;
    }
    gst_event_unref(e);
  }
  EXPECT_EQ(gaps, 1);
  GstCaps* caps = gst_pad_get_current_caps(h_->sinkpad);
  GstCaps* want = gst_caps_from_string("audio/x-lorvan, rate=8000, channels=1");
  EXPECT_TRUE(gst_caps_is_equal(caps, want));
  gst_caps_unref(caps);
  gst_caps_unref(want);
}

GstEvent* LostEvent(guint seqnum, GstClockTime timestamp, GstClockTime duration) {
  GstStructure* st = gst_structure_new("GstRTPPacketLost", "seqnum", G_TYPE_UINT, seqnum, "timestamp", G_TYPE_UINT64,
                                       timestamp, "duration", G_TYPE_UINT64, duration, nullptr);
  return gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM, st);
}

// rtpjitterbuffer's estimate of a loss can be wrong: a 60 ms loss (one packet
// of two frames) as one event of 32 ms and one of 0 ms. The frames come from
// the sequence numbers and timestamps all the same.
TEST_F(DepayTest, CountsLostFramesFromSequenceNumbersNotFromLossEvents) {
  ASSERT_EQ(gst_harness_push(h_, RtpBuffer({1, 0, {1, 2}})), GST_FLOW_OK);
  EXPECT_TRUE(gst_harness_push_event(h_, LostEvent(2, 60 * GST_MSECOND, 32 * GST_MSECOND)));
  EXPECT_TRUE(gst_harness_push_event(h_, LostEvent(2, 92 * GST_MSECOND, 0)));
  ASSERT_EQ(gst_harness_push(h_, RtpBuffer({3, 4 * F, {5, 6}})), GST_FLOW_OK);
  // Two lost frames of 30 ms each, from the packets: no gap of the events' own.
  EXPECT_EQ(PullAll(h_), "1! 2 L L 5 6");
  EXPECT_EQ(Stat(h_, "lost-events"), 2u);
}

// When no packet follows the lost-packet events within the jitter buffer's
// latency, the whole frames they cover are concealed then; the next packet
// fills in only what is left, by its sequence number and timestamp.
TEST_F(DepayTest, ConcealsInTimeWhenNoPacketFollowsALossWithinTheLatency) {
  struct Case {
    const char* name;
    std::vector<std::pair<GstClockTime, GstClockTime>> events;  // timestamp, duration in ms
    bool packet_in_time;  // the next packet comes before the wait is over
    const char* before;   // pushed when the wait is over
    const char* after;    // pushed for the next packet
    guint64 over;
  };
  const Case cases[] = {
      {"the next packet follows at once", {{60, 60}}, true, "1! 2", "L L 5 6", 0},
      {"an estimate that is right", {{60, 60}}, false, "1! 2 L L", "5 6", 0},
      {"60 ms as 32 ms and 0 ms: whole frames only", {{60, 32}, {92, 0}}, false, "1! 2 L", "L 5 6", 0},
      {"two packets' time estimated a little short, as rtpjitterbuffer does", {{60, 29}, {89, 29}}, false,
       "1! 2 L L", "5 6", 0},
      {"an estimate too long", {{60, 90}}, false, "1! 2 L L L", "5 6", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    gst_harness_use_testclock(h_);
    gst_harness_set_upstream_latency(h_, 200 * GST_MSECOND);
    GstTestClock* clock = gst_harness_get_testclock(h_);
    ASSERT_EQ(gst_harness_push(h_, RtpBuffer({1, 0, {1, 2}})), GST_FLOW_OK);
    for (const auto& [timestamp, duration] : c.events)
      ASSERT_TRUE(gst_harness_push_event(h_, LostEvent(2, timestamp * GST_MSECOND, duration * GST_MSECOND)));
    ASSERT_EQ(gst_test_clock_peek_id_count(clock), 1u) << "one wait, however many events";
    if (!c.packet_in_time) {
      const GstClockTime now = gst_clock_get_time(GST_CLOCK(clock));
      GstClockID id = nullptr;
      gst_test_clock_wait_for_next_pending_id(clock, &id);
      EXPECT_EQ(gst_clock_id_get_time(id), now + 200 * GST_MSECOND);
      gst_clock_id_unref(id);
      ASSERT_TRUE(gst_harness_crank_single_clock_wait(h_));
    }
    EXPECT_EQ(PullAll(h_), c.before);
    ASSERT_EQ(gst_harness_push(h_, RtpBuffer({3, 4 * F, {5, 6}})), GST_FLOW_OK);
    EXPECT_EQ(gst_test_clock_peek_id_count(clock), 0u);
    EXPECT_EQ(PullAll(h_), c.after);
    EXPECT_EQ(Stat(h_, "over-concealed"), c.over);
    gst_object_unref(clock);
  }
}

// As a capture's packet times do, the clock bounds what timestamps that run
// ahead of it fill in: the time that passed, 1 % more, and 2 s (67 frames).
TEST_F(DepayTest, FillsInNoMoreThanTheClockAllows) {
  gst_harness_use_testclock(h_);
  GstTestClock* clock = gst_harness_get_testclock(h_);
  const auto pauses = [](const std::string& out) { return std::count(out.begin(), out.end(), 'P'); };
  ASSERT_EQ(gst_harness_push(h_, RtpBuffer({1, 0, {1}})), GST_FLOW_OK);
  // 1000 frames later by its timestamp, at once by the clock: 66 frames of pause and it.
  ASSERT_EQ(gst_harness_push(h_, RtpBuffer(Marked(2, 1000 * F, {2}))), GST_FLOW_OK);
  EXPECT_EQ(pauses(PullAll(h_)), 66);
  EXPECT_EQ(Stat(h_, "gaps-cut-to-arrival"), 1u);
  // Ten seconds on, a pause of nine seconds is believed.
  gst_test_clock_advance_time(clock, 10 * GST_SECOND);
  ASSERT_EQ(gst_harness_push(h_, RtpBuffer(Marked(3, 1301 * F, {3}))), GST_FLOW_OK);
  EXPECT_EQ(pauses(PullAll(h_)), 300);
  EXPECT_EQ(Stat(h_, "gaps-cut-to-arrival"), 1u);
  gst_object_unref(clock);
}

// Garbage, RTCP, other RTP versions and broken headers are counted and
// dropped; the stream goes on, and a warning gives the counts once, not a
// warning a packet.
TEST_F(DepayTest, BadInputIsCountedWarnedAboutOnceAndPassedOver) {
  PostedMessages posted(h_->element);
  std::mt19937 rng(3);
  std::vector<Bytes> bad = {{}, {0x80, 0x04, 0x00}, {0x40, 0x04, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0},
                            {0x80, 200, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0}};
  RtpFields padded;
  padded.sequence = 2;
  padded.padding = 1;
  Bytes bad_padding = Rtp(padded, SidPayload({9}));
  bad_padding.back() = 200;  // more padding than the packet has
  bad.push_back(bad_padding);
  for (int i = 0; i < 50; ++i) {
    Bytes junk(rng() % 64);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    bad.push_back(junk);
  }
  ASSERT_EQ(gst_harness_push(h_, RtpBuffer({1, 0, {1}})), GST_FLOW_OK);
  for (const Bytes& b : bad) EXPECT_EQ(gst_harness_push(h_, Buffer(b, 0)), GST_FLOW_OK);
  ASSERT_EQ(gst_harness_push(h_, RtpBuffer({2, F, {2}})), GST_FLOW_OK);
  EXPECT_EQ(PullAll(h_), "1! 2");
  const std::vector<std::string> warnings = posted.Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("malformed"), std::string::npos) << warnings[0];
  EXPECT_GE(Stat(h_, "not-rtp") + Stat(h_, "malformed"), 50u);
  // The rest of the count is posted when the stream ends.
  gst_harness_push_event(h_, gst_event_new_eos());
  const std::vector<std::string> last = posted.Warnings();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_NE(last[0].find(std::to_string(Stat(h_, "not-rtp")) + " not RTP"), std::string::npos) << last[0];
}

// A buffer list (as an appsrc or a source reading several datagrams at once
// pushes) goes through the same filter: without it the base class posts a
// warning for every unusable packet.
TEST_F(DepayTest, BadInputInABufferListIsFilteredAsAlone) {
  PostedMessages posted(h_->element);
  ASSERT_EQ(gst_harness_push(h_, RtpBuffer({1, 0, {1}})), GST_FLOW_OK);
  RtpFields padded;
  padded.sequence = 2;
  padded.padding = 1;
  Bytes bad_padding = Rtp(padded, SidPayload({9}));
  bad_padding.back() = 200;
  GstBufferList* list = gst_buffer_list_new();
  for (int i = 0; i < 20; ++i) gst_buffer_list_add(list, Buffer({1, 2, 3, 4, 5}, 0));
  gst_buffer_list_add(list, Buffer(bad_padding, 0));
  gst_buffer_list_add(list, RtpBuffer({2, F, {2}}));
  gst_buffer_list_add(list, RtpBuffer({3, 2 * F, {3}}));
  ASSERT_EQ(gst_pad_push_list(h_->srcpad, list), GST_FLOW_OK);
  EXPECT_EQ(PullAll(h_), "1! 2 3");
  EXPECT_EQ(Stat(h_, "not-rtp"), 20u);
  EXPECT_EQ(Stat(h_, "malformed"), 1u);
  const std::vector<std::string> warnings = posted.Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("1 malformed"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("20 not RTP"), std::string::npos) << warnings[0];
  // A list with nothing usable in it goes nowhere.
  GstBufferList* junk = gst_buffer_list_new();
  gst_buffer_list_add(junk, Buffer({7, 7, 7}, 0));
  EXPECT_EQ(gst_pad_push_list(h_->srcpad, junk), GST_FLOW_OK);
  EXPECT_EQ(PullAll(h_), "");
  EXPECT_EQ(Stat(h_, "not-rtp"), 21u);
}

TEST_F(DepayTest, TakesADynamicPayloadTypeUnderTheHostsNameForPayloadType4) {
  const GstRTPPayloadInfo* info = gst_rtp_payload_info_for_pt(4);
  ASSERT_NE(info, nullptr);
  gst_harness_set_src_caps_str(
      h_, (std::string("application/x-rtp, media=audio, clock-rate=8000, payload=96, encoding-name=") +
           info->encoding_name)
              .c_str());
  EXPECT_EQ(Run({{1, 0, {1}, false, 96}, {2, F, {2}, false, 4}, {3, 2 * F, {3}, false, 96}}), "1! P 3");
}

TEST_F(DepayTest, RefusesCapsOfAnotherClockRateOrPayloadType) {
  for (const char* caps : {"application/x-rtp, media=audio, clock-rate=16000, payload=4",
                           "application/x-rtp, media=audio, clock-rate=8000, payload=0"}) {
    SCOPED_TRACE(caps);
    GstCaps* c = gst_caps_from_string(caps);
    EXPECT_FALSE(gst_pad_query_accept_caps(GST_PAD_PEER(h_->srcpad), c));
    gst_caps_unref(c);
  }
}

// A flush starts a new stream: what came before holds no place.
TEST_F(DepayTest, AFlushStartsANewStream) {
  EXPECT_EQ(Run({{1, 0, {1}}, {2, F, {2}}}), "1! 2");
  gst_harness_push_event(h_, gst_event_new_flush_start());
  gst_harness_push_event(h_, gst_event_new_flush_stop(TRUE));
  gst_harness_push_event(h_, gst_event_new_segment([] {
                           static GstSegment s;
                           gst_segment_init(&s, GST_FORMAT_TIME);
                           return &s;
                         }()));
  EXPECT_EQ(Run({{7, 50 * F, {7}}, {8, 51 * F, {8}}}), "7! 8");
}

}  // namespace
}  // namespace lorvan::test
