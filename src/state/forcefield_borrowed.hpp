// Fields that the force-field set-up reads or fills but that other subsystems own.
// They stand here until the owners' records hold them.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct ForceFieldBorrowed {
  // owned by subsystem 2
  // owned by subsystem 3
  Array<double> qelec;

  // owned by subsystem 4 (special groups)
  int32_t ncharge_tot = 0;

  // owned by subsystem 9

};

}  // namespace quendar
