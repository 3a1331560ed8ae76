#ifndef LORVAN_TOOLS_IO_FRAME_FILE_H
#define LORVAN_TOOLS_IO_FRAME_FILE_H

// Frames stored back to back in a byte buffer, as bitstream files hold them.
// Pure functions: no I/O, no exceptions for any input.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lorvan::tools {

enum class FrameLayout {
  Packed,       // 24, 20, 4 or 1 bytes a frame: an untransmitted frame takes one byte
  WordAligned,  // whole 16-bit words, as hosts pass frames: an untransmitted frame takes two
};

struct FileFrame {
  std::array<uint8_t, 24> bytes;  // the frame, zero filled past its length
  size_t offset;                  // where it starts in the buffer
  int32_t size;                   // bytes it takes in the buffer
};

enum class ReadStatus {
  Ok,
  Empty,      // no byte at all
  Truncated,  // the buffer ends inside a frame
};

struct FrameRead {
  std::vector<FileFrame> frames;  // every complete frame, in order
  ReadStatus status = ReadStatus::Ok;
  size_t error_offset = 0;       // Truncated: where the incomplete frame starts
  uint8_t error_first_byte = 0;  // Truncated: first byte of the incomplete frame
  int32_t needed = 0;            // Truncated: bytes that frame takes
  size_t available = 0;          // Truncated: bytes left from error_offset
};

// Bytes a frame takes in `layout`, from the frame-type field of its first byte.
int32_t FrameSizeInLayout(uint8_t first_byte, FrameLayout layout);

// "6.3 kbit/s", "5.3 kbit/s", "SID" or "untransmitted", from the frame-type field.
const char* FrameKindName(uint8_t first_byte);

// Splits `data` into frames. Never fails on content: every first byte names
// a frame kind, so the only faults are an empty buffer and a short last frame.
FrameRead ReadFrames(const uint8_t* data, size_t size, FrameLayout layout);

// The complete frames ReadFrames would give, without keeping them: what an
// input decodes to is known before the memory for it is taken.
uint64_t CountFrames(const uint8_t* data, size_t size, FrameLayout layout);

// One line on what went wrong, starting with the byte offset
// ("byte 1234: truncated SID frame: ..."); empty when the read is Ok.
std::string DescribeReadError(const FrameRead& read);

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_IO_FRAME_FILE_H
