// Real-space Ewald sums: the screened Coulomb energy of the charges with the pair
// dispersion over the long-range list, and the correction of the excluded pairs.
// Energies in kcal/mol, gradients in kcal/(mol Å) into per-thread columns.
#pragma once

#include <cstdint>

#include "state/connectivity_state.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/nonbonded_state.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

struct RepulsionTerm;
class GatedPhases;

// C qq_i qq_j erfc(alpha r)/r and the dispersion c_ij/r^6, both switched off over the
// last rclh before rlimg2, over shell 3 of the list (the row pass of the pair terms, its
// plan and packed records kept in nb); adds to eqc, ephob, virt
// (sum r dE/dr) and the gradient columns gr (column t at gr + t*length_optimal);
// subtracts the neutralizing-background energy from eqc and sets its virial.
// With rep the repulsion goes in the same pass over the rows (erep_screened). The items
// of beside (null for none) are run by the team of the pass, beside its rows.
void eneperc(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
             const ListState& ls, EwaldState& ew, NonbondedState& nb, const double* x, double& eqc,
             double& ephob, double& virt, double* gr, const RepulsionTerm* rep = nullptr,
             GatedPhases* beside = nullptr);

// The classic force field's form of the same sum: the van der Waals term by
// n_lj_exp (12-6 with the scaled 1-4 pairs of the proper torsions; 0 a pair of
// powers; 1 an r^-12 wall and an exponential, both under their own switch over the
// 20 Å before -ceps); virt receives the switched virial, vlrc_vdw the virial the
// switches remove.
void eneperc3(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
              const ConnectivityState& con, const Topology& top, const ListState& ls, EwaldState& ew,
              const double* x, double& eqc, double& ephob, double& virt, double& vlrc_vdw, double* gr);

// Energy of the neutralizing background of a charged box, C pi qtot²/(2 alpha² V), to
// be subtracted; sets its virial virt_ewald_q.
double background_energy(const StructureState& st, EwaldState& ew);

// Removes the erf part of the charge-charge, charge-dipole and dipole-dipole
// interaction of every excluded pair (plain coordinate difference); returns its
// energy, adds the gradient and the virial.
double eneadj(const StructureState& st, const Topology& top, const EwaldState& ew,
              const double* x, const double* pm, double& virt, double* gr);

}  // namespace quendar
