// The bank's filters two lanes a register (SSE2, which every x86-64 has).
#include "synthesis/bank_filters.h"

#if defined(LORVAN_BANK_X86)
#include <emmintrin.h>

#include "synthesis/bank_kernel.h"

namespace lorvan {

namespace {

struct Sse2Lanes {
  using T = __m128d;
  static constexpr int kWidth = 2;
  static T Load(const double* p) { return _mm_load_pd(p); }
  static T LoadFloat(const float* p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  }
  static T Set(double v) { return _mm_set1_pd(v); }
  static T Zero() { return _mm_setzero_pd(); }
  static T Mul(T a, T b) { return _mm_mul_pd(a, b); }
  static T Add(T a, T b) { return _mm_add_pd(a, b); }
  static T Sub(T a, T b) { return _mm_sub_pd(a, b); }
  static void Store(double* p, T v) { _mm_store_pd(p, v); }
  static T StoreFloat(float* p, T v) {
    const __m128 f = _mm_cvtpd_ps(v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(f));
    return _mm_cvtps_pd(f);
  }
  // RoundToPcm16 two lanes at a time: add 0.5 with the sample's sign, limit
  // to the 16-bit range, 0 for not-a-number, truncate.
  static void StorePcm(int16_t* p, T x) {
    const T sign = _mm_and_pd(x, _mm_set1_pd(-0.0));
    T r = _mm_add_pd(x, _mm_or_pd(sign, _mm_set1_pd(0.5)));
    const T high = _mm_cmpgt_pd(r, _mm_set1_pd(32767.0));
    r = _mm_or_pd(_mm_and_pd(high, _mm_set1_pd(32767.0)), _mm_andnot_pd(high, r));
    const T low = _mm_cmplt_pd(r, _mm_set1_pd(-32768.0));
    r = _mm_or_pd(_mm_and_pd(low, _mm_set1_pd(-32768.0)), _mm_andnot_pd(low, r));
    r = _mm_and_pd(r, _mm_cmpeq_pd(x, x));
    const __m128i words = _mm_packs_epi32(_mm_cvttpd_epi32(r), _mm_setzero_si128());
    const int32_t both = _mm_cvtsi128_si32(words);
    __builtin_memcpy(p, &both, sizeof both);
  }
};

}  // namespace

void FilterLanesSse2(BankLanes& lanes, BankProbe* probe) { FilterLanesWith<Sse2Lanes>(lanes, probe); }

void RoundLanesSse2(const float in[kBankLanes], int16_t out[kBankLanes]) { RoundLanesWith<Sse2Lanes>(in, out); }

}  // namespace lorvan

#endif  // LORVAN_BANK_X86
