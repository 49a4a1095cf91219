// Field of the fixed charges at the polarizable atoms: the full range (all pairs
// without images for the direct method) and the short range of the two-level split,
// both with the exponential damping correction of near charges.
#pragma once

#include <type_traits>
#include <utility>

#include "polarization/field_rows.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/polarization_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// The factors of a pair's field per unit charge and separation at its two ends, where
// they differ.
struct EndFactors {
  double own, par;
};

// Both ends of the gathered pairs m0 <= m < m1 of a row (whole vectors, or up to the
// padded end) whose field per unit charge and separation is c = factor(m), a double
// when it is the same at both ends (it depends on r alone) or EndFactors: q_j c d at
// the owner, added into f, and q_i c (-d) at the partner, in (px, py, pz) (each where
// its side counts), in one vector loop. The factor is best a lambda that captures by value, so
// that the loop reads no pointer through it.
template <class Factor>
void both_ends(RowPairs& rp, int32_t m0, int32_t m1, double f[3], Factor&& factor) {
  const double *dx = rp.dx, *dy = rp.dy, *dz = rp.dz, *qo = rp.qo, *qp = rp.qp;
  double *px = rp.px, *py = rp.py, *pz = rp.pz;
  double fx = 0.0, fy = 0.0, fz = 0.0;
#pragma omp simd reduction(+ : fx, fy, fz)
  for (int32_t m = m0; m < m1; ++m) {
    const auto c = factor(m);
    double c_own, c_par;
    if constexpr (std::is_same_v<std::decay_t<decltype(c)>, EndFactors>) {
      c_own = qo[m] * c.own;
      c_par = qp[m] * c.par;
    } else {
      c_own = qo[m] * c;
      c_par = qp[m] * c;
    }
    fx += c_own * dx[m];
    fy += c_own * dy[m];
    fz += c_own * dz[m];
    px[m] = c_par * dx[m];
    py[m] = c_par * dy[m];
    pz[m] = c_par * dz[m];
  }
  f[0] += fx;
  f[1] += fy;
  f[2] += fz;
}

// Both ends of every gathered pair of owner i's row, as above, added into the atom
// column col (stride values per atom).
template <class Factor>
void both_ends(RowPairs& rp, int32_t i, double* col, int64_t stride, Factor&& factor) {
  double f[3] = {0.0, 0.0, 0.0};
  both_ends(rp, 0, whole_lanes(rp.n), f, std::forward<Factor>(factor));
  rp.add(i, f, rp.n, col, stride);
}

// Short-range field over the charge-field list, switched to zero at rswap; the
// damping correction is computed (cflag) or taken from esc.
void electric_field(const EnergyOptions& eopt, const PairTables& pt, const SiteCounts& sc,
                    const StructureState& st, const CheckedSettings& chk, const ListState& ls,
                    PolarizationState& pol, bool cflag, const double* x, double* eelec);
// All-pairs field without periodic images.
void electric2(const EnergyOptions& eopt, const PairTables& pt, const SiteCounts& sc,
               const StructureState& st, const Topology& top, const CheckedSettings& chk, const ListState& ls,
               PolarizationState& pol, const double* x, double* eelec);

}  // namespace quendar
