// The typed run control: what the three work-code slots name (computations and the
// ensemble and box modifiers of dynamics) and the long-range electrostatics method.
// The input layer parses the texts once into these; every other folder tests them.
#pragma once

#include <cstdint>

namespace quendar {

// A code of the "Type de calcul" line: three blanks are `none`, a code the program
// does not name is `other`.
enum class WorkType : int8_t {
  none, other,
  ent, nco, opt, vib, rel, dyE, dyT, QUD, tra, pdb, mol, bin, sgp,  // computations
  out, flo, NVT, NHP, NSP, yos, lan, vol, Vol,                      // modifiers
};

// Either dynamics code.
constexpr bool is_dynamics(WorkType w) { return w == WorkType::dyE || w == WorkType::dyT; }
// The constant-pressure ensembles of the thermostat slot.
constexpr bool is_constant_pressure(WorkType w) { return w == WorkType::NHP || w == WorkType::NSP; }
// A third code that marks a run whose box varies. Only "vol" moves the box by the
// pressure feedback and is blanked after the thermalisation; "Vol" keeps the box
// statistics and the restart record of a varying box for the whole run.
constexpr bool is_variable_box(WorkType w) { return w == WorkType::vol || w == WorkType::Vol; }

// The computations that run without the alchemical transformation: the option checks
// switch it off for them, and the set-up builds no alchemical sites for them either.
constexpr bool is_no_alchemy_work(WorkType w) {
  return w == WorkType::nco || w == WorkType::opt || w == WorkType::rel || w == WorkType::sgp ||
         w == WorkType::tra;
}

// Method of the full-range electrostatics, numbered as the listing and the option
// checks print it.
enum class LongRange : int8_t {
  all_pairs = 1,  // direct sum over all pairs, no images
  tree = 2,       // tree multipoles of order 7
  ewald = 3,      // Ewald summation, plain or particle-mesh reciprocal sum
  groups = 4,     // multipoles of molecular groups
};

constexpr int32_t method_number(LongRange m) { return static_cast<int32_t>(m); }
// One of the four methods (a record filled by hand may hold another number).
constexpr bool known(LongRange m) { return method_number(m) >= 1 && method_number(m) <= 4; }

}  // namespace quendar
