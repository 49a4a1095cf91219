// The moves of the multiple-time-step step: the kicks, the constrained drift of the
// particles (SHAKE form) with its off-diagonal constraint virial, the velocity
// constraints of RATTLE, the drift of the extended-Lagrangian dipoles.
// A half-kick is p <- p + f g with f = -0.5 4.186e-4 dt (momenta amu Å/fs,
// gradients kcal/(mol Å)).
#pragma once

#include <cstdint>
#include <span>

#include "state/array.hpp"
#include "state/dyna_output.hpp"
#include "state/dynamics_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/polarization_state.hpp"
#include "state/restraint_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// pt(1..n) += f g(1..n), n = 3 ntot_part when cflag, else 3 nato.
void propt(const StructureCounts& cnt, bool cflag, double* pt, const double* gr, double f);

// A kick pt(1..n) += f g(1..n) not yet made, or without g a scale pt(1..n) *= f:
// kicks that follow one another, or a kick and the drift after it, are made in one
// pass over the momenta instead of one pass (and one wake-up of the team) each.
struct Kick {
  const double* gr = nullptr;
  double f = 0.0;
  int64_t n = 0;
};
// The kick propt(cnt, cflag, ., gr, f) makes.
Kick kick_of(const StructureCounts& cnt, bool cflag, const double* gr, double f);
// Value j of the momenta p after kick k.
inline double kicked(const Kick& k, double p, int64_t j) { return k.gr ? p + k.f * k.gr[j] : p * k.f; }
// The kicks in list order, in one pass: every value takes them one after another, as
// it would from one propt call per kick, so the momenta are the same bits.
void kicks(double* pt, std::span<const Kick> list);

// vec(1..nsize) = 0.
void zero_vec(int64_t nsize, double* vec);
// Off-diagonal stress of the constraint forces of a kick of length dtc: the sums over
// the n atoms of r_a (p_b - po_b) (-1/dtc) for (a, b) = (x, y), (x, z), (y, z) into s,
// over fixed blocks, so that they are the same bits at any thread count.
void constraint_stress(int64_t n, const double* x, const double* pt, const double* po, double dtc, double s[3]);

// Drift of the extended-Lagrangian dipoles: p1 += p1v dt / pmu at every polarizable site.
// A dipole carried to its maximum or beyond stops the run with a framed message.
void propagm(const ForceFieldState& ff, const ListState& ls, const StructureState& st, PolarizationState& pol,
             double dt);

// First half of an inner step: half-kick of the atoms by dtc gr, drift (scale xcor,
// drift factor pxcor), position constraints, displacement bookkeeping. With cflag
// clear (last inner step) the extra centres and pseudo-particles are drifted too,
// with the composed factors xcor_part, pxcor_part. A particle drifted beyond the
// pair-list margin sets the report interval nout to one step. The kicks `before`,
// when given, are made first, in the same pass (as kicks(pt, before) would). With
// clear_after (the writable gr itself, the atoms' fast level that the next evaluation
// zeroes before anything else reads it) the atoms' values of gr are zeroed in the same
// pass once read, and ss.fast_cleared says so until that evaluation.
void proagx(const EnergyOptions& eopt, DynamicsOptions& dyopt, const ConstraintOptions& copt,
            const ConstraintState& cs, const StructureState& st, ListState& ls, DynaOutput& dyn, StepState& ss,
            bool cflag, double* x, double* pt, const double* gr, double xcor, double pxcor, double xcor_part,
            double pxcor_part, std::span<const Kick> before = {}, double* clear_after = nullptr);

// Kick by dtc gr (all particles when cflag, else the atoms) followed by the velocity
// constraints and the off-diagonal virial of the correction.
void rattle_vit(const ConstraintOptions& copt, const ConstraintState& cs, const StructureState& st, StepState& ss,
                bool cflag, const double* x, double* pt, const double* gr, double dt, double dtc);

}  // namespace quendar
