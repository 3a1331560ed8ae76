#include "encoder/frame_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/pack.h"
#include "encoder/adaptive_search.h"
#include "encoder/algebraic_search.h"
#include "encoder/best_list.h"
#include "encoder/gain.h"
#include "encoder/lpc_analysis.h"
#include "encoder/lsp_conversion.h"
#include "encoder/lsp_quantiser.h"
#include "encoder/multipulse_search.h"
#include "encoder/open_loop_pitch.h"
#include "excitation/excitation.h"
#include "lsp/lsp.h"
#include "tables/gain_tables.h"
#include "tables/lsp_tables.h"
#include "tables/pulse_tables.h"

namespace lorvan::encoder {

namespace {

constexpr int kFrameStart = kLookahead;  // the frame's first sample in Encoder::speech
constexpr double kSidBandwidth = 0.98;
constexpr int kLevelSearch = 5;  // SID gain indices tried each side of the residual's
// Tap rows, each with its own sharpening, given a pulse search at 5.3
// kbit/s: the best two by adaptive error; four took twice the time for
// little quality.
constexpr int kAlgebraicRows = 2;
static_assert(kAlgebraicRows <= kMaxBestRows);
constexpr int kEvenLagSpan = 2;  // closed-loop lags tried each side of the open-loop one
constexpr int kOddLags = 4;      // an odd subframe's lags: its half frame's -1 .. +2
// Even lags coded in full (both subframes, fixed codebooks and all), the
// best by the even subframe's adaptive error: each trial is most of a half
// frame's work, and coding all five gained little over two.
constexpr int kCodedLags = 2;
static_assert(kCodedLags <= 2 * kEvenLagSpan + 1);
constexpr double kLoudestDecay = 0.89125093813374556;  // 0.5 dB a frame

struct TapTable {
  const float (*rows)[5];
  int count;
};

TapTable TableFor(int32_t rate, int open_loop_lag) {
  if (GainTableRows(rate, open_loop_lag) == 85) return {AcbGainTable85, 85};
  return {AcbGainTable170, 170};
}

// The sharpening a tap row brings at 5.3 kbit/s, as a key: rows with equal
// keys build the same fixed contribution.
struct Sharpening {
  int period;  // 58 or more: none
  float beta;
  bool operator==(const Sharpening& o) const { return period == o.period && beta == o.beta; }
};

Sharpening SharpeningOf(int lag, int row) {
  Sharpening s{lag + SharpenLagTable[row], SharpenGainTable[row]};
  if (s.period >= 58 || s.beta == 0.0f) s = {58, 0.0f};
  return s;
}

// With the fixed contribution known (z, filtered at unit amplitude), the
// tap row and amplitude of least joint error among the rows `allowed` admits.
template <typename Allowed>
void JointGain(const AdaptiveCandidate& c, TapTable table, const float x[kSub], const float z[kSub],
               Allowed allowed, double mismatch_weight, int32_t& row, int32_t& amp_index, int& sign) {
  // Where the waveform fits poorly (quiet onsets and tails, noise), the
  // least-error gains fall short of the target's energy and the speech
  // comes out low: the error is charged the energy mismatch as well, which
  // costs well-fitted subframes next to nothing (weighted the more, the
  // quieter the subframe against recent speech). The amplitude is searched
  // a little above the least-error one, where the mismatch pulls it.
  const double xz = Dot(x, z, kSub), zz = Dot(z, z, kSub);
  const double rx = std::sqrt(Dot(x, x, kSub));
  double yz[5];
  for (int j = 0; j < 5; ++j) yz[j] = Dot(c.filtered[j], z, kSub);
  double best = 0.0;
  bool have = false;
  for (int r = 0; r < table.count; ++r) {
    if (!allowed(r)) continue;
    const float* t = table.rows[r];
    double residual = xz, row_energy = c.row_error[r], ryz = 0.0;
    for (int j = 0; j < 5; ++j) {
      residual -= t[j] * yz[j];
      row_energy += 2.0 * t[j] * c.target_corr[j];
      ryz += t[j] * yz[j];
    }
    // No amplitude does better than the exact one with no mismatch charged:
    // a row that cannot win even so is passed over.
    if (have && zz > 0.0 && c.row_error[r] - residual * residual / zz >= best) continue;
    const AmplitudeChoice least = QuantiseAmplitude(residual, zz);
    const int s = least.sign;
    for (int a = std::max(0, least.index - 1); a <= std::min(23, least.index + 3); ++a) {
      const double g = FcbGainTable[a];
      const double error = c.row_error[r] - 2.0 * g * std::fabs(residual) + g * g * zz;
      const double energy = row_energy + 2.0 * s * g * ryz + g * g * zz;  // of the synthesised subframe
      const double gap = std::sqrt(std::max(energy, 0.0)) - rx;
      const double e = error + mismatch_weight * gap * gap;
      if (!have || e < best) {
        have = true;
        best = e;
        row = r;
        amp_index = a;
        sign = s;
      }
    }
  }
}

// Searches one subframe and writes its parameters into `frame`; `sub` is the
// subframe's place in the excitation buffer, which the adaptive codebook
// reads. An even subframe takes the lag of `even`, prepared and searched for
// it (best tap row `even_row`); an odd one searches its offset from its half
// frame's lag. `mismatch_weight` is the subframe's MismatchWeight.
void SearchSubframe(const Encoder& enc, FrameParams& frame, int i, const float* sub, const float x[kSub],
                    const SharpenedResponse& plain, const AdaptiveCandidate* even, int even_row,
                    double mismatch_weight) {
  const float* h = plain.h;
  const int32_t rate = enc.options.rate;
  const int half = i >> 1;
  AdaptiveCandidate candidates[kOddLags];
  const AdaptiveCandidate* chosen = even;
  int best_row = even_row;
  int best_lag = (i & 1) == 0 ? even->lag : 0;
  if (i & 1) {
    const TapTable table = TableFor(rate, frame.open_loop_lag[half]);
    const int first = frame.open_loop_lag[half] - 1;
    PrepareCandidates(candidates, sub, first, kOddLags, h, x);
    double best_error = 0.0;
    for (int k = 0; k < kOddLags; ++k) {
      const AdaptiveChoice choice = SearchRows(candidates[k], table.rows, table.count);
      if (k == 0 || choice.error < best_error) {
        best_error = choice.error;
        chosen = &candidates[k];
        best_row = choice.row;
        best_lag = first + k;
      }
    }
  }
  SubframeParams& sp = frame.subframes[i];
  if ((i & 1) == 0) {
    frame.open_loop_lag[half] = best_lag;
    sp.lag_offset = 1;
  } else {
    sp.lag_offset = best_lag - frame.open_loop_lag[half] + 1;
  }
  const AdaptiveCandidate& c = *chosen;
  const TapTable table = TableFor(rate, frame.open_loop_lag[half]);

  if (rate == Rate6300) {
    float x2[kSub];
    RowContribution(c, table.rows[best_row], x2);
    for (int n = 0; n < kSub; ++n) x2[n] = x[n] - x2[n];
    const int train_lag = table.count == 85 ? frame.open_loop_lag[half] : 0;
    const MultipulseChoice mp = SearchMultipulse(x2, plain, (i & 1) ? 5 : 6, train_lag);
    int32_t row = best_row, amp = mp.amp_index;
    int sign = 1;
    JointGain(c, table, x, mp.filtered, [](int) { return true; }, mismatch_weight, row, amp, sign);
    const int pulses = (i & 1) ? 5 : 6;
    sp.gain_index = row;
    sp.amp_index = amp;
    sp.grid = mp.grid;
    sp.train = mp.train;
    sp.positions = mp.positions;
    sp.signs = sign < 0 ? mp.signs ^ ((1 << pulses) - 1) : mp.signs;
    return;
  }

  // 5.3 kbit/s: the tap row decides the sharpening of the pulses, so the
  // best few rows each get their own pulse search.
  int rows[kAlgebraicRows];
  const int n_rows = BestRows(c, table.count, kAlgebraicRows, rows);
  AlgebraicChoice best;
  int32_t chosen_row = 0;
  double chosen_error = 0.0;
  for (int k = 0; k < n_rows; ++k) {
    const int r = rows[k];
    float x2[kSub];
    RowContribution(c, table.rows[r], x2);
    for (int n = 0; n < kSub; ++n) x2[n] = x[n] - x2[n];
    const Sharpening s = SharpeningOf(best_lag, r);
    const AlgebraicChoice ac = SearchAlgebraic(x2, plain, s.period, s.beta);
    const double e = c.row_error[r] + ac.error;
    if (k == 0 || e < chosen_error) {
      chosen_error = e;
      chosen_row = r;
      best = ac;
    }
  }
  const Sharpening key = SharpeningOf(best_lag, chosen_row);
  int32_t row = chosen_row, amp = best.amp_index;
  int sign = 1;
  JointGain(c, table, x, best.filtered, [&](int r) { return SharpeningOf(best_lag, r) == key; }, mismatch_weight,
            row, amp, sign);
  sp.gain_index = row;
  sp.amp_index = amp;
  sp.grid = best.grid;
  sp.train = 0;
  sp.positions = best.positions;
  sp.signs = sign < 0 ? best.signs ^ 0xf : best.signs;
}

}  // namespace

int EmitFrame(Encoder& enc, const FrameParams& frame, uint8_t bytes[kPacketBytes]) {
  FrameCodes codes;
  // Checked in every build: a frame the packer cannot write would go out as
  // another one, and the far end would part from this encoder for good.
  if (!CodesFromParams(frame, enc.options.rate, codes)) return kFrameFault;
  const int length = PackFrame(codes, bytes);
  int16_t pcm[kFrameSamples];
  DecodeSoundFrame(enc.far_end, bytes, pcm);
  enc.last_frame = frame;
  return length;
}

namespace {

int EncodeActive(Encoder& enc, const float lpc[4][10], const int open_loop[2], uint8_t bytes[kPacketBytes]) {
  FrameParams frame{};
  frame.frame_class = FrameActive;
  float lsp[10];
  if (LpcToLsp(lpc[3], lsp)) {
    std::memcpy(enc.last_lsp, lsp, sizeof lsp);
  } else {
    std::memcpy(lsp, enc.last_lsp, sizeof lsp);
  }
  const float* prev_lsp = enc.far_end.state.prev_lsp;
  float quantised[10];
  QuantiseLsp(lsp, prev_lsp, frame.lsp_index, quantised);
  float lpc_q[40];
  InterpolateLsp(lpc_q, quantised, prev_lsp);

  float exc[kExcitationSize];
  std::memcpy(exc, enc.far_end.state.excitation, sizeof exc);
  // What each subframe's searches share whichever lag is tried: its
  // weighting, quantised predictor, weighted synthesis response and the
  // weight of its energy mismatch.
  struct Setup {
    Weighting w;
    const float* aq;
    const float* s;
    const float* h;
    double mismatch_weight;
  };
  Setup setup[kSubframes];
  for (int i = 0; i < kSubframes; ++i) {
    setup[i].w = MakeWeighting(lpc[i]);
    setup[i].aq = lpc_q + 10 * i;
    setup[i].s = enc.target + kFrameStart + kSub * i;
    SharpenedResponse& plain = enc.scratch.response[i];
    float h[kSub];
    ImpulseResponse(setup[i].w, setup[i].aq, h);
    SharpenResponse(h, 58, 0.0f, plain);
    setup[i].h = plain.h;
    setup[i].mismatch_weight = MismatchWeight(Dot(setup[i].s, setup[i].s, kSub) / kSub, enc.loudest);
  }
  // Codes subframe i into f, e and memory against target x (an even one at
  // the lag of its candidate `even`); returns its weighted error energy.
  auto code = [&](FrameParams& f, float* e, ErrorMemory& memory, int i, const float x[kSub],
                  const AdaptiveCandidate* even, int even_row) {
    const Setup& u = setup[i];
    float* sub = e + kExcitationHistory + kSub * i;
    SearchSubframe(enc, f, i, sub, x, enc.scratch.response[i], even, even_row, u.mismatch_weight);
    // The decoder's own blocks build the excitation it will build.
    AdaptiveExcitation(sub, SubframeLag(f, i), AdaptiveTaps(f, enc.options.rate, i));
    DecodeFixedExcitation(sub, f, enc.options.rate, i);
    return UpdateMemory(memory, u.w, u.aq, u.s, sub);
  };
  // Each half frame's lag is the one of least weighted error over both its
  // subframes among the kCodedLags best by the even subframe's adaptive
  // error: the odd subframe can only move it by -1 .. +2. The even
  // subframe's candidates are prepared once, before the trials.
  for (int half = 0; half < 2; ++half) {
    const int even = 2 * half;
    float x_even[kSub];
    WeightedTarget(enc.memory, setup[even].w, setup[even].aq, setup[even].s, x_even);
    AdaptiveCandidate* prepared = enc.scratch.lags;
    constexpr int kEvenLags = 2 * kEvenLagSpan + 1;
    int rows[kEvenLags];
    const int first = std::max(open_loop[half] - kEvenLagSpan, kMinLag);
    const int n = std::min(open_loop[half] + kEvenLagSpan, kMaxLag) - first + 1;
    PrepareCandidates(prepared, exc + kExcitationHistory + kSub * even, first, n, setup[even].h, x_even);
    BestList<kEvenLags> ranked;
    for (int k = 0; k < n; ++k) {
      const TapTable table = TableFor(enc.options.rate, first + k);
      const AdaptiveChoice choice = SearchRows(prepared[k], table.rows, table.count);
      rows[k] = choice.row;
      ranked.Offer(choice.error, k);
    }
    bool coded[kEvenLags] = {};
    for (int k = 0; k < std::min(kCodedLags, ranked.count); ++k) coded[ranked.index[k]] = true;
    struct Trial {
      FrameParams frame;
      float excitation[kExcitationSize];
      ErrorMemory memory;
      double error;
    };
    Trial trials[2];
    int best = -1;
    // In ascending lag, so that a tie goes to the shorter lag.
    for (int slot = 0; slot < n; ++slot) {
      if (!coded[slot]) continue;
      Trial& t = trials[best == 0 ? 1 : 0];
      t.frame = frame;
      std::memcpy(t.excitation, exc, sizeof exc);
      t.memory = enc.memory;
      t.error = code(t.frame, t.excitation, t.memory, even, x_even, &prepared[slot], rows[slot]);
      float x_odd[kSub];
      const Setup& u = setup[even + 1];
      WeightedTarget(t.memory, u.w, u.aq, u.s, x_odd);
      t.error += code(t.frame, t.excitation, t.memory, even + 1, x_odd, nullptr, 0);
      if (best < 0 || t.error < trials[best].error) best = static_cast<int>(&t - trials);
    }
    frame = trials[best].frame;
    std::memcpy(exc, trials[best].excitation, sizeof exc);
    enc.memory = trials[best].memory;
  }
  std::memcpy(enc.excitation, exc + kFrameSamples, sizeof enc.excitation);
  return EmitFrame(enc, frame, bytes);
}

// The SID gain of a pause's first frame: around the level of the residual,
// the index whose comfort noise comes out of the far end at the level of the
// background (`energy` a sample). The synthesis and postfilter shape the
// noise's level as much as the residual does.
int32_t MatchNoiseLevel(const Encoder& enc, FrameParams& frame, double level, double energy) {
  const int32_t centre = SidGainIndex(level);
  if (energy <= 0.0) return centre;
  int32_t best = centre;
  double best_distance = 0.0;
  for (int32_t index = std::max(centre - kLevelSearch, 1); index <= std::min(centre + kLevelSearch, 63); ++index) {
    frame.sid_gain_index = index;
    FrameCodes codes;
    CodesFromParams(frame, enc.options.rate, codes);
    uint8_t bytes[kPacketBytes];
    PackFrame(codes, bytes);
    Decoder trial = enc.far_end;
    int16_t pcm[kFrameSamples];
    DecodeSoundFrame(trial, bytes, pcm);
    double out = 0.0;
    for (int n = 0; n < kFrameSamples; ++n) out += static_cast<double>(pcm[n]) * pcm[n];
    const double distance = std::fabs(std::log((out / kFrameSamples + 1e-9) / energy));
    if (index == std::max(centre - kLevelSearch, 1) || distance < best_distance) {
      best = index;
      best_distance = distance;
    }
  }
  return best;
}

int EncodeInactive(Encoder& enc, const float lpc[4][10], uint8_t bytes[kPacketBytes]) {
  Dtx& dtx = enc.dtx;
  const float* s = enc.speech + kFrameStart;
  double r[11];
  WindowedAutocorrelation(s + 30, r);
  double energy = 0.0;
  for (int n = 0; n < kFrameSamples; ++n) energy += static_cast<double>(s[n]) * s[n];
  energy /= kFrameSamples;
  if (!dtx.in_pause) dtx.recent = 0;
  AddBackground(dtx, r, energy);
  double rb[11], eb;
  Background(dtx, rb, eb);

  float prev_lsp[10];
  std::memcpy(prev_lsp, enc.far_end.state.prev_lsp, sizeof prev_lsp);
  FrameParams frame{};
  frame.frame_class = FrameUntransmitted;
  const double level_now = std::sqrt(std::fmax(eb * PredictionError(rb, dtx.sid_lpc), 0.0));
  if (!dtx.in_pause || BackgroundChanged(dtx, rb, level_now)) {
    frame.frame_class = FrameSid;
    float a[10];
    LevinsonDurbin(rb, a);
    ExpandBandwidth(a, kSidBandwidth);
    float lsp[10];
    if (!LpcToLsp(a, lsp)) std::memcpy(lsp, prev_lsp, sizeof lsp);
    float quantised[10];
    QuantiseLsp(lsp, prev_lsp, frame.lsp_index, quantised);
    LspToLpc(quantised);
    std::memcpy(dtx.sid_lpc, quantised, sizeof dtx.sid_lpc);
    dtx.sid_level = std::sqrt(std::fmax(eb * PredictionError(rb, dtx.sid_lpc), 0.0));
    if (!dtx.in_pause) {
      frame.sid_gain_index = MatchNoiseLevel(enc, frame, dtx.sid_level, energy);
      dtx.level_correction = dtx.sid_level > 0.0 ? SidGainTable[frame.sid_gain_index] / dtx.sid_level : 1.0;
    } else {
      frame.sid_gain_index = SidGainIndex(dtx.sid_level * dtx.level_correction);
    }
  }
  dtx.in_pause = true;
  const int length = EmitFrame(enc, frame, bytes);
  if (length < 0) return length;

  // Follow the comfort noise the far end made with the encoder's own
  // memories, so the next speech frame starts from what the listener heard.
  float lpc_q[40];
  InterpolateLsp(lpc_q, enc.far_end.state.prev_lsp, prev_lsp);
  const float* noise = enc.far_end.state.excitation + kExcitationHistory - kFrameSamples;
  const float* target = enc.target + kFrameStart;
  for (int i = 0; i < kSubframes; ++i) {
    UpdateMemory(enc.memory, MakeWeighting(lpc[i]), lpc_q + 10 * i, target + kSub * i, noise + kSub * i);
  }
  std::memcpy(enc.excitation, enc.far_end.state.excitation, sizeof enc.excitation);
  return length;
}

}  // namespace

void InitEncoder(Encoder& enc, const EncoderOptions& options) {
  enc.options = options;
  enc.analysis_highpass = HighPass{kAnalysisPole};
  enc.target_highpass = HighPass{kTargetPole};
  std::memset(enc.speech, 0, sizeof enc.speech);
  std::memset(enc.target, 0, sizeof enc.target);
  enc.loudest = 0.0;
  std::memset(enc.weighted, 0, sizeof enc.weighted);
  std::memcpy(enc.last_lsp, LspMeanTable, sizeof enc.last_lsp);
  enc.last_lag = 60;
  enc.memory = ErrorMemory{};
  enc.vad = Vad{};
  enc.dtx = Dtx{};
  InitDecoder(enc.far_end, options.rate == Rate5300 ? 0 : 1);
  std::memset(enc.excitation, 0, sizeof enc.excitation);
  enc.last_frame = FrameParams{};
}

void PrimeEncoder(Encoder& enc, const int16_t pcm[kLookahead]) {
  // Where EncodeFrame's shift will move it to the frame's first samples.
  HighPassFilter(enc.analysis_highpass, pcm, enc.speech + kFrameSamples + kLookahead, kLookahead);
  HighPassFilter(enc.target_highpass, pcm, enc.target + kFrameSamples + kLookahead, kLookahead);
}

int EncodeFrame(Encoder& enc, const int16_t pcm[kFrameSamples], uint8_t bytes[kPacketBytes]) {
  constexpr int kKeep = 2 * kLookahead;
  std::memmove(enc.speech, enc.speech + kFrameSamples, kKeep * sizeof(float));
  HighPassFilter(enc.analysis_highpass, pcm, enc.speech + kKeep, kFrameSamples);
  std::memmove(enc.target, enc.target + kFrameSamples, kKeep * sizeof(float));
  HighPassFilter(enc.target_highpass, pcm, enc.target + kKeep, kFrameSamples);
  const float* frame = enc.speech + kFrameStart;
  enc.loudest = std::max(enc.loudest * kLoudestDecay, Dot(frame, frame, kFrameSamples) / kFrameSamples);

  float lpc[4][10];
  AnalyseFrame(enc.speech, lpc);
  for (int i = 0; i < kSubframes; ++i) {
    const Weighting w = MakeWeighting(lpc[i]);
    float residual[kSub];
    AnalysisFilter(w.num, enc.speech + kFrameStart + kSub * i, residual, kSub);
    SynthesisSection(w.den, residual, enc.weighted + kWeightedHistory + kSub * i, kSub);
  }
  int open_loop[2];
  for (int h = 0; h < 2; ++h) {
    open_loop[h] = OpenLoopPitch(enc.weighted + kWeightedHistory + 120 * h, enc.last_lag);
    enc.last_lag = open_loop[h];
  }

  const bool active =
      !enc.options.dtx || DetectVoice(enc.vad, enc.speech + kFrameStart, kFrameSamples + kLookahead);
  int length;
  if (active) {
    length = EncodeActive(enc, lpc, open_loop, bytes);
    enc.dtx.in_pause = false;
  } else {
    length = EncodeInactive(enc, lpc, bytes);
  }
  std::memmove(enc.weighted, enc.weighted + kFrameSamples, kWeightedHistory * sizeof(float));
  return length;
}

bool LocalDecoderInStep(const Encoder& enc) {
  return std::memcmp(enc.excitation, enc.far_end.state.excitation, sizeof enc.excitation) == 0;
}

}  // namespace lorvan::encoder
