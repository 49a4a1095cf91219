/*
 * Provides a defst that can be called without any effect.
 */
#include "forcefield/defst_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void defst() {
}

}  // namespace quendar
