// Constraints of the RATTLE solver, their thermostat and solver groups, and the
// state the restraint terms keep from one evaluation to the next.
#pragma once

#include <cstdint>
#include <limits>

#include "state/array.hpp"

namespace quendar {

struct ConstraintState {
  // Constraint k holds particles krat1(k), krat2(k) at the squared length drat(k), Å².
  int32_t nrat = 0;
  Array<int32_t> krat1, krat2;
  Array<double> drat;
  // list_rat(0, i): number of constraints of atom i; list_rat(1.., i) their indices.
  Array<int32_t, 2> list_rat;
  int32_t max_ato_rat = 0;
  Array<int32_t> local_rat;  // constraints handled by this process
  // Thermostat groups: ngrat(1, -1) multi-particle groups, ngrat(1, 0) all groups,
  // ngrat(1, g) size and ngrat(2, g) first position in mgrat of group g.
  Array<int32_t, 2> ngrat;
  Array<int32_t> mgrat;
  int32_t max_group_rattle = 0;
  int32_t ndfg = 0;
  // Solver groups: bond_list(1..grp_nb_bonds(g), g) the constraints of group g.
  int32_t grp_nb_tot = 0;
  Array<int32_t> grp_nb_bonds;
  int32_t grp_nb_bonds_max = std::numeric_limits<int32_t>::min();
  Array<int32_t, 2> bond_list;
};

// State of the restraint set-up and terms kept between calls.
struct RestraintRun {
  // Restraint table extras: axis weights of droplet-centre entries, their molecules.
  Array<double, 2> axe_cons;      // (1:3, 1:mctor)
  Array<int32_t, 2> ncom_droplet = Array<int32_t, 2>(Range(1, 2), Range(1, 1000));
  // Energy-map rows: mctor + 12 values per stored structure.
  Array<double> erel;
  int32_t nstruct = 0;
  // Force-constant ramp of the droplet-centre restraints.
  int32_t ngrad_step = 0;
  double grad_step = 1.0;
  double rg_seg_ftor = 0.0;  // last restrained distance, Å
  // Positional restraints: constants at the first evaluation, thermalisation ramp.
  Table<double, 1, 10> ckfix_loc{};
  double dtfix = 0.0, dtfixi = 0.0;
  // efix_detail(1..3, k): samples, sum of squared and fourth-power deviations of
  // restrained atom k.
  Array<double, 2> efix_detail;
  // Centre restraint along the longest box axis.
  int32_t nat_vec = 0;  // reference atom
  double dnato = 0.0, x_init = 0.0, y_init = 0.0, z_init = 0.0;
};

}  // namespace quendar
