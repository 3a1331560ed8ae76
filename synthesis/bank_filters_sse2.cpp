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
};

}  // namespace

void FilterLanesSse2(BankLanes& lanes, BankProbe* probe) { FilterLanesWith<Sse2Lanes>(lanes, probe); }

}  // namespace lorvan

#endif  // LORVAN_BANK_X86
