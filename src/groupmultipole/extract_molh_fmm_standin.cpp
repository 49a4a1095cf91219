/*
 * Defines the no-argument extract_molh_fmm as an empty call that builds no groups and changes no
 * state.
 */
#include "groupmultipole/extract_molh_fmm_standin.hpp"


namespace quendar {

void extract_molh_fmm() {
}

}  // namespace quendar
