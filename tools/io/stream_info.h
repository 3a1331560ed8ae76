#ifndef LORVAN_TOOLS_IO_STREAM_INFO_H
#define LORVAN_TOOLS_IO_STREAM_INFO_H

// What a frame sequence holds: frames by kind, frames with invalid
// parameters, duration and bit rate.

#include <cstddef>
#include <string>
#include <vector>

#include "tools/io/frame_file.h"

namespace lorvan::tools {

struct InvalidFrame {
  size_t number;  // from 0
  size_t offset;  // byte offset in the input
};

struct StreamInfo {
  size_t frames = 0;
  size_t by_type_field[4] = {};       // 6.3 kbit/s, 5.3 kbit/s, SID, untransmitted
  std::vector<InvalidFrame> invalid;  // frames with invalid parameters
  size_t bitstream_bytes = 0;         // at 24, 20, 4 and 1 bytes a frame, whatever the layout
  double seconds = 0.0;
  double bits_per_second = 0.0;  // bitstream bits over duration; 0 for no frame
};

StreamInfo CollectInfo(const std::vector<FileFrame>& frames);

// The report of `lorvan-decode --info`, one "name: value" line each.
std::string FormatInfo(const StreamInfo& info);

// The same headed by the file's name, layout and size in bytes.
std::string FormatFileInfo(const std::string& name, FrameLayout layout, size_t bytes, const FrameRead& read);

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_IO_STREAM_INFO_H
