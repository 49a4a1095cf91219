// Small shared pieces of the solvent terms: the per-thread gradient column, the
// image shift of a list offset and the clamped quintic switch.
#pragma once

#include <cstdint>

#include "base/switching.hpp"

namespace quendar::solvent {

// Column t of a per-thread gradient buffer whose columns are lopt long (element 1 at [0]).
inline double* column(double* gr, int64_t lopt, int32_t t) { return gr + static_cast<int64_t>(t) * lopt; }

// S(t) and S'(t) with S = 1, S' = 0 below 0 and S = S' = 0 above 1 or for a NaN t.
inline void quintic(double t, double& s, double& ds) {
  s = smooth5_clamped(t);
  ds = dsmooth5_clamped(t);
}

// dS/dr = S'(t) k of a switch of reciprocal width k: zero wherever S' is, also for a
// zero width (k infinite), where the switch is a step and has no gradient.
inline double dswitch(double ds, double k) { return ds == 0.0 ? 0.0 : ds * k; }

}  // namespace quendar::solvent
