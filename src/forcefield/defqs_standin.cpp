/*
 * Provides a defqs that ignores nsign and changes no state.
 */
#include "forcefield/defqs_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void defqs(int32_t nsign) {
  (void)nsign;
}

}  // namespace quendar
