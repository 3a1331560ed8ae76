#include "tools/io/rtp.h"

#include "bitstream/unpack.h"

namespace lorvan::tools {

RtpStatus ParseRtp(const uint8_t* data, size_t size, bool truncated, RtpHeader& header) {
  header = RtpHeader{};
  if (size < 1) return truncated ? RtpStatus::TooShort : RtpStatus::NotRtp;
  if ((data[0] >> 6) != 2) return RtpStatus::NotRtp;
  if (size < 12) return RtpStatus::TooShort;
  // Control packet types 192-223 take the place of the marker bit and payload type.
  if (data[1] >= 192 && data[1] <= 223) return RtpStatus::Rtcp;
  header.marker = (data[1] & 0x80) != 0;
  header.payload_type = data[1] & 0x7F;
  header.sequence = static_cast<uint16_t>(data[2] << 8 | data[3]);
  header.timestamp = static_cast<uint32_t>(data[4]) << 24 | static_cast<uint32_t>(data[5]) << 16 |
                     static_cast<uint32_t>(data[6]) << 8 | data[7];
  header.ssrc = static_cast<uint32_t>(data[8]) << 24 | static_cast<uint32_t>(data[9]) << 16 |
                static_cast<uint32_t>(data[10]) << 8 | data[11];
  if (truncated) {
    header.problem = RtpProblem::Truncated;
    return RtpStatus::Rtp;
  }
  size_t offset = 12 + static_cast<size_t>(data[0] & 0x0F) * 4;
  if (offset > size) {
    header.problem = RtpProblem::CsrcPastEnd;
    return RtpStatus::Rtp;
  }
  if ((data[0] & 0x10) != 0) {
    if (size - offset < 4) {
      header.problem = RtpProblem::ExtensionPastEnd;
      return RtpStatus::Rtp;
    }
    const size_t words = static_cast<size_t>(data[offset + 2]) << 8 | data[offset + 3];
    if (words * 4 > size - offset - 4) {
      header.problem = RtpProblem::ExtensionPastEnd;
      return RtpStatus::Rtp;
    }
    offset += 4 + words * 4;
  }
  size_t end = size;
  if ((data[0] & 0x20) != 0) {
    // The last byte counts the padding, itself included.
    const size_t padding = data[size - 1];
    if (padding == 0 || padding > size - offset) {
      header.problem = RtpProblem::BadPadding;
      return RtpStatus::Rtp;
    }
    end -= padding;
  }
  header.payload = data + offset;
  header.payload_size = end - offset;
  return RtpStatus::Rtp;
}

long CountPayloadFrames(const uint8_t* payload, size_t size) {
  const WholeFrames whole = CountWholeFrames(payload, size);
  return whole.bytes == size ? static_cast<long>(whole.frames) : -1;
}

size_t PayloadFrameAt(const uint8_t* payload, size_t size, size_t offset) {
  if (offset >= size) return 0;
  const size_t bytes = static_cast<size_t>(FrameBytes(payload[offset] & 3));
  return bytes <= size - offset ? bytes : 0;
}

WholeFrames CountWholeFrames(const uint8_t* payload, size_t size) {
  WholeFrames whole;
  for (size_t bytes; (bytes = PayloadFrameAt(payload, size, whole.bytes)) != 0; whole.bytes += bytes) ++whole.frames;
  return whole;
}

}  // namespace lorvan::tools
