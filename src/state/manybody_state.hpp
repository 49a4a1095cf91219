// Saved tables and shared cut-offs of the many-body hydrogen-bond and charge-transfer terms.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/forcefield_state.hpp"

namespace quendar {

struct ManyBodyState {
  // Cooperating atoms (type 24) of each carbonyl-type acceptor group, in slot order,
  // and their number; rebuilt whenever the pair lists are.
  Array<int32_t, 2> nlh_coop;   // (1:8, noi:nof)
  Array<int64_t> nlh_coop_tot;  // (noi:nof)
  // Cut-off of the strong hydrogen-bond term and its square, set before its parallel
  // region and only read inside it.
  double rpolh_slh = 0.0, rpolh2_slh = 0.0;

  // Three-body charge-transfer set number of a type pair (0 = none).
  Array<int32_t, 2> num3tc{Range(max_types), Range(max_types)};
};

}  // namespace quendar
