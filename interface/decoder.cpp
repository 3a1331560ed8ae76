#include "interface/decoder.h"

#include <cmath>
#include <cstring>

#include "bitstream/unpack.h"
#include "comfort_noise/comfort_noise.h"
#include "excitation/excitation.h"
#include "interface/frame_stages.h"
#include "lsp/lsp.h"
#include "synthesis/frame_filters.h"
#include "tables/lsp_tables.h"

namespace lorvan {

namespace {

// Plays the last output backwards at a gain falling by f per sample.
void FillLost(LostFillState& lost, int16_t* pcm) {
  const double f = lost.count * -0.001 + 0.995;
  double g = 1.0;
  for (int i = 0; i < kFrameSamples; ++i) {
    pcm[i] = static_cast<int16_t>(lost.last_output[kFrameSamples - 1 - i] * g);
    g = f * g;
  }
  std::memcpy(lost.last_output, pcm, sizeof lost.last_output);
  if (++lost.count > 10) lost.count = 10;
}

void BuildActiveExcitation(float* excitation, const FrameParams& frame) {
  float* e = excitation + kExcitationHistory;
  for (int i = 0; i < kSubframes; ++i) {
    float* subframe = e + kSubframeSamples * i;
    AdaptiveExcitation(subframe, SubframeLag(frame, i), AdaptiveTaps(frame, frame.rate, i));
    DecodeFixedExcitation(subframe, frame, frame.rate, i);
  }
}

void BuildErasedExcitation(ErasureState& s, float* excitation, const FrameParams& frame,
                           float synth_input[kFrameSamples]) {
  const float* past = excitation + kExcitationHistory - 120;
  if (s.count == 1) {
    s.lag = ClassifyErasure(past, frame.open_loop_lag[1]);
    s.gain = s.lag != 0 ? 0.875f : PastExcitationRms(past);
  } else {
    s.gain = static_cast<float>(static_cast<double>(s.gain) * 0.75);
  }
  RegenerateExcitation(excitation + kExcitationHistory, synth_input, s.lag, s.gain, s.count, s.seed);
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
  return std::isfinite(s.filters.tilt) && std::isfinite(s.erasure.gain) &&
         AllFinite(s.excitation, kExcitationHistory) && AllFinite(s.filters.synth_buf, kFilterMemory) &&
         AllFinite(s.filters.post_buf, kFilterMemory);
}

// The signal path as INITdec leaves it; the frame-to-frame control (LSP
// vector, frame class, erasure count and lag, seeds, comfort-noise level) is kept.
void ClearHistories(DecoderState& s) {
  std::memset(s.excitation, 0, sizeof s.excitation);
  std::memset(s.filters.synth_buf, 0, sizeof s.filters.synth_buf);
  std::memset(s.filters.post_buf, 0, sizeof s.filters.post_buf);
  s.filters.tilt = 0.0f;
  s.erasure.gain = 0.0f;
}

}  // namespace

int32_t InitDecoder(Decoder& decoder, int16_t) {
  DecoderState& s = decoder.state;
  s.erasure = ErasureState{};
  s.filters.tilt = 0.0f;
  std::memcpy(s.prev_lsp, LspMeanTable, sizeof s.prev_lsp);
  std::memset(s.excitation, 0, sizeof s.excitation);
  std::memset(s.filters.synth_buf, 0, sizeof s.filters.synth_buf);
  std::memset(s.filters.post_buf, 0, sizeof s.filters.post_buf);
  s.noise.seed = 12345;
  s.noise.sid_gain_index = 0;
  s.noise.gain = 0.0f;
  s.past_frame_class = FrameActive;
  decoder.lost = LostFillState{};
  return 0;
}

void StartFrame(Decoder& decoder, const uint8_t* bytes, FrameStart& start) {
  DecoderState& s = decoder.state;
  FrameParams frame{};
  float* e = s.excitation;
  decoder.lost.count = 0;

  lorvan_outcome& outcome = start.outcome;
  outcome = lorvan_outcome{};
  outcome.status = LORVAN_OK;
  outcome.kind = TypeFieldOf(bytes[0]);
  outcome.frame_bytes = UnpackFrame(frame, bytes);
  outcome.invalid_values = frame.erasure;

  const bool after_speech = s.past_frame_class == FrameActive;
  // An invalid frame continues what came before: speech or the pause.
  if (frame.erasure != 0) frame.frame_class = after_speech ? FrameActive : FrameUntransmitted;

  start.open_loop_lag[0] = frame.open_loop_lag[0];
  start.open_loop_lag[1] = frame.open_loop_lag[1];
  if (frame.frame_class != FrameActive) {
    outcome.treatment = LORVAN_COMFORT_NOISE;
    ComfortNoise(s.noise, after_speech, e + kExcitationHistory, frame, start.cur_lsp, s.prev_lsp);
    InterpolateLsp(start.lpc_coeffs, start.cur_lsp, s.prev_lsp);
    // The comfort noise reaches synthesis as it is.
    start.synth_input = e + kExcitationHistory;
  } else {
    ErasureState& erasure = s.erasure;
    erasure.count = frame.erasure != 0 ? (erasure.count + 1 < 3 ? erasure.count + 1 : 3) : 0;
    DecodeLsp(start.cur_lsp, s.prev_lsp, frame.lsp_index, frame.erasure);
    InterpolateLsp(start.lpc_coeffs, start.cur_lsp, s.prev_lsp);
    s.noise.seed = 12345;
    if (erasure.count == 0) {
      outcome.treatment = LORVAN_DECODED;
      BuildActiveExcitation(e, frame);
      start.synth_input = nullptr;
    } else {
      outcome.treatment = LORVAN_CONCEALED;
      BuildErasedExcitation(erasure, e, frame, start.erased_input);
      start.synth_input = start.erased_input;
    }
  }
  s.past_frame_class = frame.frame_class;
}

void FilterStartedFrame(Decoder& decoder, const FrameStart& start, int16_t out[kFrameSamples]) {
  DecoderState& s = decoder.state;
  if (start.synth_input == nullptr) {
    FilterActiveFrame(s.filters, s.excitation + kExcitationHistory, start.open_loop_lag, start.lpc_coeffs,
                      decoder.postfilter_on, out);
  } else {
    FilterFrame(s.filters, start.synth_input, start.lpc_coeffs, decoder.postfilter_on, out);
  }
}

lorvan_outcome FinishFrame(Decoder& decoder, const FrameStart& start) {
  DecoderState& s = decoder.state;
  float* e = s.excitation;
  std::memmove(e, e + kFrameSamples, kExcitationHistory * sizeof *e);
  std::memmove(s.filters.synth_buf, s.filters.synth_buf + kFrameSamples, kFilterMemory * sizeof(float));
  std::memmove(s.filters.post_buf, s.filters.post_buf + kFrameSamples, kFilterMemory * sizeof(float));
  std::memcpy(s.prev_lsp, start.cur_lsp, sizeof s.prev_lsp);

  // Adaptive-codebook rows whose taps sum above 1, at short lags, let a
  // stream grow the excitation without bound until the sums overflow. An
  // infinity or not-a-number left in a history would never leave it again
  // and every later frame would be silent, so such a frame clears them and
  // the next one decodes from silence. While all is finite this changes nothing.
  lorvan_outcome outcome = start.outcome;
  if (!HistoriesFinite(s)) {
    ClearHistories(s);
    outcome.histories_cleared = 1;
  }
  return outcome;
}

lorvan_outcome FillLostFrame(Decoder& decoder, int16_t pcm[kFrameSamples]) {
  FillLost(decoder.lost, pcm);
  lorvan_outcome outcome{};
  outcome.status = LORVAN_OK;
  outcome.kind = LORVAN_FRAME_LOST;
  outcome.treatment = LORVAN_FILLED_IN;
  return outcome;
}

lorvan_outcome DecodeFrame(Decoder& decoder, const uint8_t* bytes, int16_t pcm[kFrameSamples]) {
  if (bytes == nullptr) return FillLostFrame(decoder, pcm);
  FrameStart start;
  StartFrame(decoder, bytes, start);
  // Into the fill-in's copy first, then out: the unpacking has read the
  // bytes before anything is written, so `pcm` may be the packet's buffer.
  FilterStartedFrame(decoder, start, decoder.lost.last_output);
  const lorvan_outcome outcome = FinishFrame(decoder, start);
  std::memcpy(pcm, decoder.lost.last_output, sizeof decoder.lost.last_output);
  return outcome;
}

int16_t DecodeSoundFrame(Decoder& decoder, const void* packet, int16_t* pcm) {
  const uint8_t* bytes = static_cast<const uint8_t*>(packet);
  DecodeFrame(decoder, bytes, pcm);
  return static_cast<int16_t>(bytes == nullptr ? 1 : FrameWords(bytes[0]));
}

}  // namespace lorvan
