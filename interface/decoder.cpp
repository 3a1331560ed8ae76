#include "interface/decoder.h"

#include <cmath>
#include <cstring>

#include "bitstream/unpack.h"
#include "comfort_noise/comfort_noise.h"
#include "excitation/excitation.h"
#include "interface/frame_filters.h"
#include "interface/frame_stages.h"
#include "lsp/lsp.h"
#include "synthesis/synthesis.h"
#include "tables/lsp_tables.h"

namespace lorvan {

namespace {

constexpr int kWordsByField[4] = {12, 10, 2, 1};
constexpr int kRateByField[4] = {Rate6300, Rate5300, Rate6300, Rate6300};

// Plays the last output backwards at a gain falling by f per sample.
int16_t FillLostFrame(Decoder& decoder, int16_t* pcm) {
  const double f = decoder.lost_count * -0.001 + 0.995;
  double g = 1.0;
  for (int i = 0; i < kFrameSamples; ++i) {
    pcm[i] = static_cast<int16_t>(decoder.last_output[kFrameSamples - 1 - i] * g);
    g = f * g;
  }
  std::memcpy(decoder.last_output, pcm, sizeof decoder.last_output);
  if (++decoder.lost_count > 10) decoder.lost_count = 10;
  return 1;
}

void BuildActiveExcitation(DecoderState& s, const FrameParams& frame, int32_t rate) {
  float* e = s.excitation + kExcitationHistory;
  for (int i = 0; i < kSubframes; ++i) {
    float* subframe = e + kSubframeSamples * i;
    AdaptiveExcitation(subframe, SubframeLag(frame, i), AdaptiveTaps(frame, rate, i));
    DecodeFixedExcitation(subframe, frame, rate, i);
  }
}

void BuildErasedExcitation(DecoderState& s, const FrameParams& frame, float synth_input[kFrameSamples]) {
  const float* past = s.excitation + kExcitationHistory - 120;
  if (s.erasure_count == 1) {
    s.interp_lag = ClassifyErasure(past, frame.open_loop_lag[1]);
    s.interp_gain = s.interp_lag != 0 ? 0.875f : PastExcitationRms(past);
  } else {
    s.interp_gain = static_cast<float>(static_cast<double>(s.interp_gain) * 0.75);
  }
  RegenerateExcitation(s.excitation + kExcitationHistory, synth_input, s.interp_lag, s.interp_gain,
                       s.erasure_count, s.erasure_seed);
}

// True when none of the n floats at v is an infinity or not-a-number: their
// exponent bits are not all set. Read as bits, so that the test runs on
// whole vectors of them.
bool AllFinite(const float* v, int n) {
  int32_t non_finite = 0;
  for (int k = 0; k < n; ++k) {
    int32_t bits;
    std::memcpy(&bits, v + k, sizeof bits);
    non_finite |= (bits & 0x7fffffff) > 0x7f7fffff;
  }
  return non_finite == 0;
}

// True when every value that the next frame reads from the signal path is
// finite: the excitation, synthesis and postfilter histories, the tilt and
// the regeneration gain.
bool HistoriesFinite(const DecoderState& s) {
  return std::isfinite(s.pf_tilt) && std::isfinite(s.interp_gain) && AllFinite(s.excitation, kExcitationHistory) &&
         AllFinite(s.synth_buf, kFilterMemory) && AllFinite(s.post_buf, kFilterMemory);
}

// The signal path as INITdec leaves it; the frame-to-frame control (LSP
// vector, frame type, erasure count and lag, seeds, comfort-noise level) is kept.
void ClearHistories(DecoderState& s) {
  std::memset(s.excitation, 0, sizeof s.excitation);
  std::memset(s.synth_buf, 0, sizeof s.synth_buf);
  std::memset(s.post_buf, 0, sizeof s.post_buf);
  s.pf_tilt = 0.0f;
  s.interp_gain = 0.0f;
}

}  // namespace

int32_t InitDecoder(Decoder& decoder, int16_t mode) {
  DecoderState& s = decoder.state;
  decoder.rate = mode == 0 ? Rate5300 : Rate6300;
  s.erasure_count = 0;
  s.pf_tilt = 0.0f;
  s.erasure_seed = 0;
  s.interp_lag = 0;
  s.interp_gain = 0.0f;
  std::memcpy(s.prev_lsp, LspMeanTable, sizeof s.prev_lsp);
  std::memset(s.excitation, 0, sizeof s.excitation);
  std::memset(s.synth_buf, 0, sizeof s.synth_buf);
  std::memset(s.post_buf, 0, sizeof s.post_buf);
  s.noise_seed = 12345;
  decoder.lost_count = 0;
  s.sid_gain_index = 0;
  s.past_frame_type = FrameActive;
  s.noise_gain = 0.0f;
  std::memset(decoder.last_output, 0, sizeof decoder.last_output);
  return 0;
}

int FrameWords(uint8_t first_byte) { return kWordsByField[first_byte & 3]; }

int16_t AcceptPacket(Decoder& decoder, const void* packet) {
  const uint8_t* bytes = static_cast<const uint8_t*>(packet);
  const int field = bytes[0] & 3;
  const int words = kWordsByField[field];
  decoder.rate = kRateByField[field];
  decoder.lost_count = 0;
  std::memcpy(decoder.packet, bytes, 2 * words);
  return static_cast<int16_t>(words);
}

int16_t DecodeSoundFrame(Decoder& decoder, const void* packet, int16_t* pcm) {
  if (packet == nullptr) return FillLostFrame(decoder, pcm);
  const int16_t words = AcceptPacket(decoder, packet);
  DecodeFrame(decoder, decoder.last_output);
  std::memcpy(pcm, decoder.last_output, sizeof decoder.last_output);
  return words;
}

void DecodeFrame(Decoder& decoder, int16_t out[kFrameSamples]) {
  FrameStart start;
  StartFrame(decoder, start);
  FilterStartedFrame(decoder, start, out);
  FinishFrame(decoder, start);
}

void StartFrame(Decoder& decoder, FrameStart& start) {
  DecoderState& s = decoder.state;
  FrameParams frame{};
  float* e = s.excitation;

  UnpackFrame(frame, decoder.packet, decoder.rate, 0);

  // An invalid frame continues what came before: speech or the pause.
  if (frame.erasure != 0) frame.frame_type = s.past_frame_type == FrameActive ? FrameActive : FrameUntransmitted;

  start.open_loop_lag[0] = frame.open_loop_lag[0];
  start.open_loop_lag[1] = frame.open_loop_lag[1];
  if (frame.frame_type != FrameActive) {
    ComfortNoise(s, e + kExcitationHistory, frame, start.cur_lsp, s.prev_lsp);
    s.past_frame_type = frame.frame_type;
    InterpolateLsp(start.lpc_coeffs, start.cur_lsp, s.prev_lsp);
    // The comfort noise reaches synthesis as it is.
    start.synth_input = e + kExcitationHistory;
  } else {
    s.erasure_count = frame.erasure != 0 ? (s.erasure_count + 1 < 3 ? s.erasure_count + 1 : 3) : 0;
    DecodeLsp(start.cur_lsp, s.prev_lsp, frame.lsp_index, frame.erasure);
    InterpolateLsp(start.lpc_coeffs, start.cur_lsp, s.prev_lsp);
    s.noise_seed = 12345;
    s.past_frame_type = frame.frame_type;
    if (s.erasure_count == 0) {
      BuildActiveExcitation(s, frame, decoder.rate);
      start.synth_input = nullptr;
    } else {
      BuildErasedExcitation(s, frame, start.erased_input);
      start.synth_input = start.erased_input;
    }
  }
}

void FilterStartedFrame(Decoder& decoder, const FrameStart& start, int16_t out[kFrameSamples]) {
  if (start.synth_input == nullptr) {
    FilterActiveFrame(decoder.state, start.open_loop_lag, start.lpc_coeffs, decoder.postfilter_on, out);
  } else {
    FilterFrame(decoder.state, start.synth_input, start.lpc_coeffs, decoder.postfilter_on, out);
  }
}

void FinishFrame(Decoder& decoder, const FrameStart& start) {
  DecoderState& s = decoder.state;
  float* e = s.excitation;
  std::memmove(e, e + kFrameSamples, kExcitationHistory * sizeof *e);
  std::memmove(s.synth_buf, s.synth_buf + kFrameSamples, kFilterMemory * sizeof(float));
  std::memmove(s.post_buf, s.post_buf + kFrameSamples, kFilterMemory * sizeof(float));
  std::memcpy(s.prev_lsp, start.cur_lsp, sizeof s.prev_lsp);

  // Adaptive-codebook rows whose taps sum above 1, at short lags, let a
  // stream grow the excitation without bound until the sums overflow. An
  // infinity or not-a-number left in a history would never leave it again
  // and every later frame would be silent, so such a frame clears them and
  // the next one decodes from silence. While all is finite this changes nothing.
  if (!HistoriesFinite(s)) {
    ClearHistories(s);
    ++decoder.history_clears;
  }
}

void ToPcm16(int16_t out[kFrameSamples], const float in[kFrameSamples]) {
  for (int n = 0; n < kFrameSamples; ++n) out[n] = RoundToPcm16(in[n]);
}

}  // namespace lorvan
