#include "bitstream/unpack.h"

namespace lorvan {

namespace {

constexpr int kFrameBytesByField[4] = {24, 20, 4, 1};

// An open-loop lag code above 123 is invalid: it is kept raw and counted.
int32_t DecodeOpenLoopLag(int32_t code, int32_t& erasure) {
  if (code <= 123) return code + 18;
  ++erasure;
  return code;
}

}  // namespace

int FrameBytes(int frame_type_field) { return kFrameBytesByField[frame_type_field & 3]; }

int32_t ReadBits(BitReader& reader, int n) {
  int32_t value = 0;
  for (int k = 0; k < n; ++k) {
    const int b = reader.position + k;
    value |= static_cast<int32_t>((reader.bytes[b >> 3] >> (b & 7)) & 1) << k;
  }
  reader.position += n;
  return value;
}

int UnpackFrame(FrameParams& frame, const uint8_t* bytes, int32_t rate, int32_t erasure) {
  frame.erasure = erasure;
  if (erasure != 0) return 0;

  const int field = bytes[0] & 3;
  const int byte_count = kFrameBytesByField[field];
  frame.frame_type = field == 3 ? FrameUntransmitted : field == 2 ? FrameSid : FrameActive;
  if (field == 3) return byte_count;

  BitReader reader{bytes, 2};
  frame.lsp_index[2] = ReadBits(reader, 8);
  frame.lsp_index[1] = ReadBits(reader, 8);
  frame.lsp_index[0] = ReadBits(reader, 8);

  if (field == 2) {
    frame.sid_gain_index = ReadBits(reader, 6);
    return byte_count;
  }

  SubframeParams* sub = frame.subframes;
  frame.open_loop_lag[0] = DecodeOpenLoopLag(ReadBits(reader, 7), frame.erasure);
  sub[1].lag_offset = ReadBits(reader, 2);
  frame.open_loop_lag[1] = DecodeOpenLoopLag(ReadBits(reader, 7), frame.erasure);
  sub[3].lag_offset = ReadBits(reader, 2);
  sub[0].lag_offset = 1;
  sub[2].lag_offset = 1;

  for (int i = 0; i < kSubframes; ++i) {
    int32_t code = ReadBits(reader, 12);
    int32_t table_size = 170;
    sub[i].train = 0;
    // Short lags at 6.3 kbit/s use the 85-row gain table; the spare top bit
    // of the code switches the pulse train on.
    if (rate == Rate6300 && frame.open_loop_lag[i >> 1] < 58) {
      table_size = 85;
      sub[i].train = code >> 11;
      code &= 0x7ff;
    }
    sub[i].gain_index = code / 24;
    sub[i].amp_index = code % 24;
    if (sub[i].gain_index == table_size) ++frame.erasure;
  }

  for (int i = 0; i < kSubframes; ++i) sub[i].grid = ReadBits(reader, 1);

  if (rate == Rate5300) {
    for (int i = 0; i < kSubframes; ++i) sub[i].positions = ReadBits(reader, 12);
    for (int i = 0; i < kSubframes; ++i) sub[i].signs = ReadBits(reader, 4);
    return byte_count;
  }

  reader.position += 1;  // unused bit
  const int32_t m = ReadBits(reader, 13);
  sub[0].positions = (m / 810) * 65536 + ReadBits(reader, 16);
  sub[1].positions = ((m / 90) % 9) * 16384 + ReadBits(reader, 14);
  sub[2].positions = ((m % 90) / 9) * 65536 + ReadBits(reader, 16);
  sub[3].positions = ((m % 90) % 9) * 16384 + ReadBits(reader, 14);
  sub[0].signs = ReadBits(reader, 6);
  sub[1].signs = ReadBits(reader, 5);
  sub[2].signs = ReadBits(reader, 6);
  sub[3].signs = ReadBits(reader, 5);
  return byte_count;
}

}  // namespace lorvan
