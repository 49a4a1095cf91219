// Short-range Coulomb and dispersion over the atom pair lists.
#pragma once

#include "state/forcefield_state.hpp"
#include "state/global_vars.hpp"
#include "state/lists_state.hpp"
#include "state/nonbonded_state.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Adds the short-range share of the Coulomb energy to eqc and of the dispersion to
// ephob (kcal/mol), R·dE/dR to virt, and the gradient into the calling threads'
// columns of gr (column t at gr + t·length_optimal). The pairs are the level-2
// shell of nbvdw; the energy is multiplied by the split S(R/rswap). In the classic
// force field the work goes to enevdwc3.
void enevdwc(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
             const Topology& top, const ListState& ls, const GlobalVars& dom, NonbondedState& nb,
             const double* x, double& eqc, double& ephob, double& virt, double* gr);

// The standard form of enevdwc: the level-2 shell of each row in the row kernel of
// the repulsion pass (partner records packed per atom, rows in space order, cut by
// pair count), with the repulsion shell taken as empty. Rows are the first
// dom_nato positions of natvdw; partners may be any atom of the structure. The plan
// of the rows and the packed records are kept in nb.
void coulomb_dispersion_rows(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
                             const ListState& ls, const GlobalVars& dom, NonbondedState& nb, const double* x,
                             double& eqc, double& ephob, double& virt, double* gr);

// The settings of the screened real-space Ewald sum: alpha, alpha², 2 alpha/sqrt(pi),
// and the switch S((R - rs)·wsw) that takes both terms off before the cut-off.
struct ScreenedSum {
  double alpha, alpha2, g1, rs, wsw;
};

// The screened Coulomb energy C qq_i qq_j erfc(alpha R)/R with the dispersion c_ij/R⁶
// (c_ij from ceps and the atoms' weights ecor), both switched, over shell 3 of every
// atom's list, in the row kernel of coulomb_dispersion_rows (its own plan of the rows):
// adds to eqc, ephob, virt (sum R dE/dR) and the gradient columns gr.
void screened_coulomb_rows(const ScreenedSum& sum, const PairTables& pt, const StructureState& st,
                           const ListState& ls, NonbondedState& nb, const double* x, double& eqc, double& ephob,
                           double& virt, double* gr);

// Classic fixed-charge form: Coulomb cut off smoothly before rpol1, Lennard-Jones
// type van der Waals in the form n_lj_exp selects, and the 1-4 corrections.
void enevdwc3(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
              const Topology& top, const ListState& ls, const double* x, double& eqc, double& ephob, double& virt,
              double* gr);

}  // namespace quendar
