#include "driver/nficout_standin.hpp"

#include "io/units.hpp"

namespace quendar {

void nficout(int ninit, int& nfinal) {
  nfinal = ninit;
  while (nfinal == io::stdin_unit || nfinal == io::listing_unit || io::is_open(nfinal)) ++nfinal;
}

}  // namespace quendar
