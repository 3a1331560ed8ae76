#ifndef LORVAN_FUZZ_DECODER_INPUT_H
#define LORVAN_FUZZ_DECODER_INPUT_H

// Input of the decoder fuzz target: a sequence of records, each opened by a
// tag byte whose two low bits give its kind:
//   0  (tag >> 2) + 1 lost frames (1..64)
//   1  one frame: its bytes follow, as many as the frame-type field of its
//      first byte says (24, 20, 4 or 2)
//   2  a reset: the next two bytes are its mode, little-endian
//   3  one frame decoded (tag >> 2) + 2 times (2..65): its bytes follow
// An input that ends inside a record ends there. Repeats let a short input
// hold the hundreds of identical frames that grow the excitation.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "interface/decoder.h"

namespace lorvan::fuzz {

enum RecordKind : uint8_t { LostRecord = 0, FrameRecord = 1, ResetRecord = 2, RepeatRecord = 3 };

inline constexpr int kMaxRun = 64;     // lost frames in one record
inline constexpr int kMaxRepeat = 65;  // decodings of one repeated frame

struct Record {
  RecordKind kind;
  int count;             // lost frames, or decodings of the frame
  const uint8_t* frame;  // the frame's bytes inside the input
  int frame_bytes;
  int16_t mode;
};

// Reads the record at data[pos..size) and moves pos past it; false at the end.
inline bool NextRecord(const uint8_t* data, size_t size, size_t& pos, Record& r) {
  if (pos >= size) return false;
  const uint8_t tag = data[pos++];
  r.kind = static_cast<RecordKind>(tag & 3);
  r.count = 1;
  if (r.kind == LostRecord) {
    r.count = (tag >> 2) + 1;
    return true;
  }
  if (r.kind == ResetRecord) {
    if (size - pos < 2) return false;
    r.mode = static_cast<int16_t>(data[pos] | (data[pos + 1] << 8));
    pos += 2;
    return true;
  }
  if (pos >= size) return false;
  r.frame_bytes = 2 * FrameWords(data[pos]);
  if (size - pos < static_cast<size_t>(r.frame_bytes)) return false;
  r.frame = data + pos;
  pos += r.frame_bytes;
  if (r.kind == RepeatRecord) r.count = (tag >> 2) + 2;
  return true;
}

inline void AppendLost(std::vector<uint8_t>& out, int count) {
  for (; count > 0; count -= kMaxRun) {
    const int n = count < kMaxRun ? count : kMaxRun;
    out.push_back(static_cast<uint8_t>(((n - 1) << 2) | LostRecord));
  }
}

inline void AppendReset(std::vector<uint8_t>& out, int16_t mode) {
  out.push_back(ResetRecord);
  out.push_back(static_cast<uint8_t>(mode & 0xff));
  out.push_back(static_cast<uint8_t>((mode >> 8) & 0xff));
}

// `frame` decoded `count` times; only its own bytes are written.
inline void AppendFrame(std::vector<uint8_t>& out, const uint8_t* frame, int count) {
  const int bytes = 2 * FrameWords(frame[0]);
  while (count > 0) {
    int n = count < kMaxRepeat ? count : kMaxRepeat;
    if (count - n == 1) --n;  // a repeat covers at least two
    out.push_back(n == 1 ? static_cast<uint8_t>(FrameRecord) : static_cast<uint8_t>(((n - 2) << 2) | RepeatRecord));
    out.insert(out.end(), frame, frame + bytes);
    count -= n;
  }
}

}  // namespace lorvan::fuzz

#endif  // LORVAN_FUZZ_DECODER_INPUT_H
