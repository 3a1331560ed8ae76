#include "tools/testing/frames.h"

#include "interface/decoder.h"

namespace lorvan::test {

namespace {

int Uniform(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

}  // namespace

Packet Pack(const FrameCodes& codes) {
  Packet p{};
  PackFrame(codes, p.data());
  return p;
}

FrameCodes RandomActiveCodes(std::mt19937& rng, int type_field) {
  FrameCodes c{};
  c.type_field = type_field;
  for (int& v : c.lsp_index) v = Uniform(rng, 0, 255);
  for (int& v : c.lag_code) v = Uniform(rng, 0, 123);
  for (int& v : c.lag_offset) v = Uniform(rng, 0, 3);
  for (int i = 0; i < 4; ++i) {
    const bool short_table = type_field == 0 && c.lag_code[i >> 1] + 18 < 58;
    const int rows = short_table ? 85 : 170;
    c.gain_code[i] = Uniform(rng, 0, rows - 1) * 24 + Uniform(rng, 0, 23);
    if (short_table) c.gain_code[i] |= Uniform(rng, 0, 1) << 11;
    c.grid[i] = Uniform(rng, 0, 1);
  }
  if (type_field == 1) {
    for (int& v : c.positions) v = Uniform(rng, 0, 4095);
    for (int& v : c.signs) v = Uniform(rng, 0, 15);
  } else {
    c.combined = Uniform(rng, 0, 8191);
    static constexpr int kPositionMax[4] = {65535, 16383, 65535, 16383};
    static constexpr int kSignMax[4] = {63, 31, 63, 31};
    for (int i = 0; i < 4; ++i) {
      c.positions[i] = Uniform(rng, 0, kPositionMax[i]);
      c.signs[i] = Uniform(rng, 0, kSignMax[i]);
    }
  }
  return c;
}

FrameCodes RandomSidCodes(std::mt19937& rng) {
  FrameCodes c{};
  c.type_field = 2;
  for (int& v : c.lsp_index) v = Uniform(rng, 0, 255);
  c.sid_gain_index = Uniform(rng, 0, 63);
  return c;
}

FrameCodes UntransmittedCodes() {
  FrameCodes c{};
  c.type_field = 3;
  return c;
}

Packet RandomActive(std::mt19937& rng, int type_field) { return Pack(RandomActiveCodes(rng, type_field)); }
Packet RandomSid(std::mt19937& rng) { return Pack(RandomSidCodes(rng)); }
Packet Untransmitted() { return Pack(UntransmittedCodes()); }

Packet RandomBytes(std::mt19937& rng) {
  Packet p{};
  for (uint8_t& b : p) b = static_cast<uint8_t>(Uniform(rng, 0, 255));
  return p;
}

Packet InvalidActive(std::mt19937& rng, int type_field) {
  FrameCodes c = RandomActiveCodes(rng, type_field);
  c.lag_code[1] = Uniform(rng, 124, 127);
  return Pack(c);
}

std::vector<uint8_t> FrameFile(const std::vector<Packet>& frames, bool word_aligned, uint8_t filler) {
  std::vector<uint8_t> file;
  for (const Packet& p : frames) {
    const int n = 2 * FrameWords(p[0]);
    const bool odd = (p[0] & 3) == 3;  // the one frame of a single byte
    file.insert(file.end(), p.begin(), p.begin() + (odd && !word_aligned ? 1 : n));
    if (odd && word_aligned) file.back() = filler;
  }
  return file;
}

std::vector<Pcm> DecodeStream(const Stream& stream, int16_t mode) {
  Decoder decoder;
  InitDecoder(decoder, mode);
  std::vector<Pcm> out;
  out.reserve(stream.size());
  for (const std::optional<Packet>& frame : stream) {
    Pcm pcm{};
    DecodeSoundFrame(decoder, frame ? frame->data() : nullptr, pcm.data());
    out.push_back(pcm);
  }
  return out;
}

}  // namespace lorvan::test
