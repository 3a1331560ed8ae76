#ifndef LORVAN_FUZZ_GSTREAMER_INPUT_H
#define LORVAN_FUZZ_GSTREAMER_INPUT_H

// Input of the GStreamer fuzz target: steps, each an opcode byte (modulo
// kOps) and its operands; a step cut short by the end of the input is not
// taken.
//   Packet  flags, seq step (int8), timestamp step in frames (int8), N, N payload bytes
//           flags bit 0 marker, bits 1-2 payload type (4, 96, 0, 4), bit 3 the
//           other SSRC, bit 4 no PTS
//   Raw     N, N bytes: a buffer as it came off the socket
//   Lost    seq step (int8), timestamp and duration in 5 ms units: a lost-packet event
//   Wait    the jitter buffer's latency passes: a pending wait ends
//   Flush   a flushing seek's flush-start, flush-stop and a new segment
//   Caps    payload 4 or (odd operand) a dynamic 96

#include <cstdint>
#include <vector>

namespace lorvan::fuzz {

enum GstOp : uint8_t { kGstPacket, kGstRaw, kGstLost, kGstWait, kGstFlush, kGstCaps, kGstOps };

inline void AppendGstPacket(std::vector<uint8_t>& out, uint8_t flags, int8_t seq_step, int8_t frames_step,
                            const std::vector<uint8_t>& payload) {
  out.insert(out.end(), {kGstPacket, flags, static_cast<uint8_t>(seq_step), static_cast<uint8_t>(frames_step),
                         static_cast<uint8_t>(payload.size())});
  out.insert(out.end(), payload.begin(), payload.begin() + (payload.size() & 0xFF));
}

}  // namespace lorvan::fuzz

#endif  // LORVAN_FUZZ_GSTREAMER_INPUT_H
