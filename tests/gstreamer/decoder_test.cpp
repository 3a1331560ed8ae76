// lorvandec and lorvanparse in a GstHarness.
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bitstream/unpack.h"
#include "gst_test_support.h"
#include "tools/testing/frames.h"

namespace lorvan::test {
namespace {

constexpr GstClockTime kFrame = 30 * GST_MSECOND;

// A frame as lorvandec takes it; `bytes` long (the frame's own length by default).
GstBuffer* FrameBuffer(const Packet& p, GstClockTime pts, int bytes = -1) {
  const size_t n = bytes < 0 ? static_cast<size_t>(FrameBytes(p[0] & 3)) : static_cast<size_t>(bytes);
  GstBuffer* b = gst_buffer_new_memdup(p.data(), n);
  GST_BUFFER_PTS(b) = pts;
  GST_BUFFER_DURATION(b) = kFrame;
  return b;
}


std::vector<int16_t> PullSamples(GstHarness* h) {
  std::vector<int16_t> out;
  while (GstBuffer* b = gst_harness_try_pull(h)) {
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_READ);
    for (size_t i = 0; i + 1 < map.size; i += 2)
      out.push_back(static_cast<int16_t>(map.data[i] | map.data[i + 1] << 8));
    gst_buffer_unmap(b, &map);
    gst_buffer_unref(b);
  }
  return out;
}

std::vector<int16_t> Flat(const std::vector<Pcm>& pcm) {
  std::vector<int16_t> out;
  for (const Pcm& p : pcm) out.insert(out.end(), p.begin(), p.end());
  return out;
}

GstHarness* Decoder() {
  InitGstreamer();
  GstHarness* h = gst_harness_new("lorvandec");
  gst_harness_set_src_caps_str(h, "audio/x-lorvan, rate=8000, channels=1");
  return h;
}

// Frames of every kind, gaps, and a frame of a size its kind does not have
// (concealed as lost, with a warning): as one decoder gives them.
TEST(DecoderElementTest, DecodesEveryKindAndConcealsLostAndWrongSizedFrames) {
  GstHarness* h = Decoder();
  PostedMessages posted(h->element);
  std::mt19937 rng(11);
  Stream expected;
  GstClockTime t = 0;
  for (int i = 0; i < 40; ++i, t += kFrame) {
    const int kind = i % 8;
    Packet p = kind < 3 ? RandomActive(rng, i % 2) : kind == 3 ? RandomSid(rng) : Untransmitted();
    if (kind == 5) {
      // The depayloader's lost frame; a gap of two frames' time after the last.
      const int lost = i == 37 ? 2 : 1;
      ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_gap(t, lost * kFrame)));
      for (int n = 0; n < lost; ++n) expected.push_back(std::nullopt);
    } else if (kind == 6) {
      ASSERT_EQ(gst_harness_push(h, FrameBuffer(p, t, 2)), GST_FLOW_OK);  // an untransmitted frame in a word
      expected.push_back(p);
    } else if (i == 9) {
      ASSERT_EQ(gst_harness_push(h, FrameBuffer(p, t, 13)), GST_FLOW_OK);  // no frame is 13 bytes
      expected.push_back(std::nullopt);
    } else {
      ASSERT_EQ(gst_harness_push(h, FrameBuffer(p, t)), GST_FLOW_OK);
      expected.push_back(p);
    }
  }
  const std::vector<int16_t> got = PullSamples(h);
  ASSERT_EQ(got.size(), expected.size() * 240);
  EXPECT_EQ(got, Flat(DecodeStream(expected)));
  const std::vector<std::string> warnings = posted.Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("1 of 10 frames"), std::string::npos) << warnings[0];
  gst_harness_teardown(h);
}

TEST(DecoderElementTest, GivesS16LEMonoAt8kHzStampedFromItsInput) {
  GstHarness* h = Decoder();
  std::mt19937 rng(2);
  ASSERT_EQ(gst_harness_push(h, FrameBuffer(RandomActive(rng, 0), 10 * kFrame)), GST_FLOW_OK);
  GstBuffer* b = gst_harness_pull(h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(gst_buffer_get_size(b), 480u);
  EXPECT_EQ(GST_BUFFER_PTS(b), 10 * kFrame);
  EXPECT_EQ(GST_BUFFER_DURATION(b), kFrame);
  gst_buffer_unref(b);
  GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
  GstCaps* want = gst_caps_from_string("audio/x-raw, format=S16LE, layout=interleaved, rate=8000, channels=1");
  EXPECT_TRUE(gst_caps_is_equal(caps, want)) << gst_caps_to_string(caps);
  gst_caps_unref(caps);
  gst_caps_unref(want);
  gst_harness_teardown(h);
}

// A new stream, flagged RESYNC by the depayloader or started by a flush,
// decodes as a freshly reset decoder does; a drain or a discontinuity alone
// keeps the state.
TEST(DecoderElementTest, ResetsForANewStream) {
  std::mt19937 rng(5);
  Stream first, second;
  for (int i = 0; i < 6; ++i) first.push_back(RandomActive(rng, 1));
  for (int i = 0; i < 6; ++i) second.push_back(RandomActive(rng, 0));
  Stream both = first;
  both.insert(both.end(), second.begin(), second.end());
  const std::vector<int16_t> fresh = Flat(DecodeStream(second));
  const std::vector<int16_t> all = Flat(DecodeStream(both));
  const std::vector<int16_t> continued(all.begin() + 6 * 240, all.end());
  ASSERT_NE(fresh, continued);  // the fixture shows a reset

  enum class Start { Resync, Flush, Discont };
  for (Start start : {Start::Resync, Start::Flush, Start::Discont}) {
    SCOPED_TRACE(static_cast<int>(start));
    GstHarness* h = Decoder();
    GstClockTime t = 0;
    for (const auto& p : first) gst_harness_push(h, FrameBuffer(*p, t += kFrame));
    PullSamples(h);
    if (start == Start::Flush) {
      gst_harness_push_event(h, gst_event_new_flush_start());
      gst_harness_push_event(h, gst_event_new_flush_stop(TRUE));
      GstSegment segment;
      gst_segment_init(&segment, GST_FORMAT_TIME);
      gst_harness_push_event(h, gst_event_new_segment(&segment));
    }
    for (size_t i = 0; i < second.size(); ++i) {
      GstBuffer* b = FrameBuffer(*second[i], t += kFrame);
      if (i == 0 && start == Start::Resync) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_RESYNC);
      if (i == 0 && start == Start::Discont) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DISCONT);
      ASSERT_EQ(gst_harness_push(h, b), GST_FLOW_OK);
    }
    EXPECT_EQ(PullSamples(h), start == Start::Discont ? continued : fresh);
    gst_harness_teardown(h);
  }
}

// lorvanparse: a frame file in either layout, pushed in pieces that cut
// frames, comes out one frame a buffer, 30 ms apart; a file that ends inside
// a frame warns with its byte offset and the frames before it go on.
TEST(ParseElementTest, SplitsFrameFilesOfBothLayoutsAndWarnsOfATruncatedEnd) {
  InitGstreamer();
  std::mt19937 rng(9);
  std::vector<Packet> frames;
  for (int i = 0; i < 24; ++i) {
    const int kind = i % 4;
    frames.push_back(kind < 2 ? RandomActive(rng, kind) : kind == 2 ? RandomSid(rng) : Untransmitted());
  }
  for (bool word_aligned : {false, true}) {
    for (bool truncated : {false, true}) {
      SCOPED_TRACE(std::string(word_aligned ? "word-aligned" : "packed") + (truncated ? ", truncated" : ""));
      std::vector<uint8_t> file = FrameFile(frames, word_aligned);
      size_t whole = file.size();
      if (truncated) {
        const std::vector<uint8_t> last = FrameFile({RandomActive(rng, 0)}, word_aligned);
        file.insert(file.end(), last.begin(), last.begin() + 7);
      }
      GstHarness* h = gst_harness_new("lorvanparse");
      PostedMessages posted(h->element);
      if (word_aligned) gst_util_set_object_arg(G_OBJECT(h->element), "layout", "word-aligned");
      gst_harness_set_src_caps_str(h, "application/octet-stream");
      GstSegment bytes;  // as filesrc gives it
      gst_segment_init(&bytes, GST_FORMAT_BYTES);
      gst_harness_push_event(h, gst_event_new_segment(&bytes));
      for (size_t at = 0; at < file.size(); at += 17) {
        const size_t n = std::min<size_t>(17, file.size() - at);
        ASSERT_EQ(gst_harness_push(h, gst_buffer_new_memdup(file.data() + at, n)), GST_FLOW_OK);
      }
      gst_harness_push_event(h, gst_event_new_eos());
      for (size_t i = 0; i < frames.size(); ++i) {
        GstBuffer* b = gst_harness_try_pull(h);
        ASSERT_NE(b, nullptr) << i;
        const size_t size = static_cast<size_t>(FrameBytes(frames[i][0] & 3)) + (word_aligned && i % 4 == 3 ? 1 : 0);
        GstMapInfo map;
        gst_buffer_map(b, &map, GST_MAP_READ);
        ASSERT_EQ(map.size, size) << i;
        EXPECT_EQ(std::memcmp(map.data, frames[i].data(), std::min<size_t>(size, FrameBytes(frames[i][0] & 3))), 0);
        gst_buffer_unmap(b, &map);
        EXPECT_EQ(GST_BUFFER_PTS(b), i * kFrame);
        EXPECT_EQ(GST_BUFFER_DURATION(b), kFrame);
        gst_buffer_unref(b);
      }
      EXPECT_EQ(gst_harness_try_pull(h), nullptr);
      const std::vector<std::string> warnings = posted.Warnings();
      if (truncated) {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("byte " + std::to_string(whole) + ": truncated 6.3 kbit/s frame", 0), 0u)
            << warnings[0];
      } else {
        EXPECT_TRUE(warnings.empty());
      }
      gst_harness_teardown(h);
    }
  }
}

}  // namespace
}  // namespace lorvan::test
