#include "interface/decoder_bank.h"

#include <cstdlib>
#include <cstring>

#include "synthesis/frame_filters.h"
#include "synthesis/synthesis.h"

namespace lorvan {

namespace {

// Lane l takes the started frame of decoder d.
void Gather(BankLanes& g, int l, const Decoder& d, const FrameStart& start) {
  const DecoderState& s = d.state;
  if (start.synth_input != nullptr) {
    for (int m = 0; m < kFrameSamples; ++m) g.input[m][l] = start.synth_input[m];
  } else {
    PitchPostfilteredInput(s.excitation + kExcitationHistory, start.open_loop_lag, &g.input[0][l], kBankLanes);
  }
  for (int j = 0; j < kFilterMemory; ++j) {
    g.synth[j][l] = s.filters.synth_buf[j];
    g.post[j][l] = s.filters.post_buf[j];
  }
  double a[40];
  double c[24];
  SynthesisCoefficients(a, start.lpc_coeffs);
  PostfilterCoefficients(c, start.lpc_coeffs);
  for (int k = 0; k < 40; ++k) g.a[k][l] = a[k];
  for (int k = 0; k < 24; ++k) g.c[k][l] = c[k];
  g.pf_tilt[l] = s.filters.tilt;
}

// Lanes past the last stream, up to the vector width, compute on zeros.
void ClearLane(BankLanes& g, int l) {
  for (int m = 0; m < kFrameSamples; ++m) g.input[m][l] = 0.0f;
  for (int j = 0; j < kFilterMemory; ++j) g.synth[j][l] = g.post[j][l] = 0.0f;
  for (int k = 0; k < 40; ++k) g.a[k][l] = 0.0;
  for (int k = 0; k < 24; ++k) g.c[k][l] = 0.0;
  g.pf_tilt[l] = 0.0f;
}

// Back to decoder d from lane l: the output, and the newest samples of both
// filters, which FinishFrame moves into their memories (the rest of the
// frame in synth_buf and post_buf is read by nothing and is left as it was).
void Scatter(const BankLanes& g, int l, Decoder& d) {
  DecoderState& s = d.state;
  for (int j = kFrameSamples; j < kFrameSamples + kFilterMemory; ++j) {
    s.filters.synth_buf[j] = g.synth[j][l];
    s.filters.post_buf[j] = g.post[j][l];
  }
  for (int m = 0; m < kFrameSamples; ++m) d.lost.last_output[m] = g.pcm[m][l];
  s.filters.tilt = g.pf_tilt[l];
}

void RunGroup(DecoderBank& bank, int used) {
  BankLanes& g = bank.lanes;
  const int width = BankPathWidth(bank.path);
  const int padded = (used + width - 1) / width * width;
  for (int l = used; l < padded; ++l) ClearLane(g, l);
  g.lanes = used;
  FilterLanes(bank.path, g);
  for (int l = 0; l < used; ++l) {
    Decoder& d = *bank.members[l];
    Scatter(g, l, d);
    const lorvan_outcome outcome = FinishFrame(d, bank.starts[l]);
    if (bank.outcomes[l] != nullptr) *bank.outcomes[l] = outcome;
    std::memcpy(bank.outputs[l], d.lost.last_output, sizeof d.lost.last_output);
  }
}

}  // namespace

void InitDecoderBank(DecoderBank& bank) {
  bank.path = BestBankPath();
  BankPath forced;
  const char* name = std::getenv("LORVAN_BANK_PATH");
  if (name != nullptr && BankPathByName(name, forced)) SetBankPath(bank, forced);
}

bool SetBankPath(DecoderBank& bank, BankPath path) {
  if (!BankPathSupported(path)) return false;
  bank.path = path;
  return true;
}

void DecodeFrames(DecoderBank& bank, Decoder* const decoders[], const void* const packets[], int16_t* const pcm[],
                  int16_t words[], int n, lorvan_outcome outcomes[]) {
  int used = 0;
  for (int i = 0; i < n; ++i) {
    Decoder& d = *decoders[i];
    const auto* bytes = static_cast<const uint8_t*>(packets[i]);
    lorvan_outcome* outcome = outcomes != nullptr ? &outcomes[i] : nullptr;
    if (bytes == nullptr) {
      const lorvan_outcome lost = FillLostFrame(d, pcm[i]);
      if (outcome != nullptr) *outcome = lost;
      words[i] = 1;
      continue;
    }
    words[i] = static_cast<int16_t>(FrameWords(bytes[0]));
    FrameStart& start = bank.starts[used];
    StartFrame(d, bytes, start);
    // With the postfilters off the filters differ; a stream alone decodes
    // faster through the lone decoder's filters, which overlap its own
    // subframes instead.
    if (d.postfilter_on == 0 || n == 1) {
      FilterStartedFrame(d, start, d.lost.last_output);
      const lorvan_outcome alone = FinishFrame(d, start);
      if (outcome != nullptr) *outcome = alone;
      std::memcpy(pcm[i], d.lost.last_output, sizeof d.lost.last_output);
      continue;
    }
    Gather(bank.lanes, used, d, start);
    bank.members[used] = &d;
    bank.outputs[used] = pcm[i];
    bank.outcomes[used] = outcome;
    if (++used == kBankLanes) {
      RunGroup(bank, used);
      used = 0;
    }
  }
  if (used > 0) RunGroup(bank, used);
}

}  // namespace lorvan
