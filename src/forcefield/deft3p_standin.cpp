#include "forcefield/deft3p_standin.hpp"

namespace quendar {

// Until the water models are in place the water atoms keep the charges and
// polarizabilities of their records.
void deft3p(bool) {}

}  // namespace quendar
