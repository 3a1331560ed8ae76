// The per-stream playout on hand-made packet sequences: sequence order within
// the window, losses, pauses, duplicates, late and stray packets, restarts,
// wrap-around of both counters, and the bounds on what a gap can insert.
#include "tools/io/playout.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "checks.h"

namespace lorvan::tools {
namespace {

// A packet in arrival order. Its frames are SID frames whose second byte is
// the id written for them in the expected sequence.
struct Arrival {
  uint16_t sequence;
  uint32_t timestamp;
  std::vector<int> ids;  // empty: an empty payload (or none, for another payload type)
  PacketKind kind = PacketKind::Frames;
  bool marker = false;
  double time = std::numeric_limits<double>::quiet_NaN();  // when it was captured; unknown by default
};

Arrival Other(uint16_t sequence, uint32_t timestamp) { return {sequence, timestamp, {}, PacketKind::Other}; }
Arrival Marked(uint16_t sequence, uint32_t timestamp, std::vector<int> ids) {
  return {sequence, timestamp, std::move(ids), PacketKind::Frames, true};
}

RtpStream StreamOf(const std::vector<Arrival>& arrivals) {
  RtpStream s;
  for (const Arrival& a : arrivals) {
    RtpPacket p;
    p.record = s.packets.size() + 1;
    p.sequence = a.sequence;
    p.timestamp = a.timestamp;
    p.marker = a.marker;
    p.time = a.time;
    p.kind = a.kind == PacketKind::Frames && a.ids.empty() ? PacketKind::Empty : a.kind;
    if (p.kind == PacketKind::Frames) {
      p.payload_offset = s.payloads.size();
      for (int id : a.ids) s.payloads.insert(s.payloads.end(), {0x02, static_cast<uint8_t>(id), 0, 0});
      p.payload_size = static_cast<uint32_t>(4 * a.ids.size());
    }
    s.packets.push_back(p);
    ++s.packets_seen;
    ++s.matching_seen;
  }
  return s;
}

// "1 2 L P 3": received frames by id, L a lost frame, P a pause frame.
std::string Frames(const PlayoutStream& p) {
  std::string out;
  for (const StreamFrame& f : p.frames) {
    if (!out.empty()) out += ' ';
    switch (f.source) {
      case FrameSource::Received:
        out += std::to_string(f.bytes[1]);
        break;
      case FrameSource::Lost:
        out += 'L';
        break;
      case FrameSource::Pause:
        out += 'P';
        break;
    }
  }
  return out;
}

// The counts that are not zero, besides packets and the received frames by kind.
std::string Counts(const StreamCounts& c) {
  const std::pair<const char*, uint64_t> fields[] = {
      {"decoded", c.decoded},       {"empty", c.empty},
      {"other", c.other_payload},   {"duplicated", c.duplicated},
      {"late", c.late},             {"stray", c.stray},
      {"malformed", c.malformed},   {"reordered", c.reordered},
      {"lost", c.lost},             {"restarts", c.restarts},
      {"faults", c.timestamp_faults}, {"shortened", c.gaps_shortened},
      {"cut_to_arrival", c.gaps_cut_to_arrival},
      {"pause", c.pause_frames},    {"lost_frames", c.lost_frames},
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    if (value != 0) out += std::string(out.empty() ? "" : " ") + name + "=" + std::to_string(value);
  }
  if (c.frames_capped) out += " capped";
  return out;
}

constexpr uint32_t F = kTimestampsPerFrame;

struct Case {
  const char* name;
  std::vector<Arrival> arrivals;
  std::string frames;
  std::string counts;
  int window = 8;
  int64_t max_gap = 2000;
};

TEST(PlayoutTest, PutsPacketsInOrderAndFillsInWhatIsMissing) {
  const Case cases[] = {
      {"in order", {{1, 0, {1}}, {2, F, {2}}, {3, 2 * F, {3}}}, "1 2 3", "decoded=3"},
      {"one lost", {{1, 0, {1}}, {2, F, {2}}, {4, 3 * F, {4}}}, "1 2 L 4", "decoded=3 lost=1 lost_frames=1"},
      {"a lost packet of two frames",
       {{1, 0, {1, 2}}, {3, 4 * F, {5, 6}}},
       "1 2 L L 5 6",
       "decoded=2 lost=1 lost_frames=2"},
      {"three lost in a row",
       {{10, 0, {1}}, {14, 4 * F, {5}}},
       "1 L L L 5",
       "decoded=2 lost=3 lost_frames=3"},
      {"a pause: the timestamp jumps, the sequence does not",
       {{1, 0, {1}}, Marked(2, 4 * F, {2})},
       "1 P P P 2",
       "decoded=2 pause=3"},
      // The frames of the packets that are there, then the rest as a pause; the
      // marker says the packet after the gap starts a talk spurt, so the lost
      // packet belonged to the one before the pause.
      {"lost before a pause", {{1, 0, {1}}, Marked(3, 5 * F, {3})}, "1 L P P P 3", "decoded=2 lost=1 pause=3 lost_frames=1"},
      {"lost at the start of a talk spurt",
       {{1, 0, {1}}, {3, 5 * F, {3}}},
       "1 P P P L 3",
       "decoded=2 lost=1 pause=3 lost_frames=1"},
      {"reordered within the window",
       {{1, 0, {1}}, {3, 2 * F, {3}}, {2, F, {2}}, {4, 3 * F, {4}}},
       "1 2 3 4",
       "decoded=4 reordered=1"},
      {"the first two swapped", {{2, F, {2}}, {1, 0, {1}}, {3, 2 * F, {3}}}, "1 2 3", "decoded=3 reordered=1"},
      // Window 2: position 3 is played (as lost) once 5 has come.
      {"too late for the window",
       {{1, 0, {1}}, {2, F, {2}}, {4, 3 * F, {4}}, {5, 4 * F, {5}}, {6, 5 * F, {6}}, {3, 2 * F, {3}}},
       "1 2 L 4 5 6",
       "decoded=5 late=1 lost=1 lost_frames=1",
       2},
      {"duplicates in the window",
       {{1, 0, {1}}, {2, F, {2}}, {2, F, {2}}, {3, 2 * F, {3}}, {1, 0, {1}}},
       "1 2 3",
       "decoded=3 duplicated=2"},
      {"a duplicate of a played packet",
       {{1, 0, {1}}, {2, F, {2}}, {3, 2 * F, {3}}, {1, 0, {1}}},
       "1 2 3",
       "decoded=3 duplicated=1",
       1},
      {"sequence and timestamp wrap around",
       {{65534, 0xFFFFFE20u, {1}}, {0, 0, {3}}, {1, F, {4}}, Marked(2, 5 * F, {5})},
       "1 L 3 4 P P P 5",
       "decoded=4 lost=1 pause=3 lost_frames=1"},
      {"fewer frame times than lost packets",
       {{1, 0, {1}}, {4, 2 * F, {4}}},
       "1 L L 4",
       "decoded=2 lost=2 faults=1 lost_frames=2"},
      {"a timestamp that runs backwards", {{1, F, {1}}, {2, 0, {2}}, {3, F, {3}}}, "1 2 3", "decoded=3 faults=1"},
      {"a long pause is shortened",
       {{1, 0, {1}}, Marked(2, 100 * F, {2})},
       "1 P P P P P 2",
       "decoded=2 shortened=1 pause=5",
       8,
       5},
      {"a long loss is shortened",
       {{1, 0, {2}}, {9, 8 * F, {9}}},
       "2 L L L L 9",
       "decoded=2 lost=7 shortened=1 lost_frames=4",
       8,
       4},
      // Far out of sequence, then followed by its successor: the sender started
      // over, and nothing fills the time between the two runs.
      {"a restart",
       {{100, 0, {1}}, {101, F, {2}}, {9000, 77777, {3}}, {9001, 77777 + F, {4}}, {9003, 77777 + 3 * F, {6}}},
       "1 2 3 4 L 6",
       "decoded=5 lost=1 restarts=1 lost_frames=1"},
      {"a stray sequence number", {{1, 0, {1}}, {40000, F, {9}}, {2, F, {2}}, {3, 2 * F, {3}}}, "1 2 3", "decoded=3 stray=1"},
      {"far behind, and nothing follows it",
       {{1000, 0, {1}}, {1001, F, {2}}, {500, 0, {7}}, {1002, 2 * F, {3}}},
       "1 2 3",
       "decoded=3 stray=1"},
      // Another payload type holds its place in sequence; its time is a pause
      // when no frames came for it.
      {"a telephone event between frames", {{1, 0, {1}}, Other(2, F), {3, 3 * F, {3}}}, "1 P P 3", "decoded=2 other=1 pause=2"},
      {"an empty payload", {{1, 0, {1}}, {2, F, {}}, {3, 2 * F, {3}}}, "1 P 3", "decoded=2 empty=1 pause=1"},
      {"lost positions before the first frames carry no time",
       {Other(1, 0), {3, 2 * F, {3}}, {4, 3 * F, {4}}},
       "3 4",
       "decoded=2 other=1 lost=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayoutOptions options;
    options.window = c.window;
    options.max_gap_frames = c.max_gap;
    const PlayoutStream p = Playout(StreamOf(c.arrivals), options);
    EXPECT_EQ(Frames(p), c.frames);
    EXPECT_EQ(Counts(p.counts), c.counts);
    ExpectConsistent(p);
  }
}

// The packet-at-a-time form a live receiver uses behind a jitter buffer: with
// a window of 1 and PlayReady each packet's frames come out as it arrives,
// stamped with their RTP times, and the first frame after a restart says so.
TEST(PlayoutTest, LiveFormSettlesEachPacketAsItComes) {
  PlayoutOptions options;
  options.window = 1;
  LivePlayout live(options);
  std::vector<StreamFrame> out;
  const auto arrive = [&](uint16_t sequence, uint32_t timestamp, std::vector<uint8_t> payload) {
    out.clear();
    PlayoutPacket p;
    p.sequence = sequence;
    p.timestamp = timestamp;
    p.kind = PacketKind::Frames;
    p.payload = payload.data();
    p.payload_size = payload.size();
    live.Arrive(p, out);
    live.PlayReady(out);
    std::string s;
    for (const StreamFrame& f : out) {
      s += f.source == FrameSource::Lost ? "L" : f.source == FrameSource::Pause ? "P" : std::to_string(f.bytes[1]);
      s += "@" + std::to_string(f.timestamp) + (f.restart ? "! " : " ");
    }
    return s;
  };
  EXPECT_EQ(arrive(1, 1000, {2, 1, 0, 0, 2, 2, 0, 0}), "1@1000 2@1240 ");
  EXPECT_EQ(arrive(3, 1000 + 3 * F, {2, 3, 0, 0}), "L@1480 3@1720 ");
  EXPECT_EQ(arrive(2, 1000 + 2 * F, {2, 9, 0, 0}), "");  // late: its place is filled
  EXPECT_EQ(arrive(9000, 50, {2, 4, 0, 0}), "");         // far off: held until the next shows what it is
  EXPECT_EQ(arrive(9001, 50 + F, {2, 5, 0, 0}), "4@50! 5@290 ");
  live.Malformed();
  out.clear();
  live.Finish(out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Counts(live.counts()), "decoded=4 late=1 malformed=1 lost=1 restarts=1 lost_frames=1");
  EXPECT_EQ(live.counts().packets, 6u);
}

TEST(PlayoutTest, StopsAtTheMostFramesAStreamGets) {
  PlayoutOptions options;
  options.max_frames = 4;
  const PlayoutStream p = Playout(StreamOf({{1, 0, {1, 2}}, {2, 4 * F, {3}}, {3, 5 * F, {4}}}), options);
  EXPECT_EQ(Frames(p), "1 2 P P");
  EXPECT_TRUE(p.counts.frames_capped);
  EXPECT_EQ(p.counts.decoded, 3u);  // the packets are still counted
}

TEST(PlayoutTest, AHostileStreamCostsAtMostTheGapBoundAPacket) {
  // Every packet jumps as far ahead as the sequence allows without a restart,
  // and half the timestamp range: each may insert max_gap_frames, no more.
  std::vector<Arrival> arrivals;
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (int i = 0; i < 200; ++i) {
    arrivals.push_back({seq, ts, {i % 256}});
    seq = static_cast<uint16_t>(seq + kMaxDropout);
    ts += 0x7FFFFFFFu;
  }
  PlayoutOptions options;
  const PlayoutStream p = Playout(StreamOf(arrivals), options);
  EXPECT_EQ(p.counts.decoded, 200u);
  EXPECT_EQ(p.counts.gaps_shortened, 199u);
  EXPECT_EQ(p.frames.size(), 200u + 199u * static_cast<uint64_t>(options.max_gap_frames));
  ExpectConsistent(p);
}

TEST(PlayoutTest, PacketTimesBoundWhatAGapMayFillIn) {
  // The same hostile stream, its packets captured 20 ms apart: the gaps its
  // timestamps and sequence numbers call for are cut to the time that passed
  // (with 1 % for the clocks and 2 s for jitter), as a receiver would play it.
  std::vector<Arrival> arrivals;
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (int i = 0; i < 200; ++i) {
    Arrival a{seq, ts, {i % 256}};
    a.time = 100.0 + 0.02 * i;
    arrivals.push_back(a);
    seq = static_cast<uint16_t>(seq + (i % 2 ? kMaxDropout : 1));  // lost packets half the time
    ts += 0x7FFFFFFFu;
  }
  const PlayoutStream p = Playout(StreamOf(arrivals));
  const double allowed = 199 * 0.02 * 1.01 / 0.03 + kArrivalSlackFrames;
  EXPECT_EQ(p.counts.decoded, 200u);
  EXPECT_LE(static_cast<double>(p.counts.pause_frames + p.counts.lost_frames), allowed);
  EXPECT_GE(p.counts.gaps_cut_to_arrival, 190u);
  EXPECT_LE(p.frames.size(), 200u + static_cast<size_t>(allowed));
  ExpectConsistent(p);

  // Packets whose times and timestamps agree keep their pauses and losses,
  // a minute long and jittered by a second.
  const PlayoutStream calm = Playout(StreamOf({{1, 0, {1}, PacketKind::Frames, false, 10.0},
                                                {2, F, {2}, PacketKind::Frames, false, 10.5},
                                                {3, 2000 * F, {3}, PacketKind::Frames, true, 69.0},
                                                {6, 2004 * F, {4}, PacketKind::Frames, false, 71.0}}));
  EXPECT_EQ(calm.counts.gaps_cut_to_arrival, 0u);
  EXPECT_EQ(calm.counts.pause_frames, 1998u + 1u);  // the minute, and the frame time the lost two did not fill
  EXPECT_EQ(calm.counts.lost_frames, 2u);
}

TEST(PlayoutTest, PacketTimesThatAreNoClockBoundNothing) {
  // Three frames a packet 20 ms apart (audio at 4.5 times real time, as a
  // rewritten capture has it), or every packet at the same time: the
  // timestamps' pause of 10 s stays, bounded by max_gap_frames alone.
  for (const double spacing : {0.02, 0.0}) {
    SCOPED_TRACE(spacing);
    std::vector<Arrival> arrivals;
    uint32_t ts = 0;
    for (int i = 0; i < 60; ++i) {
      if (i == 30) ts += 333 * F;
      Arrival a{static_cast<uint16_t>(i), ts, {i, i + 1, i + 2}};
      a.time = 7.0 + spacing * i;
      arrivals.push_back(a);
      ts += 3 * F;
    }
    RtpStream s = StreamOf(arrivals);
    EXPECT_FALSE(PacketTimesUsable(s));
    const PlayoutStream p = Playout(s);
    EXPECT_EQ(p.counts.gaps_cut_to_arrival, 0u);
    EXPECT_EQ(p.counts.pause_frames, 333u);
    EXPECT_EQ(p.frames.size(), 180u + 333u);
  }
}

}  // namespace
}  // namespace lorvan::tools
