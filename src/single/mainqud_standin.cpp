/*
 * Only passes a fixed label to note; xd stays unchanged.
 */
#include "single/mainqud_standin.hpp"

#include "base/errors.hpp"

namespace quendar {

void mainqud(Partage&, Array<double, 1>&) {
  note("Quenching (QUD)");
}

}  // namespace quendar
