#include "freeenergy/palchem_standin.hpp"

#include "freeenergy/mtor_rep.hpp"
#include "state/partage.hpp"

namespace quendar {

void palchem(Array<double>& x) {
  (void)x;
  // The 1-4 pair list is built for every structure; the alchemical end points come
  // with the free-energy code.
  build_mtor_rep();
}

}  // namespace quendar
