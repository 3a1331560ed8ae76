#include "tools/io/playout.h"

#include <algorithm>
#include <cstring>

#include "bitstream/unpack.h"

namespace lorvan::tools {

namespace {

// Sequence numbers are extended to 64 bits; 65536 past positions tell a
// duplicate from a late packet.
constexpr int64_t kHistory = 65536;
constexpr int64_t kFirstBase = int64_t{1} << 32;

int64_t SignedDifference(uint32_t a, uint32_t b) {
  const uint32_t d = a - b;
  return d < 0x80000000u ? static_cast<int64_t>(d) : static_cast<int64_t>(d) - (int64_t{1} << 32);
}

int SequenceDelta(uint16_t sequence, int64_t highest) {
  const uint16_t d = static_cast<uint16_t>(sequence - static_cast<uint16_t>(highest));
  return d < 0x8000 ? d : d - 0x10000;
}

}  // namespace

class LivePlayout::Player {
 public:
  explicit Player(const PlayoutOptions& options)
      : window_(std::clamp(options.window, 1, kMaxWindow)),
        max_gap_(std::max<int64_t>(options.max_gap_frames, 0)),
        max_frames_(std::max<int64_t>(options.max_frames, 0)),
        slots_(static_cast<size_t>(window_)),
        played_(static_cast<size_t>(kHistory), -1) {}

  StreamCounts c_;

  void Arrive(const PlayoutPacket& packet, std::vector<StreamFrame>& out) {
    out_ = &out;
    ++c_.packets;
    Held p;
    Hold(packet, p);
    if (!started_) {
      StartRun(kFirstBase | p.sequence);
      Insert(std::move(p), highest_, false);
      return;
    }
    if (probation_held_) {
      probation_held_ = false;
      if (p.sequence == static_cast<uint16_t>(probation_.sequence + 1)) {
        // Two packets in a row far from the old sequence: the sender started over.
        PlayAll();
        ++c_.restarts;
        StartRun(((highest_ + 2 * kHistory) & ~(kHistory - 1)) | probation_.sequence);
        restart_pending_ = true;
        Insert(std::move(probation_), highest_, false);
      } else {
        Count(probation_.kind, &StreamCounts::stray);
      }
    }
    const int delta = SequenceDelta(p.sequence, highest_);
    if (delta > kMaxDropout || delta < -kMaxMisorder) {
      probation_ = std::move(p);
      probation_held_ = true;
      return;
    }
    Place(std::move(p), highest_ + delta);
  }

  void Malformed() {
    ++c_.packets;
    ++c_.malformed;
  }

  void PlayReady(std::vector<StreamFrame>& out) {
    out_ = &out;
    while (started_ && next_ <= highest_) {
      const Slot& slot = slots_[static_cast<size_t>(next_ % window_)];
      if (!slot.used || slot.position != next_) break;
      PlayNext();
    }
  }

  void Finish(std::vector<StreamFrame>& out) {
    out_ = &out;
    if (probation_held_) Count(probation_.kind, &StreamCounts::stray);
    probation_held_ = false;
    if (started_) PlayAll();
  }

 private:
  // A packet kept until its place comes up, with its own copy of the payload.
  struct Held {
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    bool marker = false;
    PacketKind kind = PacketKind::Other;
    std::vector<uint8_t> payload;
    double arrival = 0.0;
  };
  struct Slot {
    int64_t position = -1;
    bool used = false;
    Held packet;
  };

  static void Hold(const PlayoutPacket& from, Held& to) {
    to.sequence = from.sequence;
    to.timestamp = from.timestamp;
    to.marker = from.marker;
    to.kind = from.kind;
    to.arrival = from.arrival;
    if (from.kind == PacketKind::Frames) to.payload.assign(from.payload, from.payload + from.payload_size);
  }

  void StartRun(int64_t base) {
    started_ = true;
    played_any_ = false;
    highest_ = next_ = base;
    timeline_ = false;
    pending_lost_ = 0;
  }

  void Place(Held&& p, int64_t e) {
    if (e > highest_) {
      // Positions that fall out of the window are played first.
      while (e - next_ >= window_) PlayNext();
      highest_ = e;
      Insert(std::move(p), e, false);
      return;
    }
    if (e < next_) {
      if (!played_any_ && highest_ - e < window_) {
        next_ = e;  // nothing played yet: the stream starts earlier
        Insert(std::move(p), e, true);
      } else {
        Count(p.kind, played_[static_cast<size_t>(e % kHistory)] == e ? &StreamCounts::duplicated : &StreamCounts::late);
      }
      return;
    }
    const Slot& slot = slots_[static_cast<size_t>(e % window_)];
    if (slot.used && slot.position == e) {
      Count(p.kind, &StreamCounts::duplicated);
      return;
    }
    Insert(std::move(p), e, e < highest_);
  }

  void Insert(Held&& p, int64_t e, bool reordered) {
    if (reordered && p.kind != PacketKind::Other) ++c_.reordered;
    Slot& slot = slots_[static_cast<size_t>(e % window_)];
    slot.position = e;
    slot.used = true;
    std::swap(slot.packet, p);
  }

  // A packet that goes nowhere; packets of other payload types count as such whatever became of them.
  void Count(PacketKind kind, uint64_t StreamCounts::*reason) {
    if (kind == PacketKind::Other) {
      ++c_.other_payload;
    } else {
      ++(c_.*reason);
    }
  }

  void PlayAll() {
    while (next_ <= highest_) PlayNext();
  }

  void PlayNext() {
    Slot& slot = slots_[static_cast<size_t>(next_ % window_)];
    if (slot.used && slot.position == next_) {
      played_[static_cast<size_t>(next_ % kHistory)] = next_;
      slot.used = false;
      PlayPacket(slot.packet);
    } else {
      ++c_.lost;
      ++pending_lost_;
    }
    played_any_ = true;
    ++next_;
  }

  void PlayPacket(const Held& p) {
    if (p.kind == PacketKind::Other) {
      ++c_.other_payload;
      return;
    }
    if (p.kind == PacketKind::Empty) {
      ++c_.empty;
      return;
    }
    ++c_.decoded;
    if (timeline_) {
      FillGap(p);
    } else {
      timeline_ = true;  // sequence numbers lost before the first frames carry no known time
    }
    if (!clock_started_ && p.arrival == p.arrival) {
      clock_started_ = true;
      first_arrival_ = p.arrival;
      frames_at_first_arrival_ = frames_out_;
    }
    pending_lost_ = 0;
    const uint8_t* payload = p.payload.data();
    int64_t frames = 0;
    for (size_t offset = 0; offset < p.payload.size(); ++frames) {
      const int field = payload[offset] & 3;
      const size_t bytes = static_cast<size_t>(FrameBytes(field));
      if (Room()) {
        StreamFrame f;
        std::memcpy(f.bytes.data(), payload + offset, bytes);
        f.source = FrameSource::Received;
        f.timestamp = p.timestamp + static_cast<uint32_t>(frames * kTimestampsPerFrame);
        Push(f);
        ++c_.frames_by_field[field];
      }
      offset += bytes;
    }
    expected_ = p.timestamp + static_cast<uint32_t>(frames * kTimestampsPerFrame);
    most_frames_ = std::max(most_frames_, frames);
  }

  // Frame times between the last frames played and packet `p`.
  void FillGap(const Held& p) {
    const int64_t d = SignedDifference(p.timestamp, expected_);
    int64_t frames = d > 0 ? (d + kTimestampsPerFrame / 2) / kTimestampsPerFrame : 0;
    int64_t lost = 0;
    if (pending_lost_ > 0) {
      // Each lost packet carried a frame at least; time beyond what they can
      // have carried (as many frames as the largest packet so far) was a pause.
      if (frames < pending_lost_) {
        ++c_.timestamp_faults;
        frames = pending_lost_;
      }
      lost = std::min(frames, pending_lost_ * most_frames_);
    } else if (d < 0) {
      ++c_.timestamp_faults;  // overlaps the frames before it
    }
    int64_t pause = frames - lost;
    if (lost + pause > max_gap_) {
      ++c_.gaps_shortened;
      lost = std::min(lost, max_gap_);
      pause = max_gap_ - lost;
    }
    // No more than the packet times allow since the stream's first frames
    // (across restarts, which would otherwise each bring their own slack):
    // timestamps or sequence numbers far ahead of them cannot be believed.
    if (clock_started_ && p.arrival == p.arrival) {
      const double elapsed = std::max(0.0, p.arrival - first_arrival_) * (1.0 + kArrivalClockTolerance);
      const int64_t allowed = static_cast<int64_t>(std::min(elapsed / 0.03, 1e15)) + kArrivalSlackFrames -
                              (frames_out_ - frames_at_first_arrival_);
      const int64_t room = std::max<int64_t>(allowed, 0);
      if (lost + pause > room) {
        ++c_.gaps_cut_to_arrival;
        lost = std::min(lost, room);
        pause = room - lost;
      }
    }
    // A packet that starts a talk spurt follows the pause, so the lost
    // packets came before it; otherwise the spurt began with them.
    Emit(p.marker ? FrameSource::Lost : FrameSource::Pause, p.marker ? lost : pause);
    Emit(p.marker ? FrameSource::Pause : FrameSource::Lost, p.marker ? pause : lost);
  }

  void Emit(FrameSource source, int64_t count) {
    for (int64_t n = 0; n < count && Room(); ++n) {
      StreamFrame f;
      f.source = source;
      if (source == FrameSource::Pause) f.bytes[0] = 3;
      f.timestamp = expected_;
      expected_ += kTimestampsPerFrame;
      Push(f);
      ++(source == FrameSource::Pause ? c_.pause_frames : c_.lost_frames);
    }
  }

  void Push(StreamFrame& f) {
    f.restart = restart_pending_;
    restart_pending_ = false;
    out_->push_back(f);
    ++frames_out_;
  }

  bool Room() {
    if (frames_out_ < max_frames_) return true;
    c_.frames_capped = true;
    return false;
  }

  const int window_;
  const int64_t max_gap_;
  const int64_t max_frames_;
  std::vector<StreamFrame>* out_ = nullptr;
  int64_t frames_out_ = 0;
  std::vector<Slot> slots_;       // the window, by position modulo its size
  std::vector<int64_t> played_;   // positions played from a packet, by position modulo kHistory
  bool started_ = false;
  bool played_any_ = false;       // in this run
  bool restart_pending_ = false;  // the next frame is the first after a restart
  int64_t highest_ = 0;           // highest position received in this run
  int64_t next_ = 0;              // the next position to play
  Held probation_;                // a packet far out of sequence, until the next one shows what it was
  bool probation_held_ = false;
  bool timeline_ = false;         // frames played in this run: expected_ holds
  uint32_t expected_ = 0;         // timestamp of the frame after the last one played
  int64_t most_frames_ = 1;       // the most frames a packet of the stream carried
  int64_t pending_lost_ = 0;      // positions lost since the last frames played
  bool clock_started_ = false;    // first_arrival_ holds (a packet with frames and a known time)
  double first_arrival_ = 0.0;
  int64_t frames_at_first_arrival_ = 0;
};

const std::vector<StreamCounter>& StreamCounters() {
  using P = const PlayoutStream&;
  static const std::vector<StreamCounter> counters = {
      {"packets", "packets", 1, false, [](P p) { return p.counts.packets; }},
      {"decoded", "decoded", 2, false, [](P p) { return p.counts.decoded; }},
      {"other_payload", "other payload types", 2, false, [](P p) { return p.counts.other_payload; }},
      {"empty", "empty", 2, false, [](P p) { return p.counts.empty; }},
      {"duplicated", "duplicated", 2, false, [](P p) { return p.counts.duplicated; }},
      {"late", "late", 2, false, [](P p) { return p.counts.late; }},
      {"stray", "stray", 2, false, [](P p) { return p.counts.stray; }},
      {"malformed", "malformed", 2, false, [](P p) { return p.counts.malformed; }},
      {"reordered", "reordered", 1, false, [](P p) { return p.counts.reordered; }},
      {"lost", "lost", 1, false, [](P p) { return p.counts.lost; }},
      {"frames", "frames", 1, true, [](P p) { return static_cast<uint64_t>(p.frames.size()); }},
      {"frames_6k3", "6.3 kbit/s", 2, true, [](P p) { return p.counts.frames_by_field[0]; }},
      {"frames_5k3", "5.3 kbit/s", 2, true, [](P p) { return p.counts.frames_by_field[1]; }},
      {"frames_sid", "SID", 2, true, [](P p) { return p.counts.frames_by_field[2]; }},
      {"frames_untransmitted", "untransmitted", 2, true, [](P p) { return p.counts.frames_by_field[3]; }},
      {"frames_pause", "pause", 2, true, [](P p) { return p.counts.pause_frames; }},
      {"frames_lost", "lost", 2, true, [](P p) { return p.counts.lost_frames; }},
      {"restarts", "sequence restarts", 1, false, [](P p) { return p.counts.restarts; }},
      {"timestamp_faults", "timestamp faults", 1, false, [](P p) { return p.counts.timestamp_faults; }},
      {"gaps_shortened", "gaps shortened", 1, false, [](P p) { return p.counts.gaps_shortened; }},
      {"gaps_cut_to_arrival", "gaps cut to the packet times", 1, false, [](P p) { return p.counts.gaps_cut_to_arrival; }},
  };
  return counters;
}

LivePlayout::LivePlayout(const PlayoutOptions& options) : player_(std::make_unique<Player>(options)) {}
LivePlayout::~LivePlayout() = default;

void LivePlayout::Arrive(const PlayoutPacket& packet, std::vector<StreamFrame>& out) { player_->Arrive(packet, out); }
void LivePlayout::Malformed() { player_->Malformed(); }
void LivePlayout::PlayReady(std::vector<StreamFrame>& out) { player_->PlayReady(out); }
void LivePlayout::Finish(std::vector<StreamFrame>& out) { player_->Finish(out); }
const StreamCounts& LivePlayout::counts() const { return player_->c_; }

bool ClassifyPacket(RtpHeader& header, int payload_type, PacketKind& kind) {
  const bool matching = header.payload_type == payload_type;
  long frames = 0;
  if (header.problem == RtpProblem::None && matching) {
    frames = CountPayloadFrames(header.payload, header.payload_size);
    if (frames < 0) header.problem = RtpProblem::FrameCut;
  }
  if (header.problem != RtpProblem::None) return false;
  kind = !matching ? PacketKind::Other : frames == 0 ? PacketKind::Empty : PacketKind::Frames;
  return true;
}


bool PacketTimesUsable(const RtpStream& stream) {
  double first = 0.0, last = 0.0, frames = 0.0;
  bool any = false;
  for (const RtpPacket& p : stream.packets) {
    if (p.kind != PacketKind::Frames) continue;
    first = any ? std::min(first, p.time) : p.time;
    last = any ? std::max(last, p.time) : p.time;
    any = true;
    frames += static_cast<double>(CountPayloadFrames(stream.payloads.data() + p.payload_offset, p.payload_size));
  }
  return any && (frames - static_cast<double>(kArrivalSlackFrames)) * 0.03 <= kArrivalMostSpeed * (last - first);
}

PlayoutStream Playout(const RtpStream& stream, const PlayoutOptions& options) {
  PlayoutStream out;
  LivePlayout player(options);
  const bool timed = PacketTimesUsable(stream);
  for (const RtpPacket& p : stream.packets) {
    PlayoutPacket packet;
    packet.sequence = p.sequence;
    packet.timestamp = p.timestamp;
    packet.marker = p.marker;
    packet.kind = p.kind;
    if (timed) packet.arrival = p.time;
    if (p.kind == PacketKind::Frames) {
      packet.payload = stream.payloads.data() + p.payload_offset;
      packet.payload_size = p.payload_size;
    }
    player.Arrive(packet, out.frames);
  }
  player.Finish(out.frames);
  out.counts = player.counts();
  // Packets the reader kept no place for: malformed ones, and other payload
  // types before the first packet of the stream's own.
  out.counts.packets += stream.malformed + stream.other_not_kept;
  out.counts.malformed += stream.malformed;
  out.counts.other_payload += stream.other_not_kept;
  return out;
}

void ToDecoderInput(const PlayoutStream& playout, std::vector<FileFrame>& frames, std::vector<bool>& lost) {
  frames.clear();
  lost.assign(playout.frames.size(), false);
  frames.reserve(playout.frames.size());
  for (size_t i = 0; i < playout.frames.size(); ++i) {
    const StreamFrame& f = playout.frames[i];
    FileFrame file{};
    file.bytes = f.bytes;
    file.offset = 0;
    file.size = FrameBytes(f.bytes[0] & 3);
    frames.push_back(file);
    lost[i] = f.source == FrameSource::Lost;
  }
}

}  // namespace lorvan::tools
