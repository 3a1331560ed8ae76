// Frame unpacking: bit order, the field layout of each frame kind, and the
// lag and gain codes that make a frame invalid.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>

#include "encoder/pack.h"
#include "bitstream/unpack.h"

namespace lorvan::test {
namespace {

using Bytes = std::array<uint8_t, 24>;

// One field of the frame at its absolute bit position.
struct Field {
  int start;
  int width;
  uint32_t value;
};

// Builds a frame bit by bit (bit b is bit b mod 8 of byte b div 8, a field's
// first bit its least significant), independently of the packer.
Bytes Frame(std::initializer_list<Field> fields) {
  Bytes bytes{};
  for (const Field& f : fields) {
    for (int k = 0; k < f.width; ++k) {
      const int b = f.start + k;
      if ((f.value >> k) & 1) bytes[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
    }
  }
  return bytes;
}

// A record whose every field holds a marker, to see what a call leaves alone.
FrameParams Marked() {
  FrameParams p;
  std::memset(&p, 0, sizeof p);
  p.erasure = p.frame_class = p.sid_gain_index = -7;
  for (int32_t& v : p.lsp_index) v = -7;
  for (int32_t& v : p.open_loop_lag) v = -7;
  for (SubframeParams& s : p.subframes) s = {-7, -7, -7, -7, -7, -7, -7};
  return p;
}

void ExpectSubframesUntouched(const FrameParams& p) {
  EXPECT_EQ(p.open_loop_lag[0], -7);
  EXPECT_EQ(p.open_loop_lag[1], -7);
  for (const SubframeParams& s : p.subframes) {
    EXPECT_EQ(s.gain_index, -7);
    EXPECT_EQ(s.positions, -7);
  }
}

// Fields in record order: lag_offset, gain_index, train, amp_index, grid,
// signs, positions.
void ExpectSubframes(const FrameParams& p, const std::array<SubframeParams, 4>& expected) {
  for (int i = 0; i < 4; ++i) {
    const SubframeParams& s = p.subframes[i];
    const SubframeParams& e = expected[i];
    EXPECT_EQ(s.lag_offset, e.lag_offset) << i;
    EXPECT_EQ(s.gain_index, e.gain_index) << i;
    EXPECT_EQ(s.train, e.train) << i;
    EXPECT_EQ(s.amp_index, e.amp_index) << i;
    EXPECT_EQ(s.grid, e.grid) << i;
    EXPECT_EQ(s.signs, e.signs) << i;
    EXPECT_EQ(s.positions, e.positions) << i;
  }
}

TEST(ReadBits, TakesFieldsLeastSignificantBitFirstAcrossBytes) {
  const uint8_t bytes[4] = {0xA5, 0x3C, 0xFF, 0x00};
  const struct { int position, n; int32_t value; } cases[] = {
      {0, 2, 1}, {3, 9, 404}, {5, 16, 0xF9E5}, {15, 1, 0}, {16, 8, 0xFF}, {12, 16, 0x0FF3}, {7, 1, 1}};
  for (const auto& c : cases) {
    BitReader reader{bytes, c.position};
    EXPECT_EQ(ReadBits(reader, c.n), c.value) << c.position << "+" << c.n;
    EXPECT_EQ(reader.position, c.position + c.n);
  }
}

TEST(ReadBits, ConsecutiveReadsContinueWhereTheLastStopped) {
  const uint8_t bytes[2] = {0x05, 0x02};
  BitReader reader{bytes, 0};
  EXPECT_EQ(ReadBits(reader, 2), 1);
  EXPECT_EQ(ReadBits(reader, 8), 129);  // bit 2 of byte 0 and bit 1 of byte 1
  EXPECT_EQ(ReadBits(reader, 6), 0);
}

TEST(FrameBytes, ByFrameTypeField) {
  EXPECT_EQ(FrameBytes(0), 24);
  EXPECT_EQ(FrameBytes(1), 20);
  EXPECT_EQ(FrameBytes(2), 4);
  EXPECT_EQ(FrameBytes(3), 1);
}

// Every field of a 6.3 kbit/s frame at its own bit position.
const Bytes kFrame6300 = Frame({
    {0, 2, 0},      {2, 8, 0x81},   {10, 8, 0xC3},   {18, 8, 0x5A},   {26, 7, 40},     {33, 2, 2},
    {35, 7, 100},   {42, 2, 3},     {44, 12, 0x123}, {56, 12, 0xABC}, {68, 12, 4079},  {80, 12, 24},
    {92, 1, 1},     {93, 1, 0},     {94, 1, 1},      {95, 1, 1},      {97, 13, 8191},  {110, 16, 0xBEEF},
    {126, 14, 0x2ACE}, {140, 16, 0x1234}, {156, 14, 0x3FFF}, {170, 6, 45}, {176, 5, 19}, {181, 6, 63},
    {187, 5, 10},
});

TEST(UnpackFrame, ReadsEveryFieldOfA6300Frame) {
  FrameParams p = Marked();
  EXPECT_EQ(UnpackFrame(p, kFrame6300.data()), 24);
  EXPECT_EQ(p.erasure, 0);
  EXPECT_EQ(p.frame_class, FrameActive);
  EXPECT_EQ(p.sid_gain_index, -7);  // not carried
  EXPECT_EQ(p.lsp_index[0], 0x5A);
  EXPECT_EQ(p.lsp_index[1], 0xC3);
  EXPECT_EQ(p.lsp_index[2], 0x81);
  EXPECT_EQ(p.open_loop_lag[0], 58);
  EXPECT_EQ(p.open_loop_lag[1], 118);
  // Combined index 8191 gives the high parts 10, 1, 0, 1.
  ExpectSubframes(p, {{{1, 12, 0, 3, 1, 45, 10 * 65536 + 0xBEEF},
                       {2, 114, 0, 12, 0, 19, 16384 + 0x2ACE},
                       {1, 169, 0, 23, 1, 63, 0x1234},
                       {3, 1, 0, 0, 1, 10, 16384 + 0x3FFF}}});
}

TEST(UnpackFrame, CombinedIndexSplitsIntoFourHighParts) {
  const struct { int32_t m; int32_t high[4]; } cases[] = {
      {0, {0, 0, 0, 0}}, {8191, {10, 1, 0, 1}}, {810 + 90 * 2 + 9 * 3 + 4, {1, 2, 3, 4}}, {809, {0, 8, 9, 8}}};
  for (const auto& c : cases) {
    FrameParams p{};
    UnpackFrame(p, Frame({{97, 13, static_cast<uint32_t>(c.m)}}).data());
    const int32_t span[4] = {65536, 16384, 65536, 16384};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.subframes[i].positions, c.high[i] * span[i]) << c.m << " " << i;
  }
}

TEST(UnpackFrame, PassesOverTheBitBeforeTheCombinedIndex) {
  Bytes with_bit = kFrame6300;
  with_bit[12] |= 1;  // bit 96
  FrameParams a{}, b{};
  UnpackFrame(a, kFrame6300.data());
  UnpackFrame(b, with_bit.data());
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

const Bytes kFrame5300 = Frame({
    {0, 2, 1},       {2, 8, 7},       {10, 8, 200},    {18, 8, 255},   {26, 7, 10},    {33, 2, 1},
    {35, 7, 123},    {42, 2, 0},      {44, 12, 0x9AB}, {56, 12, 0},    {68, 12, 4079}, {80, 12, 1000},
    {92, 1, 0},      {93, 1, 1},      {94, 1, 1},      {95, 1, 0},     {96, 12, 0xABC}, {108, 12, 0x123},
    {120, 12, 0xFFF}, {132, 12, 0},   {144, 4, 5},     {148, 4, 10},   {152, 4, 15},   {156, 4, 1},
});

TEST(UnpackFrame, ReadsEveryFieldOfA5300Frame) {
  FrameParams p = Marked();
  EXPECT_EQ(UnpackFrame(p, kFrame5300.data()), 20);
  EXPECT_EQ(p.erasure, 0);
  EXPECT_EQ(p.frame_class, FrameActive);
  EXPECT_EQ(p.lsp_index[0], 255);
  EXPECT_EQ(p.lsp_index[1], 200);
  EXPECT_EQ(p.lsp_index[2], 7);
  EXPECT_EQ(p.open_loop_lag[0], 28);
  EXPECT_EQ(p.open_loop_lag[1], 141);
  // At 5.3 kbit/s every gain code is split by 24, short lag or not, and no
  // pulse train is read (0x9AB has bit 11 set).
  ExpectSubframes(p, {{{1, 103, 0, 3, 0, 5, 0xABC},
                       {1, 0, 0, 0, 1, 10, 0x123},
                       {1, 169, 0, 23, 1, 15, 0xFFF},
                       {0, 41, 0, 16, 0, 1, 0}}});
}

// The packer the other tests build frames with writes the same layout.
TEST(PackFrame, WritesTheLayoutTheUnpackerReads) {
  // Type field, LSP indices, SID gain, lag codes, lag offsets, gain codes,
  // grids, unused bit, combined index, position fields, signs.
  const struct { FrameCodes codes; int length; Bytes bytes; } cases[] = {
      {{0, {0x5A, 0xC3, 0x81}, 0, {40, 100}, {2, 3}, {0x123, 0xABC, 4079, 24}, {1, 0, 1, 1}, 0, 8191,
        {0xBEEF, 0x2ACE, 0x1234, 0x3FFF}, {45, 19, 63, 10}},
       24, kFrame6300},
      {{1, {255, 200, 7}, 0, {10, 123}, {1, 0}, {0x9AB, 0, 4079, 1000}, {0, 1, 1, 0}, 0, 0, {0xABC, 0x123, 0xFFF, 0},
        {5, 10, 15, 1}},
       20, kFrame5300},
      {{2, {3, 2, 1}, 63, {}, {}, {}, {}, 0, 0, {}, {}}, 4,
       Frame({{0, 2, 2}, {2, 8, 1}, {10, 8, 2}, {18, 8, 3}, {26, 6, 63}})},
  };
  for (const auto& c : cases) {
    Bytes packed;
    packed.fill(0xAA);
    EXPECT_EQ(PackFrame(c.codes, packed.data()), c.length);
    EXPECT_EQ(packed, c.bytes) << c.length;
  }
}

TEST(UnpackFrame, HandWrittenBytesOfA5300Frame) {
  Bytes bytes{};
  bytes[0] = 0x05;
  bytes[1] = 0x02;
  FrameParams p{};
  EXPECT_EQ(UnpackFrame(p, bytes.data()), 20);
  EXPECT_EQ(p.frame_class, FrameActive);
  EXPECT_EQ(p.lsp_index[2], 129);
  EXPECT_EQ(p.lsp_index[1], 0);
  EXPECT_EQ(p.open_loop_lag[0], 18);
  EXPECT_EQ(p.erasure, 0);
}

TEST(UnpackFrame, OpenLoopLagCodes) {
  const struct { uint32_t code; int32_t lag; bool invalid; } cases[] = {
      {0, 18, false}, {39, 57, false}, {123, 141, false}, {124, 124, true}, {127, 127, true}};
  for (const auto& c : cases) {
    for (int half = 0; half < 2; ++half) {
      FrameParams p{};
      // The other lag code stays 0 (lag 18, valid); gain codes are 0.
      UnpackFrame(p, Frame({{half == 0 ? 26 : 35, 7, c.code}}).data());
      EXPECT_EQ(p.open_loop_lag[half], c.lag) << c.code;
      EXPECT_EQ(p.open_loop_lag[1 - half], 18) << c.code;
      EXPECT_EQ(p.erasure, c.invalid ? 1 : 0) << c.code;
    }
  }
}

TEST(UnpackFrame, GainCodeSplitByRateAndLag) {
  const struct {
    int32_t rate;
    uint32_t lag_code;  // of both halves
    uint32_t gain_code;
    int32_t train, gain_index, amp_index, erasure;
  } cases[] = {
      {Rate6300, 39, 0xFFF, 1, 85, 7, 4},   // lag 57: 85-row table, flagged
      {Rate6300, 40, 0xFFF, 0, 170, 15, 4}, // lag 58: 170-row table, flagged
      {Rate6300, 39, 0x800, 1, 0, 0, 0},
      {Rate6300, 39, 2039, 0, 84, 23, 0},   // last row of the 85-row table
      {Rate6300, 40, 4079, 0, 169, 23, 0},
      {Rate6300, 124, 0x800, 0, 85, 8, 2},  // a raw invalid lag counts as 58 or more
      {Rate5300, 0, 0xFFF, 0, 170, 15, 4},  // 5.3 kbit/s: short lag, still split by 24
      {Rate5300, 0, 4079, 0, 169, 23, 0},
      {Rate5300, 0, 4080, 0, 170, 0, 4},
  };
  for (const auto& c : cases) {
    const int type_field = c.rate == Rate5300 ? 1 : 0;
    FrameParams p{};
    UnpackFrame(p, Frame({{0, 2, static_cast<uint32_t>(type_field)}, {26, 7, c.lag_code}, {35, 7, c.lag_code},
                          {44, 12, c.gain_code}, {56, 12, c.gain_code}, {68, 12, c.gain_code}, {80, 12, c.gain_code}})
                       .data());
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(p.subframes[i].train, c.train) << c.gain_code << " subframe " << i;
      EXPECT_EQ(p.subframes[i].gain_index, c.gain_index) << c.gain_code << " subframe " << i;
      EXPECT_EQ(p.subframes[i].amp_index, c.amp_index) << c.gain_code << " subframe " << i;
    }
    EXPECT_EQ(p.erasure, c.erasure) << c.gain_code;
    EXPECT_EQ(p.rate, c.rate) << c.gain_code;  // from the type field
  }
}

// Subframes 0 and 1 follow the first open-loop lag, 2 and 3 the second.
TEST(UnpackFrame, GainTableFollowsTheLagOfTheHalfFrame) {
  FrameParams p{};
  UnpackFrame(p, Frame({{26, 7, 0}, {35, 7, 100}, {44, 12, 0x800}, {56, 12, 0x800}, {68, 12, 0x800}, {80, 12, 0x800}})
                     .data());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.subframes[i].train, i < 2 ? 1 : 0) << i;
    EXPECT_EQ(p.subframes[i].gain_index, i < 2 ? 0 : 85) << i;
  }
  EXPECT_EQ(p.erasure, 0);
}

TEST(UnpackFrame, CountsEveryInvalidValue) {
  FrameParams p{};
  EXPECT_EQ(UnpackFrame(p, Frame({{26, 7, 127}, {35, 7, 127}, {44, 12, 0xFFF}, {56, 12, 0xFFF}, {68, 12, 0xFFF},
                                   {80, 12, 0xFFF}})
                               .data()),
            24);
  EXPECT_EQ(p.erasure, 6);
  EXPECT_EQ(p.frame_class, FrameActive);
}

TEST(UnpackFrame, SidFrameReadsItsFourBytesAndIsNeverFlagged) {
  Bytes bytes = Frame({{0, 2, 2}, {2, 8, 9}, {10, 8, 8}, {18, 8, 255}, {26, 6, 63}});
  for (size_t k = 4; k < bytes.size(); ++k) bytes[k] = 0xFF;
  FrameParams p = Marked();
  EXPECT_EQ(UnpackFrame(p, bytes.data()), 4);
  EXPECT_EQ(p.erasure, 0);
  EXPECT_EQ(p.frame_class, FrameSid);
  EXPECT_EQ(p.sid_gain_index, 63);
  EXPECT_EQ(p.lsp_index[0], 255);
  EXPECT_EQ(p.lsp_index[1], 8);
  EXPECT_EQ(p.lsp_index[2], 9);
  ExpectSubframesUntouched(p);
}

TEST(UnpackFrame, UntransmittedFrameSetsOnlyItsType) {
  const uint8_t byte = 0xFF;  // field 3; the other bits mean nothing
  FrameParams p = Marked();
  EXPECT_EQ(UnpackFrame(p, &byte), 1);
  EXPECT_EQ(p.erasure, 0);
  EXPECT_EQ(p.frame_class, FrameUntransmitted);
  EXPECT_EQ(p.sid_gain_index, -7);
  EXPECT_EQ(p.lsp_index[2], -7);
  ExpectSubframesUntouched(p);
}

}  // namespace
}  // namespace lorvan::test
