// Fields that the force-field set-up reads or fills but that other subsystems own.
// They stand here until the owners' records hold them.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct ForceFieldBorrowed {
  // owned by subsystem 1
  int32_t gbl_nato = 0, gbl_natc = 0;

  // owned by subsystem 2

  // owned by subsystem 3
  Array<double> qelec;
  Array<int32_t, 2> nlimita;
  Table<double, 0, 200> dmumax{};  // e Å per type
  int32_t nang = 0;
  Table<int32_t, 1, 4> ntor{};

  // owned by subsystem 4 (special groups)

  // owned by subsystem 9

  // owned by subsystem 13
  double aveg_distance = 0.0, daveg_distance = 0.0;
};

}  // namespace quendar
