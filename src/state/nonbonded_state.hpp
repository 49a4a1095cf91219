// Work data of the short-range non-bonded and many-body terms.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct NonbondedState {
  // Box wall of the repulsion term: wall position per axis (Å from the box centre;
  // the largest double when the wall is off) and the share -1/N of the net wall
  // force that every centre takes back. Set on the first evaluation of a structure.
  double clx = 0.0, cly = 0.0, clz = 0.0, cntot = 0.0;
  // Inverse width of the partner-partner switch of the three-body repulsion (1/Å).
  double dlim_wat = 0.0;
  // Coupling energy of the repulsion pass that no term fills (kcal/mol).
  double ecoup_3a = 0.0;
};

}  // namespace quendar
