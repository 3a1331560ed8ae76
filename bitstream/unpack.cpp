#include "bitstream/unpack.h"

namespace lorvan {

namespace {

// An open-loop lag code above 123 is invalid: it is kept raw and counted.
int32_t DecodeOpenLoopLag(int32_t code, int32_t& erasure) {
  if (code <= 123) return code + 18;
  ++erasure;
  return code;
}

}  // namespace

int32_t ReadBits(BitReader& reader, int n) {
  int32_t value = 0;
  for (int k = 0; k < n; ++k) {
    const int b = reader.position + k;
    value |= static_cast<int32_t>((reader.bytes[b >> 3] >> (b & 7)) & 1) << k;
  }
  reader.position += n;
  return value;
}

int UnpackFrame(FrameParams& frame, const uint8_t* bytes) {
  const TypeField field = TypeFieldOf(bytes[0]);
  const int byte_count = FrameBytes(field);
  const int32_t rate = RateOf(field);
  frame.erasure = 0;
  frame.frame_class = FrameClassOf(field);
  frame.rate = rate;
  if (field == TypeFieldUntransmitted) return byte_count;

  BitReader reader{bytes, 2};
  frame.lsp_index[2] = ReadBits(reader, 8);
  frame.lsp_index[1] = ReadBits(reader, 8);
  frame.lsp_index[0] = ReadBits(reader, 8);

  if (field == TypeFieldSid) {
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
    const int32_t table_size = GainTableRows(rate, frame.open_loop_lag[i >> 1]);
    sub[i].train = 0;
    // The 85-row table leaves the code's top bit spare: the pulse train.
    if (table_size == 85) {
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
