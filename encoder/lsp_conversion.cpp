#include "encoder/lsp_conversion.h"

#include <cmath>

namespace lorvan::encoder {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kGrid = 1024;  // search steps over 0..pi
constexpr int kBisections = 12;

// The symmetric half polynomial c[0..5] evaluated on the unit circle at
// angle w, up to the linear phase: 2 sum c[k] cos((5-k)w) + c[5], by the
// Chebyshev recursion in x = cos w.
double Evaluate(const double c[6], double x) {
  double b1 = 0.0, b2 = 0.0;
  for (int k = 0; k < 5; ++k) {
    const double b0 = 2.0 * x * b1 - b2 + 2.0 * c[k];
    b2 = b1;
    b1 = b0;
  }
  return x * b1 - b2 + c[5];
}

// The grid's cosines, the same every frame (and every call re-examines
// steps), so worked out once, at load: a function's static would need the
// C++ runtime's guard, which C programs on the static library lack.
struct GridCosines {
  double x[kGrid + 1];
  GridCosines() {
    for (int j = 0; j <= kGrid; ++j) x[j] = std::cos(kPi * j / kGrid);
  }
};
const GridCosines kGridCosines;

}  // namespace

bool LpcToLsp(const float a[10], float lsp[10]) {
  // A(z) = 1 + sum A_k z^-k with A_k = -a[k-1].
  double A[12] = {1.0};
  for (int k = 1; k <= 10; ++k) A[k] = -static_cast<double>(a[k - 1]);
  A[11] = 0.0;
  // P(z) = A(z) + z^-11 A(1/z) has the root -1, Q(z) = A(z) - z^-11 A(1/z)
  // the root +1; divided by them they are symmetric of degree 10.
  double p[6], q[6];
  double prev_p = 0.0, prev_q = 0.0;
  for (int k = 0; k <= 5; ++k) {
    const double pk = A[k] + A[11 - k];
    const double qk = A[k] - A[11 - k];
    p[k] = pk - prev_p;
    q[k] = qk + prev_q;
    prev_p = p[k];
    prev_q = q[k];
  }

  float found[10];
  int count = 0;
  const double* poly = p;  // the roots alternate, the sum polynomial first
  double x_prev = 1.0;
  double v_prev = Evaluate(poly, x_prev);
  for (int j = 1; j <= kGrid && count < 10; ++j) {
    const double x = kGridCosines.x[j];
    const double v = Evaluate(poly, x);
    if ((v_prev <= 0.0) != (v <= 0.0)) {
      double lo = x_prev, hi = x, v_lo = v_prev;
      for (int b = 0; b < kBisections; ++b) {
        const double mid = 0.5 * (lo + hi);
        const double v_mid = Evaluate(poly, mid);
        if ((v_lo <= 0.0) == (v_mid <= 0.0)) {
          lo = mid;
          v_lo = v_mid;
        } else {
          hi = mid;
        }
      }
      const double root = 0.5 * (lo + hi);
      found[count++] = static_cast<float>(std::acos(root) * 256.0 / kPi);
      poly = poly == p ? q : p;
      // Continue from the root on the other polynomial.
      x_prev = root;
      v_prev = Evaluate(poly, x_prev);
      --j;  // re-examine this grid step for the other polynomial
      continue;
    }
    x_prev = x;
    v_prev = v;
  }
  if (count < 10) return false;
  for (int i = 0; i < 10; ++i) lsp[i] = found[i];
  return true;
}

}  // namespace lorvan::encoder
