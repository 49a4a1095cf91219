// Exponential (Born–Mayer) repulsion with its box wall, 1-4 corrections, the
// coordination restraint and the three-body repulsion around metal sites.
#pragma once

#include "state/array.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/global_vars.hpp"
#include "state/lists_state.hpp"
#include "state/nonbonded_state.hpp"
#include "state/options.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Adds the repulsion, wall and 1-4 energies to er, the three-body energy (through
// ecou_rep) to ecoup, the coordination restraint to efix, r·dE/dr to virt and the
// gradient to gr (threads' columns; the three-body partners go to the level-1
// gradient gr1). Does nothing in the classic force field. The wall and the switch
// widths of the structure are fixed into nb on its first evaluation.
void erepd(const Options& opt, const RunState& run, const PairTables& pt, const StructureState& st,
           const CheckedSettings& chk, const ListState& ls, const GlobalVars& dom, EnergyState& en,
           NonbondedState& nb, const double* x, double& er, double& ecoup, double& virt,
           double* gr, Array<double>& gr1);

// The two serial terms that erepd evaluates after its pair loop. Each adds to column
// 0 of gr (and, for the three-body partners, to gr1) and to virt.
void coordination(const ConstraintOptions& copt, const PairTables& pt, const StructureState& st,
                  const ListState& ls, EnergyState& en, const double* x, double* gr, double& virt);
double three_body(const PairTables& pt, const StructureState& st, const ListState& ls,
                  const NonbondedState& nb, const double* x, double* gr, Array<double>& gr1,
                  double& virt);

}  // namespace quendar
