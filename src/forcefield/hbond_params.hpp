// Hydrogen-bond parameter sets and flexible-water constants of LIAH.FFM, and the
// charge-transfer sets of MET.FFM.
#pragma once

#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/opt_constraint.hpp"
#include "state/opt_energy.hpp"
#include "state/opt_files.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Hydrogen-bond sets and flexible-water constants; the water charges and oxygen
// polarizabilities are scaled by the dipole factor cdip_wat.
void readlh(const FileOptions& fopt, const EnergyOptions& eopt, const ConstraintOptions& copt,
            const GroupState& grp, StructureState& st, HbondParameters& hp, bool cextract);
// Charge-transfer sets of the cation-ligand pairs, when the structure has metal sites.
void readtc(const FileOptions& fopt, const GroupState& grp, HbondParameters& hp, bool cextract);

// Coefficients of P(θ) = dlh0 + dlh3 x^3 + dlh4 x^4 + dlh5 x^5, x = θ - π/2, that
// joins the double Gaussian exp(gtlh (θ-th0)^2) + exp(gtlh (θ+th0)^2) at th0 with
// equal value, slope and curvature and is flat at π/2 (gtlh < 0, th0 in rad).
void polylh(double gtlh, double th0, double& dlh0, double& dlh3, double& dlh4, double& dlh5);

}  // namespace quendar
