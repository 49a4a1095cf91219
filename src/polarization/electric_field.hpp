// Field of the fixed charges at the polarizable atoms: the full range (all pairs
// without images for the direct method) and the short range of the two-level split,
// both with the exponential damping correction of near charges.
#pragma once

#include "polarization/field_rows.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/polarization_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Both ends of the first n gathered pairs of owner i's row whose field per unit charge
// and separation, c = factor(m), depends on r alone: q_j c d at the owner where its
// side counts, q_i c (-d) at the partner where its side counts, in one vector loop;
// added into the atom column col (stride values per atom). The factor is best a
// lambda that captures by value, so that the loop reads no pointer through it.
template <class Factor>
void both_ends(RowPairs& rp, int32_t i, double qi, int32_t n, double* col, int64_t stride, Factor&& factor) {
  const double *dx = rp.dx, *dy = rp.dy, *dz = rp.dz, *qj = rp.qj, *own = rp.own, *par = rp.par;
  double* cp = rp.cp;
  double fx = 0.0, fy = 0.0, fz = 0.0;
#pragma omp simd reduction(+ : fx, fy, fz)
  for (int32_t m = 0; m < n; ++m) {
    const double c = factor(m);
    const double c_own = qj[m] * c * own[m];
    cp[m] = qi * c * par[m];
    fx += c_own * dx[m];
    fy += c_own * dy[m];
    fz += c_own * dz[m];
  }
  const double f[3] = {fx, fy, fz};
  rp.add(i, f, cp, n, col, stride);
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
