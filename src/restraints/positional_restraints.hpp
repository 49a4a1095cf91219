// Positional restraints of the restrained classes, measured in the frame of each
// class so that a rigid motion of a class costs nothing: "pos" restrains the frame
// components of the atom offsets, "dir" their directions, "axe" the unrotated
// offsets with an axial squeeze. And the restraint of one reference atom to the
// centre of all atoms along the longest box axis. Energies kcal/mol, gradients
// dE/dx (three per particle, atom i at 3i-3..3i-1), scalar virial into vir.
#pragma once

#include "state/partage.hpp"

namespace quendar {

// The set-up of a structure's positional restraints, run once before its
// evaluations: the statistics columns, the starting constant of the classes, the
// ramp of the thermalisation and the constants it starts from.
void enefix_setup(ConstraintOptions& copt, RestraintRun& rr, const Topology& top, const DynamicsOptions& dyopt,
                  const CheckedSettings& chk);

// The positional restraints into gr, their energy into ed and virial into vir; a call
// of a dynamics step (dynamics_step) advances the ramp of the thermalisation by one
// inner step.
void enefix(ConstraintOptions& copt, RestraintRun& rr, bool dynamics_step, const StructureArrays& arr,
            const Topology& top, const EnergyOptions& eopt, const SolventAnalysisOptions& sopt, const double* x,
            double& ed, double* gr, double& vir);

// The restraint energy of the first restrained class alone, as enefix takes it, with
// the constant k and the references xa1 (three frame components per class atom), at
// x; no gradient. 0 for a class of another kind than "pos" and "dir" or of two atoms
// at most.
double class_one_energy(const ConstraintOptions& copt, const StructureArrays& arr, const Topology& top, double k,
                        const double* xa1, const double* x);

// The set-up of the axial restraint at a structure's first coordinates x: the
// reference atom and its offset from the centre of all atoms.
void axe_fix_setup(ConstraintOptions& copt, RestraintRun& rr, const StructureState& st, const GlobalVars& dom,
                   const double* x);
void axe_fix(const RestraintRun& rr, const StructureState& st, const GlobalVars& dom, const double* x, double& efix,
             double* gr, double& vir);

}  // namespace quendar
