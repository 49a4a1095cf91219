/*
 * Switches constraints off by clearing copt.crattle; x is left unchanged.
 */
#include "restraints/defrat_new_standin.hpp"


namespace quendar {

void defrat_new(ConstraintOptions& copt, Array<double>& x) {
  (void)x;
  copt.crattle = false;
}

}  // namespace quendar
