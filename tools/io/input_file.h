#ifndef LORVAN_TOOLS_IO_INPUT_FILE_H
#define LORVAN_TOOLS_IO_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lorvan::tools {

// Bitstreams are small (an hour at 6.3 kbit/s is under 1 MB); this bound
// keeps a wrong input such as /dev/zero from filling the memory.
inline constexpr size_t kMaxInputBytes = size_t{32} << 20;

// Reads all of `path`, or standard input for "-", into `bytes`. The file is
// opened read-only. On failure returns false and says why in `error` (the
// caller names the file); a failure past the first byte starts "byte N: ".
bool ReadInput(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Why bytes named as a frame file cannot be one, in words that follow the
// file's name, or "" when they may be: larger than kMaxInputBytes, or a sound
// file of any format libsndfile opens (decoding it would give noise, and the
// arguments swapped would make the bitstream the output). lorvan-decode and
// the Python package both ask this.
std::string FrameFileRefusal(const uint8_t* data, size_t size);

// How messages name a path: "standard input"/"standard output" for "-".
std::string DisplayName(const std::string& path, bool is_output);

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_IO_INPUT_FILE_H
