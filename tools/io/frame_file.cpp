#include "tools/io/frame_file.h"

#include <cstring>

#include "bitstream/unpack.h"

namespace lorvan::tools {

namespace {

constexpr const char* kKindNames[4] = {"6.3 kbit/s", "5.3 kbit/s", "SID", "untransmitted"};

}  // namespace

int32_t FrameSizeInLayout(uint8_t first_byte, FrameLayout layout) {
  const int32_t bytes = FrameBytes(first_byte & 3);
  // Only the one-byte untransmitted frame is not already a whole number of words.
  return layout == FrameLayout::WordAligned ? (bytes + 1) & ~1 : bytes;
}

const char* FrameKindName(uint8_t first_byte) { return kKindNames[first_byte & 3]; }

FrameRead ReadFrames(const uint8_t* data, size_t size, FrameLayout layout) {
  FrameRead read;
  if (size == 0) {
    read.status = ReadStatus::Empty;
    return read;
  }
  size_t offset = 0;
  while (offset < size) {
    const int32_t frame_size = FrameSizeInLayout(data[offset], layout);
    const size_t left = size - offset;
    if (left < static_cast<size_t>(frame_size)) {
      read.status = ReadStatus::Truncated;
      read.error_offset = offset;
      read.error_first_byte = data[offset];
      read.needed = frame_size;
      read.available = left;
      break;
    }
    FileFrame frame{};
    std::memcpy(frame.bytes.data(), data + offset, static_cast<size_t>(frame_size));
    frame.offset = offset;
    frame.size = frame_size;
    read.frames.push_back(frame);
    offset += static_cast<size_t>(frame_size);
  }
  return read;
}

uint64_t CountFrames(const uint8_t* data, size_t size, FrameLayout layout) {
  uint64_t frames = 0;
  for (size_t offset = 0; offset < size; ++frames) {
    const size_t frame_size = static_cast<size_t>(FrameSizeInLayout(data[offset], layout));
    if (size - offset < frame_size) break;
    offset += frame_size;
  }
  return frames;
}

std::string DescribeReadError(const FrameRead& read) {
  switch (read.status) {
    case ReadStatus::Ok:
      return {};
    case ReadStatus::Empty:
      return "byte 0: empty input, no frame to decode";
    case ReadStatus::Truncated:
      break;
  }
  return "byte " + std::to_string(read.error_offset) + ": truncated " + FrameKindName(read.error_first_byte) +
         " frame: it takes " + std::to_string(read.needed) + " bytes, the input has " + std::to_string(read.available) +
         " left";
}

}  // namespace lorvan::tools
