#include "freeenergy/palchem_standin.hpp"

#include "freeenergy/mtor_rep.hpp"

namespace quendar {

void palchem(EnergyState& en, RunState& run, const ConnectivityState& con, const Topology& top,
             Array<double>& x) {
  (void)x;
  // The 1-4 pair list is built for every structure; the alchemical end points come
  // with the free-energy code.
  build_mtor_rep(en, run, con, top);
}

}  // namespace quendar
