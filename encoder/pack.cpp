#include "encoder/pack.h"

#include <cstring>

#include "bitstream/unpack.h"

namespace lorvan {

void WriteBits(BitWriter& writer, int32_t value, int n) {
  for (int k = 0; k < n; ++k) {
    const int b = writer.position + k;
    const uint8_t mask = static_cast<uint8_t>(1u << (b & 7));
    if ((value >> k) & 1) {
      writer.bytes[b >> 3] |= mask;
    } else {
      writer.bytes[b >> 3] &= static_cast<uint8_t>(~mask);
    }
  }
  writer.position += n;
}

int PackFrame(const FrameCodes& c, uint8_t bytes[24]) {
  std::memset(bytes, 0, 24);
  const int field = c.type_field & 3;
  BitWriter w{bytes, 0};
  WriteBits(w, field, 2);
  if (field == 3) return 1;

  WriteBits(w, c.lsp_index[2], 8);
  WriteBits(w, c.lsp_index[1], 8);
  WriteBits(w, c.lsp_index[0], 8);
  if (field == 2) {
    WriteBits(w, c.sid_gain_index, 6);
    return 4;
  }

  WriteBits(w, c.lag_code[0], 7);
  WriteBits(w, c.lag_offset[0], 2);
  WriteBits(w, c.lag_code[1], 7);
  WriteBits(w, c.lag_offset[1], 2);
  for (int i = 0; i < 4; ++i) WriteBits(w, c.gain_code[i], 12);
  for (int i = 0; i < 4; ++i) WriteBits(w, c.grid[i], 1);
  if (field == 1) {
    for (int i = 0; i < 4; ++i) WriteBits(w, c.positions[i], 12);
    for (int i = 0; i < 4; ++i) WriteBits(w, c.signs[i], 4);
    return 20;
  }
  WriteBits(w, c.unused_bit, 1);
  WriteBits(w, c.combined, 13);
  static constexpr int kPositionBits[4] = {16, 14, 16, 14};
  static constexpr int kSignBits[4] = {6, 5, 6, 5};
  for (int i = 0; i < 4; ++i) WriteBits(w, c.positions[i], kPositionBits[i]);
  for (int i = 0; i < 4; ++i) WriteBits(w, c.signs[i], kSignBits[i]);
  return 24;
}

bool CodesFromParams(const FrameParams& frame, int32_t rate, FrameCodes& c) {
  c = FrameCodes{};
  if (frame.frame_class == FrameUntransmitted) {
    c.type_field = 3;
    return true;
  }
  for (int k = 0; k < 3; ++k) {
    if (frame.lsp_index[k] < 0 || frame.lsp_index[k] > 255) return false;
    c.lsp_index[k] = frame.lsp_index[k];
  }
  if (frame.frame_class == FrameSid) {
    c.type_field = 2;
    c.sid_gain_index = frame.sid_gain_index;
    return frame.sid_gain_index >= 0 && frame.sid_gain_index < 64;
  }
  if (frame.frame_class != FrameActive) return false;

  c.type_field = rate == Rate5300 ? 1 : 0;
  for (int h = 0; h < 2; ++h) {
    const int32_t lag = frame.open_loop_lag[h];
    if (lag < 18 || lag > 141) return false;
    c.lag_code[h] = lag - 18;
  }
  const SubframeParams* sub = frame.subframes;
  if (sub[0].lag_offset != 1 || sub[2].lag_offset != 1) return false;
  for (int h = 0; h < 2; ++h) {
    const int32_t offset = sub[2 * h + 1].lag_offset;
    if (offset < 0 || offset > 3) return false;
    c.lag_offset[h] = offset;
  }
  for (int i = 0; i < 4; ++i) {
    const int32_t rows = GainTableRows(rate, frame.open_loop_lag[i >> 1]);
    const bool short_table = rows == 85;
    if (sub[i].gain_index < 0 || sub[i].gain_index >= rows || sub[i].amp_index < 0 ||
        sub[i].amp_index > 23 || (sub[i].train != 0 && !short_table) || sub[i].train < 0 ||
        sub[i].train > 1 || sub[i].grid < 0 || sub[i].grid > 1) {
      return false;
    }
    c.gain_code[i] = sub[i].gain_index * 24 + sub[i].amp_index + (sub[i].train << 11);
    c.grid[i] = sub[i].grid;
  }
  if (rate == Rate5300) {
    for (int i = 0; i < 4; ++i) {
      if (sub[i].positions < 0 || sub[i].positions > 4095 || sub[i].signs < 0 || sub[i].signs > 15) return false;
      c.positions[i] = sub[i].positions;
      c.signs[i] = sub[i].signs;
    }
    return true;
  }
  // The high parts of the four position codes share one 13-bit index.
  static constexpr int32_t kFieldSpan[4] = {65536, 16384, 65536, 16384};
  static constexpr int32_t kHighLimit[4] = {11, 9, 10, 9};
  int32_t high[4];
  for (int i = 0; i < 4; ++i) {
    const int32_t sign_limit = (i & 1) ? 32 : 64;
    if (sub[i].positions < 0 || sub[i].signs < 0 || sub[i].signs >= sign_limit) return false;
    high[i] = sub[i].positions / kFieldSpan[i];
    if (high[i] >= kHighLimit[i]) return false;
    c.positions[i] = sub[i].positions % kFieldSpan[i];
    c.signs[i] = sub[i].signs;
  }
  c.combined = high[0] * 810 + high[1] * 90 + high[2] * 9 + high[3];
  return c.combined < 8192;
}

}  // namespace lorvan
