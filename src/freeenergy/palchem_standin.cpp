#include "freeenergy/palchem_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void palchem(Array<double>& x) {
  (void)x;
}

}  // namespace quendar
