// Options of the relaxation at constant temperature and of what follows it.
#pragma once

#include <cstdint>

namespace quendar {

struct RelaxationOptions {
  int32_t nmaxrel = 0;  // total relaxation steps (given in hundreds)
  int32_t nconca = 0;   // steps of the first phase, on position constraints; 0 = none
  bool crnco = false;   // N-body decomposition of the relaxed structure
  bool crque = false;   // quench the last structure
  bool cropt = false;   // optimise after the relaxation
  bool crvib = false;   // vibrational analysis after that optimisation
};

}  // namespace quendar
