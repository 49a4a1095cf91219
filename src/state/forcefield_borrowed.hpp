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
  Array<int32_t, 2> mangle;
  int32_t molecule_tot_num = 0;
  Array<int32_t> nmolec, molec;

  // owned by subsystem 4 (special groups)
  int32_t ncharge_tot = 0;

  // owned by subsystem 9

  // owned by subsystem 13
  double aveg_distance = 0.0, daveg_distance = 0.0;
};

}  // namespace quendar
