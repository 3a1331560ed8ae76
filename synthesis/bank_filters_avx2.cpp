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
  // RoundToPcm16 four lanes at a time: add 0.5 with the sample's sign, limit
  // to the 16-bit range, 0 for not-a-number, truncate.
  static void StorePcm(int16_t* p, T x) {
    const T sign = _mm256_and_pd(x, _mm256_set1_pd(-0.0));
    T r = _mm256_add_pd(x, _mm256_or_pd(sign, _mm256_set1_pd(0.5)));
    r = _mm256_blendv_pd(r, _mm256_set1_pd(32767.0), _mm256_cmp_pd(r, _mm256_set1_pd(32767.0), _CMP_GT_OQ));
    r = _mm256_blendv_pd(r, _mm256_set1_pd(-32768.0), _mm256_cmp_pd(r, _mm256_set1_pd(-32768.0), _CMP_LT_OQ));
    r = _mm256_and_pd(r, _mm256_cmp_pd(x, x, _CMP_EQ_OQ));
    const __m128i words = _mm_packs_epi32(_mm256_cvttpd_epi32(r), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), words);
  }
};

}  // namespace

void FilterLanesAvx2(BankLanes& lanes, BankProbe* probe) { FilterLanesWith<Avx2Lanes>(lanes, probe); }

void RoundLanesAvx2(const float in[kBankLanes], int16_t out[kBankLanes]) { RoundLanesWith<Avx2Lanes>(in, out); }

}  // namespace lorvan

#endif  // LORVAN_BANK_AVX2
