#ifndef LORVAN_TOOLS_IO_PLAYOUT_H
#define LORVAN_TOOLS_IO_PLAYOUT_H

// The frames a receiver hands its decoder for one RTP stream: packets put in
// sequence order within a bounded reordering window, their payloads split
// into frames, lost packets filled in with lost frames (null packets) and
// pauses in transmission with untransmitted frames, by the RTP timestamps.
// One implementation, packet at a time (LivePlayout), serves both a capture
// read whole and a live stream.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "tools/io/capture_reader.h"
#include "tools/io/frame_file.h"

namespace lorvan::tools {

inline constexpr int kTimestampsPerFrame = 240;  // 8 kHz clock, 30 ms frames
inline constexpr int kMaxWindow = 64;
// A sequence number this far ahead of the highest one (or kMaxMisorder behind)
// is a restart of the sender, if the next packet follows it, or a stray.
inline constexpr int kMaxDropout = 3000;
inline constexpr int kMaxMisorder = 100;

struct PlayoutOptions {
  // A packet is used while fewer than `window` later sequence numbers have
  // arrived before it; 1 takes packets only in the order they came. 1..kMaxWindow.
  int window = 8;
  // The most frames one gap or pause fills in: 2000 frames are a minute.
  // Longer silences are shortened to it; it bounds what a packet can cost.
  int64_t max_gap_frames = 2000;
  // The most frames of a stream: a WAV file of 16-bit samples holds 8947848.
  int64_t max_frames = 8947848;
};

// Packet times (when packets arrived) bound what the RTP timestamps may fill
// in: a receiver cannot play out more than the time that passed, allowing
// for clocks that run this much apart and this much jitter.
inline constexpr double kArrivalClockTolerance = 0.01;
inline constexpr int64_t kArrivalSlackFrames = 67;  // 2 s
// Packet times by which the packets' audio arrives more than this many times
// faster than real time (beyond the slack) are no clock of the capture: all
// equal (some tools write none), or rewritten. Such times bound nothing, and
// only max_gap_frames and max_frames do.
inline constexpr double kArrivalMostSpeed = 2.0;

enum class FrameSource : uint8_t {
  Received,  // a frame of a packet
  Pause,     // an untransmitted frame for a frame time nothing was sent for
  Lost,      // a null packet for a frame of a lost packet
};

struct StreamFrame {
  std::array<uint8_t, 24> bytes{};  // zero past the frame's length; byte 0 is 3 for a pause
  FrameSource source = FrameSource::Received;
  uint32_t timestamp = 0;  // RTP timestamp of the frame's first sample
  bool restart = false;    // the first frame after the sender started its sequence over
};

// Every packet of the stream is counted once in `packets`, and once again in
// exactly one of decoded, empty, other_payload, duplicated, late, stray or malformed.
struct StreamCounts {
  uint64_t packets = 0;
  uint64_t decoded = 0;        // their frames went to the decoder
  uint64_t empty = 0;          // the payload type without a payload: a place in sequence, no frames
  uint64_t other_payload = 0;  // another payload type: a place in sequence, no frames
  uint64_t duplicated = 0;     // a sequence number already received
  uint64_t late = 0;           // after its place was filled in as lost
  uint64_t stray = 0;          // far out of sequence, and no packet followed it
  uint64_t malformed = 0;      // see RtpProblem
  uint64_t reordered = 0;      // came after a later packet but in time (a subset of the used ones)
  uint64_t lost = 0;           // sequence numbers filled in as lost
  uint64_t restarts = 0;       // the sequence started over (a sender restart)
  uint64_t timestamp_faults = 0;  // timestamps that run backwards or give fewer frames than lost packets
  uint64_t gaps_shortened = 0;    // gaps and pauses cut to max_gap_frames
  uint64_t gaps_cut_to_arrival = 0;  // gaps cut to what the packet times allow (timestamps or sequence ran ahead)
  bool frames_capped = false;     // the stream reached max_frames and stops there
  uint64_t frames_by_field[4] = {};  // received: 6.3 kbit/s, 5.3 kbit/s, SID, untransmitted
  uint64_t pause_frames = 0;
  uint64_t lost_frames = 0;
};

struct PlayoutStream {
  std::vector<StreamFrame> frames;
  StreamCounts counts;
};

// The figures of a stream's playout, in the order of its report: the one
// list the report, the Python binding and the batch summary all take their
// names from. frames_capped, a flag, is not among them.
struct StreamCounter {
  const char* key;    // the name in Python and in the batch summary: "decoded", "frames_6k3", ...
  const char* label;  // the report's words: "decoded", "6.3 kbit/s", ...
  int depth;          // 1: a figure of the stream; 2: a part of the figure of depth 1 above it
  bool frames;        // a count of frames (of frame files too), not of packets
  uint64_t (*value)(const PlayoutStream&);
};
// "frames" first among the frame counts, then the received frames by type
// field (0 to 3, in that order), then the pause and lost frames.
const std::vector<StreamCounter>& StreamCounters();

// Whether the packet times of `stream` can bound its gaps (kArrivalMostSpeed).
bool PacketTimesUsable(const RtpStream& stream);

// A packet of the stream as it arrives. `payload` is read during Arrive only.
struct PlayoutPacket {
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  bool marker = false;
  PacketKind kind = PacketKind::Other;
  const uint8_t* payload = nullptr;  // whole frames back to back (Frames only)
  size_t payload_size = 0;
  // When it arrived, in seconds on any clock; NaN when unknown, and then
  // the timestamps alone say what a gap is.
  double arrival = std::numeric_limits<double>::quiet_NaN();
};

// The playout of one stream, fed a packet at a time. Arrive gives the frames
// of the places the window moves past, as Playout does; PlayReady also plays
// the packets already there from the next place on, for a receiver that
// cannot wait (one that belongs before them is then late).
class LivePlayout {
 public:
  explicit LivePlayout(const PlayoutOptions& options = {});
  ~LivePlayout();
  LivePlayout(const LivePlayout&) = delete;
  LivePlayout& operator=(const LivePlayout&) = delete;

  // Appends the frames the packet settles to `out`.
  void Arrive(const PlayoutPacket& packet, std::vector<StreamFrame>& out);
  void PlayReady(std::vector<StreamFrame>& out);
  // A packet of the stream that cannot be used (see RtpProblem).
  void Malformed();
  // The end of the stream: plays what the window still holds.
  void Finish(std::vector<StreamFrame>& out);
  const StreamCounts& counts() const;

 private:
  class Player;
  std::unique_ptr<Player> player_;
};

// Classifies a parsed packet of the stream for the playout: `kind` for a
// usable packet; false for one that cannot be used, whose header.problem
// then says why (FrameCut for a payload that ends inside a frame).
bool ClassifyPacket(RtpHeader& header, int payload_type, PacketKind& kind);

PlayoutStream Playout(const RtpStream& stream, const PlayoutOptions& options = {});

// The stream's frames as the decoding loop takes them: lost[i] is set where
// frame i goes in as a null packet.
void ToDecoderInput(const PlayoutStream& playout, std::vector<FileFrame>& frames, std::vector<bool>& lost);

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_IO_PLAYOUT_H
