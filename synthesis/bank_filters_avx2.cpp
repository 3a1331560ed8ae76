// The bank's filters four lanes a register. Built for AVX2 without FMA, so
// that no multiply and add can fuse; called only where the processor has AVX2.
#include "synthesis/bank_filters.h"

#if defined(LORVAN_BANK_AVX2)
#include <immintrin.h>

#include "synthesis/bank_kernel.h"

namespace lorvan {

namespace {

struct Avx2Lanes {
  using T = __m256d;
  static constexpr int kWidth = 4;
  static T Load(const double* p) { return _mm256_load_pd(p); }
  static T LoadFloat(const float* p) { return _mm256_cvtps_pd(_mm_load_ps(p)); }
  static T Set(double v) { return _mm256_set1_pd(v); }
  static T Zero() { return _mm256_setzero_pd(); }
  static T Mul(T a, T b) { return _mm256_mul_pd(a, b); }
  static T Add(T a, T b) { return _mm256_add_pd(a, b); }
  static T Sub(T a, T b) { return _mm256_sub_pd(a, b); }
  static void Store(double* p, T v) { _mm256_store_pd(p, v); }
  static T StoreFloat(float* p, T v) {
    const __m128 f = _mm256_cvtpd_ps(v);
    _mm_store_ps(p, f);
    return _mm256_cvtps_pd(f);
  }
};

}  // namespace

void FilterLanesAvx2(BankLanes& lanes, BankProbe* probe) { FilterLanesWith<Avx2Lanes>(lanes, probe); }

}  // namespace lorvan

#endif  // LORVAN_BANK_AVX2
