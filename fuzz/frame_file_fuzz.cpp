// A frame file as lorvan-decode reads it, then decoded as lorvan-decode
// decodes it. Input (frame_file_input.h): two bytes of options, the --drop
// list, then the file. The file is split in the chosen layout (and in the
// other one, as the layout hint does), described as --info describes it,
// the --drop list parsed and the losses drawn, and the frames decoded
// through one decoder. Besides the sanitizers' findings it stops on any
// broken promise of the reader: frames that do not tile the file, a
// status that disagrees with the bytes, a message that is missing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/frame_file_input.h"
#include "tools/io/decode_frames.h"
#include "tools/io/drop_list.h"
#include "tools/io/frame_file.h"
#include "tools/io/output_bound.h"
#include "tools/io/stream_info.h"

namespace {

using namespace lorvan::tools;

constexpr size_t kMaxDecoded = 600;  // bounds the time of one input

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "frame file fuzz: %s\n", what);
  std::abort();
}

// The frames tile the file from its first byte, each a copy of its bytes.
void CheckRead(const uint8_t* data, size_t size, FrameLayout layout, const FrameRead& read) {
  size_t offset = 0;
  for (const FileFrame& f : read.frames) {
    if (f.offset != offset) Fail("frames do not follow each other");
    if (f.size != FrameSizeInLayout(data[offset], layout)) Fail("frame size is not its kind's");
    if (f.size < 1 || f.size > 24 || offset + static_cast<size_t>(f.size) > size) Fail("frame outside the file");
    const size_t kept = static_cast<size_t>(f.size);
    if (std::memcmp(f.bytes.data(), data + offset, kept) != 0) Fail("frame bytes differ from the file");
    for (size_t i = kept; i < f.bytes.size(); ++i) {
      if (f.bytes[i] != 0) Fail("frame not zero filled past its length");
    }
    offset += kept;
  }
  switch (read.status) {
    case ReadStatus::Ok:
      if (size == 0 || offset != size) Fail("Ok, but the frames do not cover the file");
      if (!DescribeReadError(read).empty()) Fail("a message for a sound file");
      return;
    case ReadStatus::Empty:
      if (size != 0 || !read.frames.empty()) Fail("Empty, but there are bytes");
      break;
    case ReadStatus::Truncated:
      if (read.error_offset != offset || read.available != size - offset || read.available == 0 ||
          read.available >= static_cast<size_t>(read.needed) || read.error_first_byte != data[offset] ||
          read.needed != FrameSizeInLayout(data[offset], layout)) {
        Fail("Truncated, but the fields disagree with the file");
      }
      break;
  }
  const std::string message = DescribeReadError(read);
  if (message.rfind("byte " + std::to_string(read.error_offset) + ": ", 0) != 0) Fail("message without its offset");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lorvan::fuzz::FrameFileInput in;
  if (!lorvan::fuzz::SplitFrameFileInput(data, size, in)) return 0;
  // The file in a heap block of its own size: any read past it is found.
  std::unique_ptr<uint8_t[]> file(new uint8_t[in.file_size]);
  std::memcpy(file.get(), in.file, in.file_size);
  const uint8_t* bytes = file.get();

  const FrameLayout layout = in.word_aligned ? FrameLayout::WordAligned : FrameLayout::Packed;
  const FrameLayout other = in.word_aligned ? FrameLayout::Packed : FrameLayout::WordAligned;
  FrameRead read = ReadFrames(bytes, in.file_size, layout);
  CheckRead(bytes, in.file_size, layout, read);
  CheckRead(bytes, in.file_size, other, ReadFrames(bytes, in.file_size, other));
  // The bound counts frames before reading them: it must count what the reader gives.
  if (CountFrames(bytes, in.file_size, layout) != read.frames.size()) Fail("the bound counts other frames");
  const double hours = static_cast<double>(1 + in.file_size % 97) / kFramesPerHour;  // 1 to 97 frames
  if (FrameFileBoundRefusal(bytes, in.file_size, layout, hours, "").empty() !=
      (read.frames.size() <= static_cast<size_t>(FramesInHours(hours))))
    Fail("the bound refuses other files than it should");

  const StreamInfo info = CollectInfo(read.frames);
  if (info.frames != read.frames.size()) Fail("--info counts other frames");
  if (FormatInfo(info).empty()) Fail("--info says nothing");

  std::vector<FrameRange> ranges;
  std::string error;
  if (in.has_drop_list) {
    const bool parsed = ParseDropList(in.drop_list, ranges, error);
    if (!parsed && error.empty()) Fail("a malformed --drop list without a reason");
    for (const FrameRange& r : ranges) {
      if (r.last < r.first) Fail("a --drop range that runs backwards");
    }
    if (!parsed) ranges.clear();
  }
  if (read.frames.size() > kMaxDecoded) read.frames.resize(kMaxDecoded);
  const std::vector<bool> lost = LostFrames(read.frames.size(), ranges, in.drop_rate, 1);
  if (lost.size() != read.frames.size()) Fail("loss flags for other frames");

  size_t decoded = 0;
  DecodeFrames(read.frames, lost, [&decoded](const int16_t*, const lorvan_outcome&) {
    ++decoded;
    return true;
  });
  if (decoded != read.frames.size()) Fail("decoded other frames");
  return 0;
}
