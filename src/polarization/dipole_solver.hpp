// Induced dipoles of a level: the first guess by the saturating law and the
// self-consistent solver with its convergence test.
#pragma once

#include <cstdint>

#include "polarization/long_range_field.hpp"
#include "state/fmm_state.hpp"
#include "state/tree_state.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/opt_dipole.hpp"
#include "state/opt_energy.hpp"
#include "state/partage.hpp"
#include "state/polarization_state.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// What a dipole solve reads and writes.
struct SolverView {
  const EnergyOptions& eopt;
  const DipoleOptions& dopt;
  const RunState& run;
  const ForceFieldState& ff;
  const StructureState& st;
  const Topology& top;
  const CheckedSettings& chk;
  ListState& ls;  // the pair stores' markers
  const EnergyState& en;
  PolarizationState& pol;  // work vectors, bounds, sweep counts and statistics
  TreeState& tr;
  FmmState& fs;
  explicit SolverView(const Themes& t)
      : eopt(t.eopt), dopt(t.dopt), run(t.run), ff(t.ff), st(t.st), top(t.top), chk(t.chk), ls(t.ls), en(t.en),
        pol(t.pol), tr(t.tr), fs(t.fs) {}
};

// Convergence bounds of one solve, (e Å)²: on the summed (critda) and on the largest
// (critdal) squared change of the dipoles in a sweep.
struct DipoleBounds {
  double critda = 0.0, critdal = 0.0;
};

// Two-sided convergence test on the summed and the largest squared change.
bool cscf(const DipoleBounds& b, double diff, double difmax);
// After a full sweep that failed the test with largest squared change difmax: the
// bound on the sweep count of the cheap phase (ncount runs from the switch), and
// whether to switch to cheap sweeps at all.
int32_t cheap_sweeps(const DipoleBounds& b, const DipoleOptions& dopt, const RunState& run, double difmax,
                     bool& cswitch);

// Self-consistent dipoles pm1 of the full-level (cflag) or short-level solve in the
// fields eelec of the charges and pm2 of the dipoles. The bounds of the solve are
// left in pol.critda and pol.critdal, its sweeps in pol.optind_iter; a solve that
// reaches the sweep limit is reported on the listing unit out. The full range of each
// sweep comes from the structure's long-range method.
void optind(const LongRangeField& method, const SolverView& v, int32_t out, bool cflag, const double* x,
            const double* eelec, double* pm1, double* pm2);
// First guess by the law from the field of the previous dipoles, then the solve
// (unless the dipole-dipole interaction is off).
void dipole_moments(const LongRangeField& field, const SolverView& v, int32_t out, bool cflag, const double* x,
                    const double* eelec, double* pm1, double* pm2);
// The full-level dipoles: the extended-Lagrangian dipoles in a dynamics step
// (dynamics_step, with cmcp), else the guess of mui2 and the full-level solve.
void dipole_moments2(const LongRangeField& field, const SolverView& v, int32_t out, const double* x,
                     const double* eelec, double* pm1, double* pm2, bool dynamics_step = false);
// First guess of the full-level dipoles (from the short-level ones under the split).
void mui2(const LongRangeField& field, const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
          const ListState& ls, const PolarizationState& pol, const double* eelec, double* pm1, const double* pm2);

}  // namespace quendar
