// Harmonic restraints on collective variables: E = k (q - q0)^2 for a distance from
// the droplet centre, a distance between two atoms or segment centres (Å), a bond
// angle or an unsigned torsion (rad). Energies in kcal/mol, gradients dE/dx.
#pragma once

#include "state/partage.hpp"

namespace quendar {

// The set-up of a structure's restraint table, run once before its evaluations: the
// ramp of the droplet entries starts at full strength, their molecules are found.
void ephi_setup(const ConstraintOptions& copt, const RestraintTables& rt, RestraintRun& rr, const StructureState& st,
                const Topology& top, const FileOptions& fopt);

// Adds the energy of the harmonic entries of the restraint table to epp, their
// gradient to gr (three per particle, particle i at 3i-3..3i-1) and the scalar
// virial of the distance entries to vir; records the last distance in
// rr.rg_seg_ftor.
void ephi(const ConstraintOptions& copt, const RestraintTables& rt, RestraintRun& rr,
          const RunState& run, const StructureState& st, const Topology& top,
          const DynamicsOptions& dyopt, const GlobalVars& dom,
          const double* x, double& epp, double* gr, double& vir);

}  // namespace quendar
