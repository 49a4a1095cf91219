// Fields of the charges, induced dipoles and solver state.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct PolarizationState {
  int32_t nvarc_optimal = 0;         // column stride of the per-thread field buffers
  int32_t ndom_ato = 3, ndom_part = 3;  // last shell walked by the list dipole field
  int32_t optind_iter = 0;           // last sweep started by the solver
  double critda = 0.0, critdal = 0.0;  // convergence bounds of the solver, (e Å)²
  // Kept by the solver between calls (grown, never shrunk).
  Array<double> px1, px2, p2old, dtemp1, dtemp2;
};

}  // namespace quendar
