/*
 * Does nothing: all three arguments are ignored, x1 stays unchanged.
 */
#include "restraints/defcon_standin.hpp"


namespace quendar {

void defcon(bool ctot, int32_t numfile, Array<double>& x1) {
  (void)ctot; (void)numfile; (void)x1;
}

}  // namespace quendar
