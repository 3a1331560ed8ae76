#ifndef LORVAN_FUZZ_FRAME_FILE_INPUT_H
#define LORVAN_FUZZ_FRAME_FILE_INPUT_H

// Input of the frame-file fuzz target:
//   byte 0   bit 0: the file is word-aligned (--word-aligned);
//            bits 1-7: length N of the --drop list (0: no --drop)
//   byte 1   --drop-rate in 256ths (0: none)
//   N bytes  the --drop list as typed
//   the rest the frame file
// An input too short for its header holds nothing to read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lorvan::fuzz {

struct FrameFileInput {
  bool word_aligned = false;
  bool has_drop_list = false;
  std::string drop_list;
  double drop_rate = 0.0;
  const uint8_t* file = nullptr;
  size_t file_size = 0;
};

inline bool SplitFrameFileInput(const uint8_t* data, size_t size, FrameFileInput& in) {
  if (size < 2) return false;
  const size_t list = data[0] >> 1;
  if (size - 2 < list) return false;
  in.word_aligned = (data[0] & 1) != 0;
  in.has_drop_list = list > 0;
  in.drop_list.assign(reinterpret_cast<const char*>(data + 2), list);
  in.drop_rate = data[1] / 256.0;
  in.file = data + 2 + list;
  in.file_size = size - 2 - list;
  return true;
}

// The header and `drop_list` (at most 127 bytes) before `file`.
inline std::vector<uint8_t> FrameFileInputBytes(const std::vector<uint8_t>& file, bool word_aligned,
                                                const std::string& drop_list = "", uint8_t drop_rate = 0) {
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(drop_list.size() << 1 | (word_aligned ? 1 : 0)));
  out.push_back(drop_rate);
  out.insert(out.end(), drop_list.begin(), drop_list.end());
  out.insert(out.end(), file.begin(), file.end());
  return out;
}

}  // namespace lorvan::fuzz

#endif  // LORVAN_FUZZ_FRAME_FILE_INPUT_H
