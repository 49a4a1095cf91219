// State of the alchemical set-up kept for one structure: whether its end points are
// recorded, the soft-core scale of the dummy ends, and the type lists of the
// parameter switch.
#pragma once

#include <cstdint>
#include <vector>

#include "state/array.hpp"

namespace quendar {

struct AlchemyState {
  // The end points of the structure's sites and perturbed terms are recorded: a later
  // set-up call leaves them as they are, and the parameter switch may run.
  bool alc_ready = false;
  double dmax_bond_ghost = 0.0;  // twice the number of dummy end types of the sites
  // Atom types present among the atoms, ascending, and for a type the site whose
  // atom carries it (0 for none); built at the first switch of a structure.
  bool types_built = false;
  std::vector<int32_t> ntype_local;
  Table<int32_t, 1, 200> ntype_orig{};
  // Field of the alchemical charges: the sites whose atom carries a field charge, and
  // per site the periodic images of its atom within reach of the pseudo-particles
  // (nper_alc(0, k) their number, then their offsets into the image table).
  std::vector<int32_t> malch1;
  Array<int32_t, 2> nper_alc;
  // Terms of the approximate energy at a coupling value, listed once per structure:
  // bonds, angles, torsions, 1-4 corrections and improper torsions touching a site
  // (lbond(1..mper1), mper1+1..mper2, ...), the pair range of the second end's
  // torsions, and whether a hydrogen-bond group of either kind holds a site (clh1,
  // clh2 cleared then).
  std::vector<int32_t> lbond;
  int32_t mper1 = 0, mper2 = 0, mper3 = 0, mper4 = 0, mper5 = 0;
  int32_t ndebut_alc = 1, nlast_alc = 0;
  bool clh1 = true, clh2 = true;
};

}  // namespace quendar
