#include "tools/io/stream_info.h"

#include <cstdio>

#include "bitstream/unpack.h"

namespace lorvan::tools {

namespace {

constexpr size_t kInvalidListed = 10;  // frames listed by number before "and N more"

bool HasInvalidParameters(const FileFrame& frame) {
  const int field = frame.bytes[0] & 3;
  if (field >= 2) return false;                // SID and untransmitted frames carry nothing to reject
  std::array<uint8_t, 24> copy = frame.bytes;  // unpacking consumes its input
  FrameParams params{};
  UnpackFrame(params, copy.data());
  return params.erasure != 0;
}

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

StreamInfo CollectInfo(const std::vector<FileFrame>& frames) {
  StreamInfo info;
  info.frames = frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    ++info.by_type_field[frames[i].bytes[0] & 3];
    info.bitstream_bytes += static_cast<size_t>(FrameBytes(frames[i].bytes[0] & 3));
    if (HasInvalidParameters(frames[i])) info.invalid.push_back({i, frames[i].offset});
  }
  info.seconds = static_cast<double>(info.frames) * 0.03;
  if (info.frames > 0) info.bits_per_second = static_cast<double>(info.bitstream_bytes) * 8.0 / info.seconds;
  return info;
}

std::string FormatInfo(const StreamInfo& info) {
  static constexpr const char* kNames[4] = {"6.3 kbit/s frames", "5.3 kbit/s frames", "SID frames",
                                            "untransmitted frames"};
  std::string out = "frames: " + std::to_string(info.frames) + "\n";
  for (int k = 0; k < 4; ++k)
    out += std::string("  ") + kNames[k] + ": " + std::to_string(info.by_type_field[k]) + "\n";
  out += "invalid parameters: " + std::to_string(info.invalid.size());
  for (size_t n = 0; n < info.invalid.size() && n < kInvalidListed; ++n) {
    out += std::string(n == 0 ? " (" : ", ") + "frame " + std::to_string(info.invalid[n].number) + " at byte " +
           std::to_string(info.invalid[n].offset);
  }
  if (info.invalid.size() > kInvalidListed)
    out += ", and " + std::to_string(info.invalid.size() - kInvalidListed) + " more";
  if (!info.invalid.empty()) out += ")";
  out += "\n";
  out += "duration: " + Format("%.2f", info.seconds) + " s\n";
  out += "average bit rate: " + Format("%.0f", info.bits_per_second) + " bit/s\n";
  return out;
}

std::string FormatFileInfo(const std::string& name, FrameLayout layout, size_t bytes, const FrameRead& read) {
  return "file: " + name + "\nlayout: " + (layout == FrameLayout::WordAligned ? "word-aligned" : "packed") +
         "\nbytes: " + std::to_string(bytes) + "\n" + FormatInfo(CollectInfo(read.frames));
}

}  // namespace lorvan::tools
