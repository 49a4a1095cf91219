#include "restraints/vphipsi_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void vphipsi(bool cflag1, bool cflag2, Array<double>& x, double& etot) {
  (void)cflag1; (void)cflag2; (void)x; (void)etot;
}

}  // namespace quendar
