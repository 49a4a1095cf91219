// Exponential (Born–Mayer) repulsion with its box wall, 1-4 corrections, the
// coordination restraint and the three-body repulsion around metal sites.
#pragma once

#include "nonbonded/coulomb_dispersion.hpp"
#include "state/array.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/global_vars.hpp"
#include "state/lists_state.hpp"
#include "state/nonbonded_state.hpp"
#include "state/opt_constraint.hpp"
#include "state/opt_energy.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

class GatedPhases;

// The set-up of a structure's repulsion, run once before its evaluations: the wall
// positions and the inverse widths that the serial terms divide by, into nb; stops on
// three-body widths or a coordination restraint the terms cannot evaluate.
void erepd_setup(const ConstraintOptions& copt, const PairTables& pt, const StructureCounts& cnt,
                 const CheckedSettings& chk, NonbondedState& nb);

// Adds the repulsion, wall and 1-4 energies to er, the three-body energy (through
// ecou_rep) to ecoup, the coordination restraint to efix, r·dE/dr to virt and the
// gradient to gr (threads' columns; the three-body partners go to the level-1
// gradient gr1). Does nothing in the classic force field. The wall and the switch
// widths come from erepd_setup.
void erepd(const EnergyOptions& eopt, const ConstraintOptions& copt, const RunState& run, const PairTables& pt,
           const StructureState& st, const CheckedSettings& chk, const ListState& ls, const GlobalVars& dom,
           EnergyState& en, NonbondedState& nb, const double* x, double& er, double& ecoup, double& virt,
           double* gr, Array<double>& gr1);

// erepd and the short-range Coulomb + dispersion of enevdwc in one pass over the list
// rows: each row is gathered once, the repulsion runs over its first shell and the
// Coulomb + dispersion over its level-2 shell, and the summed pair forces are
// scattered once. The energies add as in the two terms (er, ecoup; eqc, ephob), the
// virials apart (vrep, vcd). With energy false the pair energies are not summed (a
// call whose energies nobody reads); the gradient and the virials are the same. The
// classic force field, and lists over other atoms than the structure's, take the two
// separate passes (fused_rows false). With gr2 (the threads' columns of the level
// that keeps the full range minus its short part; fused_rows must hold) the
// Coulomb + dispersion forces are also subtracted from gr2 and the energies summed.
void erep_vdwc(const EnergyOptions& eopt, const ConstraintOptions& copt, const RunState& run, const PairTables& pt,
               const StructureState& st, const Topology& top, const CheckedSettings& chk, const ListState& ls,
               const GlobalVars& dom, EnergyState& en, NonbondedState& nb, const double* x, bool energy, double& er,
               double& ecoup, double& vrep, double& eqc, double& ephob, double& vcd, double* gr, Array<double>& gr1,
               double* gr2 = nullptr);

// Whether the repulsion and a second pair term can share one pass over the rows: the
// classic force field and lists over other atoms than the structure's take them apart.
bool fused_rows(const EnergyOptions& eopt, const StructureState& st, const ListState& ls, const GlobalVars& dom);

// erepd's arguments beside the pair tables, the structure, the lists and the
// gradient: the repulsion when another pass over the same rows carries it.
struct RepulsionTerm {
  const EnergyOptions& eopt;
  const ConstraintOptions& copt;
  const RunState& run;
  const CheckedSettings& chk;
  const GlobalVars& dom;
  EnergyState& en;
  double& er;     // repulsion, wall and 1-4 energies
  double& ecoup;  // three-body energy
  double& vrep;   // its r·dE/dr
  Array<double>& gr1;
};

// erepd and the screened sum of screened_coulomb_rows in one pass over the list rows:
// the repulsion over each row's first shell and the screened pairs over shell 3,
// gathered and scattered once. The repulsion's outputs go where rt says, the screened
// sum's to eqc, ephob and virt; the gradient of both into the columns gr. The classic
// force field, and lists over other atoms than the structure's, take the two separate
// passes.
// With beside, the phases' items are run by the pass's own region: a part of the team
// starts on them while the others take the rows, every thread takes their open items
// between its units of rows, and the threads that run out of rows join them (on a path
// without rows in units, the team runs them first).
void erep_screened(const RepulsionTerm& rt, const ScreenedSum& sum, const PairTables& pt, const StructureState& st,
                   const ListState& ls, NonbondedState& nb, const double* x, double& eqc, double& ephob,
                   double& virt, double* gr, GatedPhases* beside = nullptr);

// The two serial terms that erepd evaluates after its pair loop. Each adds to column
// 0 of gr (and, for the three-body partners, to gr1) and to virt.
void coordination(const ConstraintOptions& copt, const PairTables& pt, const StructureState& st,
                  const ListState& ls, EnergyState& en, const double* x, double* gr, double& virt);
double three_body(const PairTables& pt, const StructureState& st, const ListState& ls,
                  const NonbondedState& nb, const double* x, double* gr, Array<double>& gr1,
                  double& virt);

}  // namespace quendar
