#ifndef LORVAN_TOOLS_IO_RTP_H
#define LORVAN_TOOLS_IO_RTP_H

// RTP headers (version 2: CSRC list, header extension, padding) and the
// frames a payload carries. Pure functions over bytes.

#include <cstddef>
#include <cstdint>

namespace lorvan::tools {

enum class RtpStatus {
  Rtp,       // the fixed header is there; `problem` says whether the rest is sound
  NotRtp,    // version other than 2: STUN, DTLS, SIP and the like share ports with RTP
  Rtcp,      // a control packet multiplexed on the same port
  TooShort,  // version 2 but shorter than the 12-byte fixed header
};

// Why a packet with a sound fixed header cannot be used.
enum class RtpProblem : uint8_t {
  None,
  Truncated,         // the capture holds less of the datagram than it had
  CsrcPastEnd,       // the CSRC list runs past the end
  ExtensionPastEnd,  // the header extension runs past the end
  BadPadding,        // a padding count of 0 or more than the payload
  FrameCut,          // the payload ends inside a frame
};

struct RtpHeader {
  uint8_t payload_type = 0;
  bool marker = false;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  const uint8_t* payload = nullptr;  // past the CSRCs and the extension, without the padding
  size_t payload_size = 0;
  RtpProblem problem = RtpProblem::None;
};

// `truncated`: the capture cut the datagram short (the packet is then of no
// use, but its stream is still known from the fixed header).
RtpStatus ParseRtp(const uint8_t* data, size_t size, bool truncated, RtpHeader& header);

// Frames back to back, each as long as its frame-type field says (24, 20, 4
// or 1 bytes). Returns the number of frames, or -1 when the payload ends
// inside one.
long CountPayloadFrames(const uint8_t* payload, size_t size);

// The length of the frame at `offset` of a payload (24, 20, 4 or 1 bytes), or
// 0 where no whole frame starts there: at the end, or where the payload ends
// inside the frame.
size_t PayloadFrameAt(const uint8_t* payload, size_t size, size_t offset);

// The whole frames from the start of a payload up to its end or to a frame
// it cuts short: how many, and the bytes they take.
struct WholeFrames {
  size_t frames = 0;
  size_t bytes = 0;
};
WholeFrames CountWholeFrames(const uint8_t* payload, size_t size);

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_IO_RTP_H
