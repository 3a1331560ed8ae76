#include <cstdlib>
#include <cstring>

#include "synthesis/bank_filters.h"
#include "synthesis/bank_kernel.h"
#include "synthesis/synthesis.h"

namespace lorvan {

namespace {

// One lane a register, in plain double arithmetic.
struct ScalarLane {
  using T = double;
  static constexpr int kWidth = 1;
  static T Load(const double* p) { return *p; }
  static T LoadFloat(const float* p) { return *p; }
  static T Set(double v) { return v; }
  static T Zero() { return 0.0; }
  static T Mul(T a, T b) { return a * b; }
  static T Add(T a, T b) { return a + b; }
  static T Sub(T a, T b) { return a - b; }
  static void Store(double* p, T v) { *p = v; }
  static T StoreFloat(float* p, T v) {
    const float f = static_cast<float>(v);
    *p = f;
    return f;
  }
  static void StorePcm(int16_t* p, T v) { *p = RoundToPcm16(static_cast<float>(v)); }
};

constexpr struct {
  BankPath path;
  const char* name;
} kPathNames[] = {{BankPath::Scalar, "scalar"}, {BankPath::Sse2, "sse2"}, {BankPath::Avx2, "avx2"}};

bool HasVectorPaths() {
#if defined(LORVAN_BANK_X86)
  return true;
#else
  return false;
#endif
}

}  // namespace

void FilterLanesScalar(BankLanes& lanes, BankProbe* probe) { FilterLanesWith<ScalarLane>(lanes, probe); }

void RoundLanesScalar(const float in[kBankLanes], int16_t out[kBankLanes]) { RoundLanesWith<ScalarLane>(in, out); }

bool BankPathSupported(BankPath path) {
  switch (path) {
    case BankPath::Scalar:
      return true;
    case BankPath::Sse2:
      return HasVectorPaths();
    case BankPath::Avx2:
#if defined(LORVAN_BANK_X86) && defined(LORVAN_BANK_AVX2)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

BankPath BestBankPath() {
  if (BankPathSupported(BankPath::Avx2)) return BankPath::Avx2;
  if (BankPathSupported(BankPath::Sse2)) return BankPath::Sse2;
  return BankPath::Scalar;
}

const char* BankPathName(BankPath path) {
  for (const auto& p : kPathNames) {
    if (p.path == path) return p.name;
  }
  return "scalar";
}

bool BankPathByName(const char* name, BankPath& path) {
  for (const auto& p : kPathNames) {
    if (std::strcmp(p.name, name) == 0) {
      path = p.path;
      return true;
    }
  }
  return false;
}

void RoundLanesToPcm16(BankPath path, const float in[kBankLanes], int16_t out[kBankLanes]) {
  switch (path) {
#if defined(LORVAN_BANK_X86)
    case BankPath::Sse2:
      RoundLanesSse2(in, out);
      return;
#if defined(LORVAN_BANK_AVX2)
    case BankPath::Avx2:
      RoundLanesAvx2(in, out);
      return;
#endif
#endif
    default:
      RoundLanesScalar(in, out);
      return;
  }
}

int BankPathWidth(BankPath path) { return path == BankPath::Avx2 ? 4 : path == BankPath::Sse2 ? 2 : 1; }

void FilterLanes(BankPath path, BankLanes& lanes, BankProbe* probe) {
  switch (path) {
#if defined(LORVAN_BANK_X86)
    case BankPath::Sse2:
      FilterLanesSse2(lanes, probe);
      return;
#if defined(LORVAN_BANK_AVX2)
    case BankPath::Avx2:
      FilterLanesAvx2(lanes, probe);
      return;
#endif
#endif
    default:
      FilterLanesScalar(lanes, probe);
      return;
  }
}

}  // namespace lorvan
