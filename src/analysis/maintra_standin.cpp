/*
 * Accepts the trajectory-analysis arguments unread and only hands a label to note.
 */
#include "analysis/maintra_standin.hpp"

#include "base/errors.hpp"

namespace quendar {

void maintra(Partage&, Array<double, 1>&, int32_t, Array<double, 2>&, Array<double, 2>&) {
  note("Trajectory analysis (tra)");
}

}  // namespace quendar
