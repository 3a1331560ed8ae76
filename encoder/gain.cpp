#include "encoder/gain.h"

#include <algorithm>
#include <cmath>

#include "tables/gain_tables.h"

namespace lorvan::encoder {

namespace {

// The first level not below g (23 if none is), by halving: the table
// ascends, so this is the level a scan from the bottom would stop at.
int FirstNotBelow(double g) {
  return static_cast<int>(std::lower_bound(FcbGainTable, FcbGainTable + 23, g) - FcbGainTable);
}

constexpr double kEnergyWeight = 1.0;
constexpr double kQuietEnergyWeight = 6.0;
constexpr double kQuietFromDb = 10.0;  // below the loudest recent frame, where the weight starts to rise
constexpr double kQuietSpanDb = 10.0;  // and over which it reaches kQuietEnergyWeight
constexpr double kFloor = 1e-9;        // keeps silence finite
}  // namespace

int NearestAmplitude(double g) {
  // Only the levels either side of g can be the nearest: the first level
  // not below it, and its neighbours, compared as over the whole table.
  const double x = std::max(g, 1e-3);
  const int centre = FirstNotBelow(x);
  const int lo = std::max(centre - 1, 0), hi = std::min(centre + 1, 23);
  int best = lo;
  double best_distance = 0.0;
  for (int a = lo; a <= hi; ++a) {
    const double distance = std::fabs(std::log(FcbGainTable[a] / x));
    if (a == lo || distance < best_distance) {
      best = a;
      best_distance = distance;
    }
  }
  return best;
}

AmplitudeChoice QuantiseAmplitude(double c, double e) {
  // The error is a parabola in g with its least value at |c| / e: only the
  // levels around that can be the best, so only they are compared.
  AmplitudeChoice best;
  best.sign = c < 0.0 ? -1 : 1;
  const double cc = std::fabs(c);
  int lo = 0, hi = 23;
  if (e > 0.0) {
    const double g = cc / e;
    const int centre = FirstNotBelow(g);
    lo = std::max(centre - 1, 0);
    hi = std::min(centre + 1, 23);
  }
  for (int a = lo; a <= hi; ++a) {
    const double g = FcbGainTable[a];
    const double error = -2.0 * g * cc + g * g * e;
    if (a == lo || error < best.error) {
      best.index = a;
      best.error = error;
    }
  }
  return best;
}

double MismatchWeight(double energy, double loudest) {
  const double below_db = 10.0 * std::log10((loudest + kFloor) / (energy + kFloor));
  const double t = std::clamp((below_db - kQuietFromDb) / kQuietSpanDb, 0.0, 1.0);
  return kEnergyWeight + t * (kQuietEnergyWeight - kEnergyWeight);
}

int32_t SidGainIndex(double rms) {
  // Level 0 is silence; between it and level 1 the split is halfway.
  if (rms < 1.0) return 0;
  int32_t best = 1;
  double best_distance = 0.0;
  for (int32_t i = 1; i < 64; ++i) {
    const double distance = std::fabs(std::log(SidGainTable[i] / rms));
    if (i == 1 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace lorvan::encoder
