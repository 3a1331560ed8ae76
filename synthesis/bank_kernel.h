#ifndef LORVAN_SYNTHESIS_BANK_KERNEL_H
#define LORVAN_SYNTHESIS_BANK_KERNEL_H

// The body of the bank's filter kernels, written once over a vector type V
// (a lane of doubles, or two, or four) and included by each path's file,
// which compiles it for its instruction set. Everything here has internal
// linkage, so that no copy built for one instruction set can stand in for
// another's. V provides: T, kWidth, Load(const double*), LoadFloat(const
// float*), Set(double), Mul, Add, Sub, Zero(), Store(double*, T), and
// StoreFloat(float*, T), which stores the floats of T and returns them as
// doubles, and StorePcm(int16_t*, T), which stores them as RoundToPcm16
// rounds them.

#include "synthesis/bank_filters.h"
#include "synthesis/synthesis.h"

namespace lorvan {
namespace {

template <class V, int kChains>
struct ChunkFilters {
  using T = typename V::T;
  static constexpr int kWidth = V::kWidth;

  // Synthesis block b (0..3) and postfilter of block b - 1 (1..4) of the
  // lanes from l0, chain c at lane l0 + c * kWidth. The pasts are newest first.
  template <bool kSynthesis, bool kPostfilter, bool kProbe>
  static void Block(BankLanes& g, int l0, int b, T (&sp)[kChains][10], T (&pp)[kChains][6],
                    const T (&k)[kChains], T (&r0)[kChains], T (&r1)[kChains], BankProbe* probe) {
    const double* a = &g.a[kSynthesis ? 10 * b : 0][l0];
    const double* cf = &g.c[kPostfilter ? 6 * (b - 1) : 0][l0];
    const T scale = V::Set(1.03125);
    for (int c = 0; c < kChains; ++c) r0[c] = r1[c] = V::Zero();
    for (int n = 0; n < 60; ++n) {
      if constexpr (kSynthesis) {
        const int m = 60 * b + n;
#pragma GCC unroll 8
        for (int c = 0; c < kChains; ++c) {
          const int l = c * kWidth;
          T(&p)[10] = sp[c];
          T sum = V::Mul(V::Load(a + 0 * kBankLanes + l), p[0]);
          sum = V::Add(sum, V::Mul(V::Load(a + 1 * kBankLanes + l), p[1]));
          sum = V::Add(sum, V::Mul(V::Load(a + 2 * kBankLanes + l), p[2]));
          sum = V::Add(sum, V::Mul(V::Load(a + 3 * kBankLanes + l), p[3]));
          sum = V::Add(sum, V::Mul(V::Load(a + 4 * kBankLanes + l), p[4]));
          sum = V::Add(sum, V::Mul(V::Load(a + 5 * kBankLanes + l), p[5]));
          sum = V::Add(sum, V::Mul(V::Load(a + 6 * kBankLanes + l), p[6]));
          sum = V::Add(sum, V::Mul(V::Load(a + 7 * kBankLanes + l), p[7]));
          sum = V::Add(sum, V::Mul(V::Load(a + 8 * kBankLanes + l), p[8]));
          sum = V::Add(sum, V::Mul(V::Load(a + 9 * kBankLanes + l), p[9]));
          const T total = V::Add(sum, V::LoadFloat(&g.input[m][l0 + l]));
          if constexpr (kProbe) V::Store(&probe->synthesis[m][l0 + l], total);
          const T out = V::StoreFloat(&g.synth[10 + m][l0 + l], total);
          r0[c] = V::Add(r0[c], V::Mul(out, out));
          if (n > 0) r1[c] = V::Add(r1[c], V::Mul(p[0], out));
          p[9] = p[8], p[8] = p[7], p[7] = p[6], p[6] = p[5], p[5] = p[4];
          p[4] = p[3], p[3] = p[2], p[2] = p[1], p[1] = p[0], p[0] = out;
        }
      }
      if constexpr (kPostfilter) {
        const int m = 60 * (b - 1) + n;
#pragma GCC unroll 8
        for (int c = 0; c < kChains; ++c) {
          const int l = c * kWidth;
          T(&p)[6] = pp[c];
          T sum = V::Mul(V::Load(cf + 0 * kBankLanes + l), p[0]);
          sum = V::Add(sum, V::Mul(V::Load(cf + 1 * kBankLanes + l), p[1]));
          sum = V::Add(sum, V::Mul(V::Load(cf + 2 * kBankLanes + l), p[2]));
          sum = V::Add(sum, V::Mul(V::Load(cf + 3 * kBankLanes + l), p[3]));
          sum = V::Add(sum, V::Mul(V::Load(cf + 4 * kBankLanes + l), p[4]));
          sum = V::Add(sum, V::Mul(V::Load(cf + 5 * kBankLanes + l), p[5]));
          const T x = V::LoadFloat(&g.synth[10 + m][l0 + l]);
          const T x_before = V::LoadFloat(&g.synth[9 + m][l0 + l]);
          const T total = V::Add(sum, V::Mul(V::Sub(x, V::Mul(k[c], x_before)), scale));
          if constexpr (kProbe) V::Store(&probe->postfilter[m][l0 + l], total);
          const T out = V::StoreFloat(&g.post[10 + m][l0 + l], total);
          V::StorePcm(&g.pcm[m][l0 + l], out);
          p[5] = p[4], p[4] = p[3], p[3] = p[2], p[2] = p[1], p[1] = p[0], p[0] = out;
        }
      }
    }
  }

  // The tilt factors of the lanes' subframe from its sums, each lane's own.
  static void Tilt(BankLanes& g, int l0, const T (&r0)[kChains], const T (&r1)[kChains], T (&k)[kChains]) {
    alignas(32) double e0[kChains * kWidth], e1[kChains * kWidth], kk[kChains * kWidth];
    for (int c = 0; c < kChains; ++c) {
      V::Store(e0 + c * kWidth, r0[c]);
      V::Store(e1 + c * kWidth, r1[c]);
    }
    for (int l = 0; l < kChains * kWidth; ++l) {
      kk[l] = l0 + l < g.lanes ? PostfilterTiltFactor(e0[l], e1[l], g.pf_tilt[l0 + l]) : 0.0;
    }
    for (int c = 0; c < kChains; ++c) k[c] = V::Load(kk + c * kWidth);
  }

  template <bool kProbe>
  static void Run(BankLanes& g, int l0, BankProbe* probe) {
    T sp[kChains][10], pp[kChains][6], k[kChains], r0[kChains], r1[kChains];
    for (int c = 0; c < kChains; ++c) {
      const int l = l0 + c * kWidth;
      for (int i = 0; i < 10; ++i) sp[c][i] = V::LoadFloat(&g.synth[9 - i][l]);
      for (int i = 0; i < 6; ++i) pp[c][i] = V::LoadFloat(&g.post[9 - i][l]);
      k[c] = V::Zero();
    }
    Block<true, false, kProbe>(g, l0, 0, sp, pp, k, r0, r1, probe);
    for (int b = 1; b < 4; ++b) {
      Tilt(g, l0, r0, r1, k);
      Block<true, true, kProbe>(g, l0, b, sp, pp, k, r0, r1, probe);
    }
    Tilt(g, l0, r0, r1, k);
    Block<false, true, kProbe>(g, l0, 4, sp, pp, k, r0, r1, probe);
  }
};

// The lanes in chunks of four registers; the last chunk takes as many as the
// lanes in use need.
template <class V, bool kProbe>
void RunChunks(BankLanes& g, BankProbe* probe) {
  constexpr int kChunk = 4 * V::kWidth;
  int l0 = 0;
  for (; l0 + kChunk <= g.lanes; l0 += kChunk) ChunkFilters<V, 4>::template Run<kProbe>(g, l0, probe);
  switch ((g.lanes - l0 + V::kWidth - 1) / V::kWidth) {
    case 1:
      ChunkFilters<V, 1>::template Run<kProbe>(g, l0, probe);
      break;
    case 2:
      ChunkFilters<V, 2>::template Run<kProbe>(g, l0, probe);
      break;
    case 3:
      ChunkFilters<V, 3>::template Run<kProbe>(g, l0, probe);
      break;
    case 4:
      ChunkFilters<V, 4>::template Run<kProbe>(g, l0, probe);
      break;
    default:
      break;
  }
}

template <class V>
void FilterLanesWith(BankLanes& g, BankProbe* probe) {
  if (probe != nullptr) {
    RunChunks<V, true>(g, probe);
  } else {
    RunChunks<V, false>(g, probe);
  }
}

template <class V>
void RoundLanesWith(const float in[kBankLanes], int16_t out[kBankLanes]) {
  for (int l = 0; l < kBankLanes; l += V::kWidth) {
    alignas(32) float lanes[V::kWidth];
    for (int i = 0; i < V::kWidth; ++i) lanes[i] = in[l + i];
    V::StorePcm(out + l, V::LoadFloat(lanes));
  }
}

}  // namespace
}  // namespace lorvan

#endif  // LORVAN_SYNTHESIS_BANK_KERNEL_H
