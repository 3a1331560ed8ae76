#ifndef LORVAN_SYNTHESIS_BANK_FILTERS_H
#define LORVAN_SYNTHESIS_BANK_FILTERS_H

// The synthesis filter and the formant postfilter of up to 16 streams at
// once, one stream a lane: the same sums as SynthesisSample and
// PostfilterSample, term for term in the same order, for every lane. The
// recursions of independent streams overlap where a lone stream waits on its
// own. Arrays are indexed [sample][lane].

#include <cstdint>

// The vector paths: SSE2 wherever x86 has it; AVX2 where the build defines
// LORVAN_BANK_AVX2 (64-bit x86 with GCC or Clang, which build its one file for it).
#if defined(__x86_64__) || defined(_M_X64) || (defined(__i386__) && defined(__SSE2__))
#define LORVAN_BANK_X86 1
#endif

namespace lorvan {

inline constexpr int kBankLanes = 16;

enum class BankPath : int32_t { Scalar = 0, Sse2 = 1, Avx2 = 2 };

struct BankLanes {
  // Per lane: the synthesis input, then the images of synth_buf and post_buf
  // (rows 0..9 the memories, 10..249 the frame written by the filters).
  alignas(32) float input[240][kBankLanes];
  alignas(32) float synth[250][kBankLanes];
  alignas(32) float post[250][kBankLanes];
  // Synthesis coefficients (four sets of ten) and weighted postfilter
  // coefficients (four sets of six), as SynthesisCoefficients and
  // PostfilterCoefficients give them.
  alignas(32) double a[40][kBankLanes];
  alignas(32) double c[24][kBankLanes];
  // The postfilter output rounded to 16 bits, as RoundToPcm16 rounds it.
  alignas(32) int16_t pcm[240][kBankLanes];
  float pf_tilt[kBankLanes];
  int32_t lanes;  // in use, from lane 0; the arrays of lanes up to the next
                  // multiple of the vector width must hold finite values
};

// The double sums each filter rounds to its stored output: the synthesis
// sum with its input added, and the postfilter sum with its tilt-compensated
// input added. Only for checking the kernels.
struct BankProbe {
  alignas(32) double synthesis[240][kBankLanes];
  alignas(32) double postfilter[240][kBankLanes];
};

// Runs both filters over the frame in every lane in use, rounds the output
// to pcm and updates pf_tilt.
// The path must be supported (BankPathSupported).
void FilterLanes(BankPath path, BankLanes& lanes, BankProbe* probe = nullptr);

// 16 samples rounded as the path's kernel rounds its output; for checking
// it against RoundToPcm16.
void RoundLanesToPcm16(BankPath path, const float in[kBankLanes], int16_t out[kBankLanes]);

bool BankPathSupported(BankPath path);
// The widest supported path.
BankPath BestBankPath();
// The path's name ("scalar", "sse2", "avx2"); false for an unknown name.
const char* BankPathName(BankPath path);
bool BankPathByName(const char* name, BankPath& path);
// Lanes a register holds on the path.
int BankPathWidth(BankPath path);

// The kernels of each path (scalar, SSE2, AVX2); the vector ones exist only
// on x86, and are only to be called where the processor has them.
void FilterLanesScalar(BankLanes& lanes, BankProbe* probe);
void FilterLanesSse2(BankLanes& lanes, BankProbe* probe);
void FilterLanesAvx2(BankLanes& lanes, BankProbe* probe);
void RoundLanesScalar(const float in[kBankLanes], int16_t out[kBankLanes]);
void RoundLanesSse2(const float in[kBankLanes], int16_t out[kBankLanes]);
void RoundLanesAvx2(const float in[kBankLanes], int16_t out[kBankLanes]);

}  // namespace lorvan

#endif  // LORVAN_SYNTHESIS_BANK_FILTERS_H
