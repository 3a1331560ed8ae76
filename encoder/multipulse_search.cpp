#include "encoder/multipulse_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "encoder/gain.h"
#include "tables/binomial_table.h"
#include "tables/gain_tables.h"

namespace lorvan::encoder {

namespace {

constexpr int kSlots = 30;
// Amplitudes given a placement, below and above the estimate (a placement
// each; more cost time for little quality).
constexpr int kAmpBelow = 2;
constexpr int kAmpAbove = 1;

// One grid's slots: the target filtered backward through the response, and
// the response's covariance, slot by slot in rows of their own so that the
// loops over the slots read memory in order.
struct Grid {
  double d[kSlots];
  double phi[kSlots][kSlots];
};

void GridOf(const double d[kSub], const double (*phi)[kSub], int grid, Grid& out) {
  for (int s = 0; s < kSlots; ++s) {
    out.d[s] = d[grid + 2 * s];
    for (int t = 0; t < s; ++t) out.phi[s][t] = out.phi[t][s];  // phi holds i <= j only
    const double* row = phi[grid + 2 * s] + grid;
    for (int t = s; t < kSlots; ++t) out.phi[s][t] = row[2 * t];
  }
}

struct Placement {
  int slot[6];
  int sign[6];  // +1 or -1
  double error;
};

// Places `pulses` pulses of magnitude g on the grid one at a time, each where
// it lowers the error most given those already placed. A slot taken costs
// infinity, so that the choice is a plain first-of-the-largest over every
// slot, and each slot's gain is brought up to date as its correlation is.
Placement Place(const Grid& c, int pulses, double g) {
  Placement p{};
  double d[kSlots], cost[kSlots], gain[kSlots];
  for (int s = 0; s < kSlots; ++s) {
    d[s] = c.d[s];
    cost[s] = g * c.phi[s][s];
    gain[s] = 2.0 * std::fabs(d[s]) - cost[s];
  }
  double correlation = 0.0, energy = 0.0;
  for (int k = 0; k < pulses; ++k) {
    int best = 0;
    double best_gain = gain[0];
    // Unrolled: the loop's own steps were a third of the scan.
#pragma GCC unroll 29
    for (int s = 1; s < kSlots; ++s) {
      if (gain[s] > best_gain) {
        best = s;
        best_gain = gain[s];
      }
    }
    const int sign = d[best] >= 0.0 ? 1 : -1;
    cost[best] = std::numeric_limits<double>::infinity();
    p.slot[k] = best;
    p.sign[k] = sign;
    const double* row = c.phi[best];  // phi is symmetric: the row is the column
    correlation += sign * c.d[best];
    energy += row[best];
    for (int j = 0; j < k; ++j) energy += 2.0 * sign * p.sign[j] * row[p.slot[j]];
    if (k + 1 == pulses) break;
    const double sg = sign * g;
    for (int s = 0; s < kSlots; ++s) {
      d[s] -= sg * row[s];
      gain[s] = 2.0 * std::fabs(d[s]) - cost[s];
    }
  }
  p.error = -2.0 * g * correlation + g * g * energy;
  return p;
}

// One pass of second thoughts: each pulse moves to where it does most good
// given all the others.
void Refine(const Grid& c, int pulses, double g, Placement& p) {
  bool used[kSlots] = {};
  double cost[kSlots];
  for (int s = 0; s < kSlots; ++s) cost[s] = g * c.phi[s][s];
  for (int k = 0; k < pulses; ++k) used[p.slot[k]] = true;
  for (int k = 0; k < pulses; ++k) {
    used[p.slot[k]] = false;
    // What the other pulses leave of each slot's correlation, each slot's
    // terms taken off in the order of the pulses.
    double others[kSlots];
    for (int s = 0; s < kSlots; ++s) others[s] = c.d[s];
    for (int j = 0; j < pulses; ++j) {
      if (j == k) continue;
      const double sg = p.sign[j] * g;
      const double* row = c.phi[p.slot[j]];
      for (int s = 0; s < kSlots; ++s) others[s] -= sg * row[s];
    }
    int best = p.slot[k];
    double best_gain = -1e300;
#pragma GCC unroll 30
    for (int s = 0; s < kSlots; ++s) {
      if (used[s]) continue;
      const double gain = 2.0 * std::fabs(others[s]) - cost[s];
      if (gain > best_gain) {
        best_gain = gain;
        best = s;
        p.sign[k] = others[s] >= 0.0 ? 1 : -1;
      }
    }
    p.slot[k] = best;
    used[best] = true;
  }
  double correlation = 0.0, energy = 0.0;
  for (int k = 0; k < pulses; ++k) {
    correlation += p.sign[k] * c.d[p.slot[k]];
    const double* row = c.phi[p.slot[k]];
    for (int j = 0; j < pulses; ++j) energy += p.sign[k] * p.sign[j] * row[p.slot[j]];
  }
  p.error = -2.0 * g * correlation + g * g * energy;
}

}  // namespace

int32_t PositionCode(const int* slot, int pulses) {
  int32_t code = 0;
  int row = 6 - pulses;
  int next = 0;
  for (int j = 0; j < kSlots && row < 6; ++j) {
    if (next < pulses && slot[next] == j) {
      ++row;
      ++next;
    } else {
      code += BinomialTable[row][j];
    }
  }
  return code;
}

MultipulseChoice SearchMultipulse(const float target[kSub], const SharpenedResponse& plain, int pulses,
                                  int train_lag) {
  double d[kSub];
  Grid on_grid;
  Placement best{};
  best.error = 0.0;
  int best_grid = -1, best_train = 0;
  float best_response[kSub];
  SharpenedResponse with_train;
  for (int train = 0; train <= (train_lag > 0 ? 1 : 0); ++train) {
    if (train) SharpenResponse(plain.h, train_lag, 1.0f, with_train);
    const SharpenedResponse& response = train ? with_train : plain;
    const float* ht = response.h;
    BackwardFilter(target, ht, d);
    for (int grid = 0; grid < 2; ++grid) {
      GridOf(d, response.phi, grid, on_grid);
      // Amplitude estimate from the strongest single pulse; a few levels
      // around it each get a placement, the best of them second thoughts.
      double peak = 0.0;
      for (int s = 0; s < kSlots; ++s) {
        if (on_grid.phi[s][s] > 0.0) peak = std::max(peak, std::fabs(on_grid.d[s]) / on_grid.phi[s][s]);
      }
      const int centre = NearestAmplitude(peak);
      Placement p{};
      int amp = -1;
      for (int a = std::max(0, centre - kAmpBelow); a <= std::min(23, centre + kAmpAbove); ++a) {
        const Placement q = Place(on_grid, pulses, FcbGainTable[a]);
        if (amp < 0 || q.error < p.error) {
          p = q;
          amp = a;
        }
      }
      Refine(on_grid, pulses, FcbGainTable[amp], p);
      if (best_grid < 0 || p.error < best.error) {
        best = p;
        best_grid = grid;
        best_train = train;
        std::memcpy(best_response, ht, sizeof best_response);
      }
    }
  }

  MultipulseChoice choice;
  choice.grid = best_grid;
  choice.train = best_train;
  // Pulses in ascending position, the order the decoder gives signs in.
  int order[6];
  for (int k = 0; k < pulses; ++k) {
    int at = k;
    while (at > 0 && best.slot[order[at - 1]] > best.slot[k]) {
      order[at] = order[at - 1];
      --at;
    }
    order[at] = k;
  }
  int slots[6];
  int positions[6], signs[6];
  choice.signs = 0;
  for (int k = 0; k < pulses; ++k) {
    slots[k] = best.slot[order[k]];
    positions[k] = best_grid + 2 * slots[k];
    signs[k] = best.sign[order[k]];
    if (signs[k] < 0) choice.signs |= 1 << (pulses - 1 - k);
  }
  choice.positions = PositionCode(slots, pulses);
  ConvolvePulses(best_response, positions, signs, pulses, choice.filtered);
  // With the pulses in place, the amplitude that fits them best.
  const AmplitudeChoice a = QuantiseAmplitude(Dot(target, choice.filtered, kSub), Dot(choice.filtered, choice.filtered, kSub));
  if (a.sign < 0) {
    choice.signs ^= (1 << pulses) - 1;
    for (float& v : choice.filtered) v = -v;
  }
  choice.amp_index = a.index;
  choice.error = a.error;
  return choice;
}

}  // namespace lorvan::encoder
