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

class Player {
 public:
  Player(const RtpStream& stream, const PlayoutOptions& options, PlayoutStream& out)
      : stream_(stream),
        out_(out),
        c_(out.counts),
        window_(std::clamp(options.window, 1, kMaxWindow)),
        max_gap_(std::max<int64_t>(options.max_gap_frames, 0)),
        max_frames_(std::max<int64_t>(options.max_frames, 0)),
        slots_(static_cast<size_t>(window_)),
        played_(static_cast<size_t>(kHistory), -1) {}

  void Arrive(size_t index) {
    const RtpPacket& p = stream_.packets[index];
    if (!started_) {
      StartRun(kFirstBase | p.sequence);
      Insert(index, highest_, false);
      return;
    }
    if (probation_ >= 0) {
      const size_t held = static_cast<size_t>(probation_);
      probation_ = -1;
      if (p.sequence == static_cast<uint16_t>(stream_.packets[held].sequence + 1)) {
        // Two packets in a row far from the old sequence: the sender started over.
        PlayAll();
        ++c_.restarts;
        StartRun(((highest_ + 2 * kHistory) & ~(kHistory - 1)) | stream_.packets[held].sequence);
        Insert(held, highest_, false);
      } else {
        Drop(held);
      }
    }
    const int delta = SequenceDelta(p.sequence, highest_);
    if (delta > kMaxDropout || delta < -kMaxMisorder) {
      probation_ = static_cast<long>(index);
      return;
    }
    Place(index, highest_ + delta);
  }

  void Finish() {
    if (probation_ >= 0) Drop(static_cast<size_t>(probation_));
    probation_ = -1;
    if (started_) PlayAll();
  }

 private:
  struct Slot {
    int64_t position = -1;
    long index = -1;
  };

  void StartRun(int64_t base) {
    started_ = true;
    played_any_ = false;
    highest_ = next_ = base;
    timeline_ = false;
    pending_lost_ = 0;
  }

  void Place(size_t index, int64_t e) {
    if (e > highest_) {
      // Positions that fall out of the window are played first.
      while (e - next_ >= window_) PlayNext();
      highest_ = e;
      Insert(index, e, false);
      return;
    }
    if (e < next_) {
      if (!played_any_ && highest_ - e < window_) {
        next_ = e;  // nothing played yet: the stream starts earlier
        Insert(index, e, true);
      } else {
        Count(index, played_[static_cast<size_t>(e % kHistory)] == e ? &StreamCounts::duplicated : &StreamCounts::late);
      }
      return;
    }
    const Slot& slot = slots_[static_cast<size_t>(e % window_)];
    if (slot.index >= 0 && slot.position == e) {
      Count(index, &StreamCounts::duplicated);
      return;
    }
    Insert(index, e, e < highest_);
  }

  void Insert(size_t index, int64_t e, bool reordered) {
    slots_[static_cast<size_t>(e % window_)] = Slot{e, static_cast<long>(index)};
    if (reordered && stream_.packets[index].kind != PacketKind::Other) ++c_.reordered;
  }

  // A packet that goes nowhere; packets of other payload types count as such whatever became of them.
  void Count(size_t index, uint64_t StreamCounts::*reason) {
    if (stream_.packets[index].kind == PacketKind::Other) {
      ++c_.other_payload;
    } else {
      ++(c_.*reason);
    }
  }

  void Drop(size_t held) { Count(held, &StreamCounts::stray); }

  void PlayAll() {
    while (next_ <= highest_) PlayNext();
  }

  void PlayNext() {
    Slot& slot = slots_[static_cast<size_t>(next_ % window_)];
    if (slot.index >= 0 && slot.position == next_) {
      played_[static_cast<size_t>(next_ % kHistory)] = next_;
      PlayPacket(stream_.packets[static_cast<size_t>(slot.index)]);
      slot = Slot{};
    } else {
      ++c_.lost;
      ++pending_lost_;
    }
    played_any_ = true;
    ++next_;
  }

  void PlayPacket(const RtpPacket& p) {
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
    pending_lost_ = 0;
    const uint8_t* payload = stream_.payloads.data() + p.payload_offset;
    int64_t frames = 0;
    for (size_t offset = 0; offset < p.payload_size; ++frames) {
      const int field = payload[offset] & 3;
      const size_t bytes = static_cast<size_t>(FrameBytes(field));
      if (Room()) {
        StreamFrame f;
        std::memcpy(f.bytes.data(), payload + offset, bytes);
        f.source = FrameSource::Received;
        out_.frames.push_back(f);
        ++c_.frames_by_field[field];
      }
      offset += bytes;
    }
    expected_ = p.timestamp + static_cast<uint32_t>(frames * kTimestampsPerFrame);
    most_frames_ = std::max(most_frames_, frames);
  }

  // Frame times between the last frames played and packet `p`.
  void FillGap(const RtpPacket& p) {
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
      out_.frames.push_back(f);
      ++(source == FrameSource::Pause ? c_.pause_frames : c_.lost_frames);
    }
  }

  bool Room() {
    if (static_cast<int64_t>(out_.frames.size()) < max_frames_) return true;
    c_.frames_capped = true;
    return false;
  }

  const RtpStream& stream_;
  PlayoutStream& out_;
  StreamCounts& c_;
  const int window_;
  const int64_t max_gap_;
  const int64_t max_frames_;
  std::vector<Slot> slots_;       // the window, by position modulo its size
  std::vector<int64_t> played_;   // positions played from a packet, by position modulo kHistory
  bool started_ = false;
  bool played_any_ = false;       // in this run
  int64_t highest_ = 0;           // highest position received in this run
  int64_t next_ = 0;              // the next position to play
  long probation_ = -1;           // a packet far out of sequence, until the next one shows what it was
  bool timeline_ = false;         // frames played in this run: expected_ holds
  uint32_t expected_ = 0;         // timestamp of the frame after the last one played
  int64_t most_frames_ = 1;       // the most frames a packet of the stream carried
  int64_t pending_lost_ = 0;      // positions lost since the last frames played
};

}  // namespace

PlayoutStream Playout(const RtpStream& stream, const PlayoutOptions& options) {
  PlayoutStream out;
  out.counts.packets = stream.packets_seen;
  out.counts.malformed = stream.malformed;
  out.counts.other_payload = stream.other_not_kept;
  Player player(stream, options, out);
  for (size_t i = 0; i < stream.packets.size(); ++i) player.Arrive(i);
  player.Finish();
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
